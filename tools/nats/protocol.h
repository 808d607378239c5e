#pragma once
// The NATS client protocol as bytes, with no I/O and nothing of any platform: a parser fed the
// server's bytes in pieces of any size that yields one event per frame, and the writers of what
// a client sends. The client (client.h) drives both; the fuzz target feeds the parser alone.
//
// Frames from the server, each a control line ending in CRLF (verbs in any case):
//   INFO {json}                          server_id, server_name, version, max_payload, headers,
//                                        tls_required, auth_required, connect_urls, ldm; the
//                                        rest (nonce, ...) ignored
//   MSG <subject> <sid> [reply] <size>   then <size> payload bytes and CRLF
//   HMSG <subject> <sid> [reply] <header size> <total size>
//                                        then <total size> bytes (the header block "NATS/1.0
//                                        [status [description]]" CRLF, "Key: Value" CRLF lines,
//                                        CRLF, then the payload) and CRLF
//   PING, PONG, +OK, -ERR 'text'
// The stream is broken, and Feed says why in words, on a control line over kMaxControlLine
// bytes (with or without its end in sight), an unknown verb, a bad or missing number or field,
// a size over the max_payload in force (the INFO's, from the first INFO on), a header block
// that is not one, INFO that is not JSON, or no CRLF right after a payload. A broken stream is
// not read further: the connection must be dropped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header fields in their order, a key possibly more than once.
using NatsHeaders = std::vector<std::pair<std::string, std::string>>;

struct NatsServerInfo {
    std::string serverId;
    std::string serverName;
    std::string version;
    int64_t maxPayload = 1048576;  // bytes; the server's default when the INFO names none
    bool headers = false;          // the server takes HPUB
    bool tlsRequired = false;
    bool authRequired = false;
    bool lameDuck = false;  // "ldm": the server is shutting down and wants clients elsewhere
    std::vector<std::string> connectUrls;  // as the server gave them: "host:port"
};

struct NatsMessage {
    std::string subject;
    uint64_t sid = 0;
    std::string reply;  // empty when none
    // From an HMSG's status line "NATS/1.0 503" (0 when it has no code) and its description.
    int status = 0;
    std::string statusText;
    NatsHeaders headers;  // the header block's fields (none for MSG)
    std::string payload;
    // The first value of a header (keys compared exactly, as NATS does), or null.
    const std::string* Header(std::string_view key) const;
};

struct NatsEvent {
    enum Kind { Info, Message, Ping, Pong, Ok, Error };
    Kind kind = Ping;
    NatsServerInfo info;    // Info
    NatsMessage message;    // Message
    std::string errorText;  // Error: the text of -ERR, quotes taken off
};

class NatsParser {
public:
    static constexpr size_t kMaxControlLine = 4096;
    // The most an INFO's max_payload raises the limit to (NATS servers allow no more).
    static constexpr int64_t kMaxPayloadTaken = 64 * 1024 * 1024;

    // Reads `size` bytes on from where the last call stopped, appending one event per frame
    // completed. False once the stream is broken (now or before): Error() says why; the events
    // of the frames before the break are still appended.
    bool Feed(const char* data, size_t size, std::vector<NatsEvent>& events);
    bool Broken() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    // True between frames; false in the middle of one (a connection closed now ends mid-frame).
    bool BetweenFrames() const;
    // The largest MSG or HMSG size taken; an INFO sets it to its max_payload (at most
    // kMaxPayloadTaken).
    void SetMaxPayload(int64_t bytes) { maxPayload_ = bytes; }
    int64_t MaxPayload() const { return maxPayload_; }
    // Back to a new connection's start (the max payload back to the default too).
    void Reset();

private:
    bool Line(std::string_view line, std::vector<NatsEvent>& events);
    bool Fail(std::string error);

    enum State { ControlLine, Payload };
    State state_ = ControlLine;
    std::string line_;           // the control line so far
    NatsEvent pending_;          // the MSG or HMSG whose payload is coming
    size_t headerSize_ = 0;      // of pending_, HMSG only
    size_t payloadSize_ = 0;     // the bytes that follow the control line, CRLF not counted
    std::string payload_;        // those bytes so far (and then CRLF)
    int64_t maxPayload_ = NatsServerInfo().maxPayload;
    std::string error_;
};

// Parses an HMSG's header block (the "NATS/1.0" line through the empty line). False, with
// `error` set, when it is not one.
bool ParseNatsHeaders(std::string_view block, NatsMessage& message, std::string& error);

// --- What the client sends --------------------------------------------------------------

struct NatsConnectOptions {
    std::string user;
    std::string password;
    std::string token;  // auth_token, when no user is given
    std::string name = "corvantis";
    std::string lang = "C++";
    std::string version = "1.0.0";
    bool tlsRequired = false;
};
// "CONNECT {json}\r\n": verbose and pedantic false, headers and no_responders true, echo true,
// protocol 1, user and pass or auth_token when set.
std::string NatsConnect(const NatsConnectOptions& options);

// A subject to publish on or subscribe to: tokens split by '.', none empty, no whitespace or
// control bytes. A subscription may have '*' as a token and '>' as its last token.
bool NatsValidSubject(std::string_view subject, bool wildcards);
// A header key (printable ASCII without ':' or space) and value (no CR or LF).
bool NatsValidHeaders(const NatsHeaders& headers);

// Appends "PUB subject [reply] size\r\npayload\r\n", or with headers "HPUB subject [reply]
// hdr_size total_size\r\n" + header block + payload + "\r\n". Subject and headers are not
// checked here (see above).
void AppendNatsPublish(std::string& out, std::string_view subject, std::string_view reply,
                       const NatsHeaders& headers, std::string_view payload);
// "NATS/1.0\r\nKey: Value\r\n...\r\n".
std::string NatsHeaderBlock(const NatsHeaders& headers);
// "SUB subject [queue] sid\r\n"; "UNSUB sid [max]\r\n" (max 0 for none).
std::string NatsSub(std::string_view subject, std::string_view queue, uint64_t sid);
std::string NatsUnsub(uint64_t sid, uint64_t max = 0);
inline const char kNatsPing[] = "PING\r\n";
inline const char kNatsPong[] = "PONG\r\n";
