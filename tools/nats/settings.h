#pragma once
// What a NATS client is told before it starts: the servers' URLs and the credentials file.
// Platform-free (parsed natively by the fuzz and unit tests alike).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A server: "nats://HOST:PORT" (plain TCP; TLS only when the server asks for it) or
// "tls://HOST:PORT" (TLS always). The scheme may be left out (nats://), and so may the port
// (4222). HOST is a name, an IPv4 address or an IPv6 address in brackets ("[::1]:4222").
// No user, password, path or query: the credentials come from their own file.
struct NatsServerUrl {
    bool tls = false;
    std::string host;  // IPv6 without its brackets
    uint16_t port = 4222;
    // "nats://127.0.0.1:4222", "tls://[::1]:4222".
    std::string Text() const;
    bool operator==(const NatsServerUrl& other) const {
        return tls == other.tls && host == other.host && port == other.port;
    }
};
// False, with the reason in words in `error` (naming the text), when `text` is not one.
bool ParseNatsServerUrl(std::string_view text, NatsServerUrl& url, std::string& error);
// A comma-separated list of them ("nats://a:4222,nats://b:4222"); at least one.
bool ParseNatsServerUrls(std::string_view text, std::vector<NatsServerUrl>& urls,
                         std::string& error);

// The credentials file, plain text, one setting a line, a keyword, spaces, then the value to
// the end of the line (trailing spaces and a CR dropped); blank lines and lines starting with
// '#' are skipped:
//     user NAME
//     password SECRET
// or
//     token SECRET
// user needs password and password needs user; token goes with neither; each at most once.
// An empty file (or none named) means no credentials. No error ever holds a secret's text.
struct NatsCredentials {
    std::string user;
    std::string password;
    std::string token;
    bool Empty() const { return user.empty() && token.empty(); }
};
bool ParseNatsCredentials(std::string_view text, NatsCredentials& credentials,
                          std::string& error);
// Reads and parses the file; errors name the path (and the line), never a secret.
bool ReadNatsCredentials(const std::string& path, NatsCredentials& credentials,
                         std::string& error);
