/*
 * Turns the text a user gives, server URLs and a credentials file, into checked values or one
 * error in words. A URL list is cut at its commas and each piece goes through the single-URL
 * parser; the credentials reader loads the file and hands its text to the line parser, then puts
 * the path before any error. The parsers reset their output first and stop at the first fault, so
 * after a false return the output may be half filled and must not be used.
 */
#include "settings.h"

#include <fstream>
#include <sstream>

namespace {

// Changes ASCII letters only, whatever the locale, which is enough for the schemes and keywords
// compared here.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool HostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // '\r' is dropped at the end only, for lines that end in CRLF.
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string NatsServerUrl::Text() const {
    bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "tls://" : "nats://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

bool ParseNatsServerUrl(std::string_view text, NatsServerUrl& url, std::string& error) {
    url = NatsServerUrl();
    // A URL with a user or password in it is never echoed: it holds a secret.
    if (text.find('@') != std::string_view::npos) {
        error = "a NATS server URL with a user or password in it: give those in the "
                "credentials file instead";
        return false;
    }
    std::string quoted = "'" + std::string(text) + "'";
    std::string_view rest = Trim(text);
    size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        std::string name = Lower(rest.substr(0, scheme));
        if (name == "tls") {
            url.tls = true;
        } else if (name != "nats") {
            error = "the NATS server URL " + quoted + " is neither nats:// nor tls://";
            return false;
        }
        rest.remove_prefix(scheme + 3);
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            error = "the NATS server URL " + quoted + " has a '[' with no ']'";
            return false;
        }
        url.host = std::string(rest.substr(1, close - 1));
        for (char c : url.host) {
            // HostByte takes '_' for names, but it has no place in an address, so it is refused
            // again here. Empty brackets pass this loop and are caught by the empty host check
            // below.
            if (!(HostByte(c) || c == ':') || c == '_') {
                error = "the NATS server URL " + quoted + " has no IPv6 address in its brackets";
                return false;
            }
        }
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "the NATS server URL " + quoted + " has more after its address";
                return false;
            }
            port = rest.substr(1);
            if (port.empty()) {
                error = "the NATS server URL " + quoted + " has a ':' but no port";
                return false;
            }
        }
    } else {
        // The first ':' ends the host, so an IPv6 address without brackets is refused: "fe80::1"
        // gives host "fe80" and port ":1", which is no number.
        size_t colon = rest.find(':');
        url.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                error = "the NATS server URL " + quoted + " has a ':' but no port";
                return false;
            }
        }
        for (char c : url.host) {
            if (!HostByte(c)) {
                error = "the NATS server URL " + quoted +
                        " is not nats://HOST:PORT or tls://HOST:PORT";
                return false;
            }
        }
    }
    if (url.host.empty()) {
        error = "the NATS server URL " + quoted + " names no host";
        return false;
    }
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            // Testing value before each further digit keeps it from overflowing however long the
            // text is: "999999" stops at its sixth digit, with value at 99999. "65536" gets
            // through the loop and is refused after it. A bad character sets 0, which is refused
            // like a port of 0.
            if (c < '0' || c > '9' || value > 65535) {
                value = 0;
                break;
            }
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value == 0 || value > 65535) {
            error = "the NATS server URL " + quoted + " has no port from 1 to 65535";
            return false;
        }
        url.port = static_cast<uint16_t>(value);
    }
    return true;
}

bool ParseNatsServerUrls(std::string_view text, std::vector<NatsServerUrl>& urls,
                         std::string& error) {
    urls.clear();
    size_t at = 0;
    while (true) {
        size_t comma = text.find(',', at);
        std::string_view one = Trim(text.substr(at, comma == std::string_view::npos
                                                         ? comma : comma - at));
        // Empty pieces are skipped, so "a:4222,,b:4222," gives two servers; a text of nothing but
        // commas and blanks fails below.
        if (!one.empty()) {
            NatsServerUrl url;
            if (!ParseNatsServerUrl(one, url, error)) return false;
            urls.push_back(url);
        }
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    if (urls.empty()) {
        error = "no NATS server URL given (nats://HOST:PORT or tls://HOST:PORT)";
        return false;
    }
    return true;
}

bool ParseNatsCredentials(std::string_view text, NatsCredentials& credentials,
                          std::string& error) {
    credentials = NatsCredentials();
    bool seen[3] = {false, false, false};
    int number = 0;
    size_t at = 0;
    // `at` may equal the size, which is the empty line after a last '\n' or an empty text; size +
    // 1 marks the end and stops the loop.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line = Trim(text.substr(at, end == std::string_view::npos ? end
                                                                                   : end - at));
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;
        // Counted before blank lines and comments are skipped, so the number in an error is the
        // line an editor shows.
        ++number;
        if (line.empty() || line.front() == '#') continue;
        size_t keyEnd = 0;
        while (keyEnd < line.size() && line[keyEnd] != ' ' && line[keyEnd] != '\t') ++keyEnd;
        std::string key = Lower(line.substr(0, keyEnd));
        // Only the ends are trimmed: "password a b" gives "a b".
        std::string value(Trim(line.substr(keyEnd)));
        std::string where = "line " + std::to_string(number);
        // The number is both the index into seen and the choice of field below.
        int which = key == "user" ? 0 : key == "password" ? 1 : key == "token" ? 2 : -1;
        if (which < 0) {
            // The keyword only, never the rest: it might be a secret written by mistake.
            error = where + " is not 'user NAME', 'password SECRET' or 'token SECRET'";
            return false;
        }
        if (value.empty()) {
            error = where + ": " + key + " with no value";
            return false;
        }
        if (seen[which]) {
            error = where + ": a second " + key;
            return false;
        }
        seen[which] = true;
        (which == 0 ? credentials.user : which == 1 ? credentials.password : credentials.token) =
            value;
    }
    if (seen[2] && (seen[0] || seen[1])) {
        error = "a token together with a user or password: give either a token or both user and "
                "password";
        return false;
    }
    // Either both were given or neither; with neither, a token alone or nothing at all is
    // accepted.
    if (seen[0] != seen[1]) {
        error = seen[0] ? "a user with no password" : "a password with no user";
        return false;
    }
    return true;
}

bool ReadNatsCredentials(const std::string& path, NatsCredentials& credentials,
                         std::string& error) {
    credentials = NatsCredentials();
    // No path means no credentials, which is a success and not an error.
    if (path.empty()) return true;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "can't read the NATS credentials file " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Exactly 65536 bytes still pass.
    if (text.str().size() > 64 * 1024) {
        error = "the NATS credentials file " + path + " is over 64 KiB: not one";
        return false;
    }
    if (!ParseNatsCredentials(text.str(), credentials, error)) {
        error = "the NATS credentials file " + path + ": " + error;
        return false;
    }
    return true;
}
