/*
 * Turns the bytes of a NATS connection into events and builds the text the client sends back.
 * Received bytes collect until a line feed completes a control line, which either becomes an event
 * at once or, for a message, is parked while its payload is counted in. Only when the payload, its
 * CRLF and its header block have been checked does the parked message join the events. The first
 * error is kept, and the stream cannot be resumed after it without a reset. The building functions
 * only append or return text, and share no state with the parser.
 */
#include "protocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace {

bool Space(char c) { return c == ' ' || c == '\t'; }

// Splits on runs of blanks, so "a  b " gives two fields and none is empty. The views point into
// `line` and are valid only as long as its text is.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && Space(line[at])) ++at;
        size_t end = at;
        while (end < line.size() && !Space(line[end])) ++end;
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && Space(text.front())) text.remove_prefix(1);
    while (!text.empty() && Space(text.back())) text.remove_suffix(1);
    return text;
}

// A piece of the server's text fit for an error line: at most `limit` bytes, control bytes
// and anything past ASCII shown as \xNN.
std::string Shown(std::string_view text, size_t limit = 40) {
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        // Unsigned, since a negative char would give a negative index into the hex digits below. A
        // carriage return, for example, comes out as \x0d.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 15];
        }
    }
    if (text.size() > limit) shown += "...";
    return shown;
}

// A decimal number of at most 18 digits (no sign, no spaces).
bool Number(std::string_view text, uint64_t& value) {
    // Eighteen digits stay below 10^18, so neither the multiplication here nor adding the two CRLF
    // bytes to a size can overflow. On failure `value` may hold a part of the number: "12x" leaves
    // 12.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool ReadInfo(std::string_view text, NatsServerInfo& info, std::string& error) {
    using nlohmann::json;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
    // catches.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        error = "the server's INFO is not a JSON object: '" + Shown(text) + "'";
        return false;
    }
    // A member that is missing or of another type leaves the field as it was, so the defaults of
    // NatsServerInfo stand.
    auto text_of = [&](const char* key, std::string& out) {
        auto it = value.find(key);
        if (it != value.end() && it->is_string()) out = it->get<std::string>();
    };
    auto flag_of = [&](const char* key, bool& out) {
        auto it = value.find(key);
        if (it != value.end() && it->is_boolean()) out = it->get<bool>();
    };
    text_of("server_id", info.serverId);
    text_of("server_name", info.serverName);
    text_of("version", info.version);
    flag_of("headers", info.headers);
    flag_of("tls_required", info.tlsRequired);
    flag_of("auth_required", info.authRequired);
    flag_of("ldm", info.lameDuck);
    auto max = value.find("max_payload");
    if (max != value.end()) {
        // Unlike the other members, a wrong value here is an error: Line() compares sizes against
        // this limit as an unsigned number, where a negative one would become huge. A missing
        // member keeps the default.
        if (!max->is_number_integer() || max->get<int64_t>() <= 0) {
            error = "the server's INFO has a max_payload that is no positive whole number";
            return false;
        }
        info.maxPayload = max->get<int64_t>();
    }
    auto urls = value.find("connect_urls");
    if (urls != value.end() && urls->is_array()) {
        for (const auto& url : *urls)
            if (url.is_string()) info.connectUrls.push_back(url.get<std::string>());
    }
    return true;
}

}  // namespace

const std::string* NatsMessage::Header(std::string_view key) const {
    // The key is compared byte for byte, case included, and the first of several equal keys wins.
    // The pointer leads into `headers` and is good only until they change.
    for (const auto& field : headers)
        if (field.first == key) return &field.second;
    return nullptr;
}

bool NatsParser::Fail(std::string error) {
    // Keeps the first error and returns false, so that callers can write `return Fail(...)`.
    if (error_.empty()) error_ = std::move(error);
    return false;
}

// False while part of a line or a payload is still awaited, which tells a cut-off frame from a
// clean end of the stream.
bool NatsParser::BetweenFrames() const { return state_ == ControlLine && line_.empty(); }

// Also drops the payload limit learnt from the last INFO, the kept error and a half-read message.
void NatsParser::Reset() { *this = NatsParser(); }

// Takes pieces of any size, and a frame may be spread over many calls. Events are appended to
// `events`; those completed before an error stay there even though the call returns false.
bool NatsParser::Feed(const char* data, size_t size, std::vector<NatsEvent>& events) {
    if (Broken()) return false;
    const char* end = data + size;
    while (data < end) {
        if (state_ == ControlLine) {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
            size_t take = (newline ? newline + 1 : end) - data;
            // The two extra bytes leave room for the CRLF. The check comes before the append, so a
            // line that never ends cannot grow the buffer without bound.
            if (line_.size() + take > kMaxControlLine + 2) {
                // The line's start, the same however the bytes came.
                std::string start = line_;
                start.append(data, std::min<size_t>(take, 64));
                return Fail("a control line longer than " + std::to_string(kMaxControlLine) +
                            " bytes: '" + Shown(start) + "'");
            }
            line_.append(data, take);
            data += take;
            if (!newline) continue;
            line_.pop_back();
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            // Needed besides the first check: a line one byte over the limit that ends in a bare
            // LF still fits within the two extra bytes.
            if (line_.size() > kMaxControlLine) {
                return Fail("a control line longer than " + std::to_string(kMaxControlLine) +
                            " bytes: '" + Shown(line_) + "'");
            }
            std::string line;
            // Empties line_ before the line is read, so the next control line starts from nothing.
            line.swap(line_);
            if (!Line(line, events)) return false;
        } else {
            // What is still missing of the payload and its CRLF. With a 5-byte payload and 4 bytes
            // held it is 7 - 4 = 3. It is never zero here, because the state changes as soon as
            // the count is reached, so each pass takes at least one byte.
            size_t want = payloadSize_ + 2 - payload_.size();
            size_t take = std::min(want, static_cast<size_t>(end - data));
            payload_.append(data, take);
            data += take;
            // The CRLF is checked byte by byte as it comes, so that a wrong byte breaks the
            // stream at once rather than when a following frame's bytes complete the count.
            for (size_t i = std::max(payloadSize_, payload_.size() - take); i < payload_.size();
                 ++i) {
                if (payload_[i] != (i == payloadSize_ ? '\r' : '\n')) {
                    return Fail("no CRLF after the " + std::to_string(payloadSize_) +
                                "-byte payload of a message on '" +
                                Shown(pending_.message.subject) + "'");
                }
            }
            if (payload_.size() < payloadSize_ + 2) continue;
            payload_.resize(payloadSize_);
            NatsMessage& message = pending_.message;
            // Zero means a plain MSG, since Line() refuses an HMSG without a header block. For
            // "HMSG a 1 12 17" the first 12 bytes are parsed as headers and the other 5 become the
            // payload.
            if (headerSize_ > 0) {
                std::string error;
                if (!ParseNatsHeaders(std::string_view(payload_).substr(0, headerSize_), message,
                                      error)) {
                    return Fail(error + " (a message on '" + Shown(message.subject) + "')");
                }
                message.payload.assign(payload_, headerSize_, std::string::npos);
            } else {
                message.payload.swap(payload_);
            }
            payload_.clear();
            events.push_back(std::move(pending_));
            // A fresh event, so nothing of the moved-out message is carried into the next one.
            pending_ = NatsEvent();
            state_ = ControlLine;
        }
    }
    return true;
}

// Reads one control line without its line end. Verbs match in either case, and blanks around the
// line are ignored. A message line adds no event: it sets up the payload state, and Feed()
// delivers the message later.
bool NatsParser::Line(std::string_view line, std::vector<NatsEvent>& events) {
    std::string_view trimmed = Trim(line);
    if (trimmed.empty()) return Fail("an empty control line");
    size_t verbEnd = 0;
    while (verbEnd < trimmed.size() && !Space(trimmed[verbEnd])) ++verbEnd;
    std::string verb = Upper(trimmed.substr(0, verbEnd));
    std::string_view rest = Trim(trimmed.substr(verbEnd));

    NatsEvent event;
    if (verb == "PING" || verb == "PONG" || verb == "+OK") {
        if (!rest.empty()) return Fail(verb + " followed by '" + Shown(rest) + "'");
        event.kind = verb == "PING" ? NatsEvent::Ping
                     : verb == "PONG" ? NatsEvent::Pong
                                      : NatsEvent::Ok;
        events.push_back(std::move(event));
        return true;
    }
    if (verb == "-ERR") {
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'')
            rest = rest.substr(1, rest.size() - 2);
        event.kind = NatsEvent::Error;
        event.errorText = Shown(rest, 200);
        events.push_back(std::move(event));
        return true;
    }
    if (verb == "INFO") {
        event.kind = NatsEvent::Info;
        std::string error;
        if (!ReadInfo(rest, event.info, error)) return Fail(error);
        // The lower of the server's limit and the parser's own. Every INFO sets it anew, so a
        // later one can raise or lower it for the messages that follow.
        maxPayload_ = std::min<int64_t>(event.info.maxPayload, kMaxPayloadTaken);
        events.push_back(std::move(event));
        return true;
    }
    if (verb != "MSG" && verb != "HMSG") return Fail("an unknown line '" + Shown(trimmed) + "'");

    bool withHeaders = verb == "HMSG";
    std::vector<std::string_view> fields = Fields(rest);
    size_t sizes = withHeaders ? 2 : 1;
    // The reply subject is optional, so two counts are right: "MSG a.b 7 5" has 3 fields and "MSG
    // a.b 7 inbox 5" has 4. An HMSG has one more in both cases, for its header size.
    if (fields.size() != 2 + sizes && fields.size() != 3 + sizes) {
        return Fail(verb + " with " + std::to_string(fields.size()) + " fields, not " +
                    std::to_string(2 + sizes) + " or " + std::to_string(3 + sizes) + ": '" +
                    Shown(trimmed) + "'");
    }
    NatsMessage& message = event.message;
    message.subject = std::string(fields[0]);
    if (!Number(fields[1], message.sid))
        return Fail("a bad sid '" + Shown(fields[1]) + "' in " + verb);
    if (fields.size() == 3 + sizes) message.reply = std::string(fields[2]);
    uint64_t total = 0, header = 0;
    // Sizes are counted from the line's end, where a reply subject does not shift them.
    std::string_view totalText = fields.back();
    if (!Number(totalText, total))
        return Fail("a bad size '" + Shown(totalText) + "' in " + verb);
    if (withHeaders) {
        std::string_view headerText = fields[fields.size() - 2];
        if (!Number(headerText, header))
            return Fail("a bad header size '" + Shown(headerText) + "' in HMSG");
        // Feed() cuts the payload at the header size, and a cut beyond its end would throw.
        if (header > total) {
            return Fail("an HMSG whose header size " + std::to_string(header) +
                        " is over its total size " + std::to_string(total));
        }
        if (header == 0) return Fail("an HMSG with no header block");
    }
    // Checked before anything is reserved or collected, so an oversized message costs no memory.
    if (total > static_cast<uint64_t>(maxPayload_)) {
        return Fail("a " + verb + " of " + std::to_string(total) +
                    " bytes, over the max_payload of " + std::to_string(maxPayload_));
    }
    event.kind = NatsEvent::Message;
    pending_ = std::move(event);
    headerSize_ = static_cast<size_t>(header);
    payloadSize_ = static_cast<size_t>(total);
    payload_.clear();
    // At most 1 MiB is reserved on the strength of the announced size; a larger payload grows the
    // buffer as its bytes really come.
    payload_.reserve(std::min<size_t>(payloadSize_ + 2, 1 << 20));
    state_ = Payload;
    return true;
}

// Expects the whole block, with its closing empty line. The message is filled along the way, so
// after a failure it may already hold a status and some of the headers.
bool ParseNatsHeaders(std::string_view block, NatsMessage& message, std::string& error) {
    static const std::string_view version = "NATS/1.0";
    if (block.substr(0, version.size()) != version) {
        error = "a header block that does not start with NATS/1.0: '" + Shown(block) + "'";
        return false;
    }
    // This guarantees that every search for a CRLF below finds one.
    if (block.size() < 4 || block.substr(block.size() - 4) != "\r\n\r\n") {
        error = "a header block that does not end with an empty line";
        return false;
    }
    size_t lineEnd = block.find("\r\n");
    std::string_view status = Trim(block.substr(version.size(), lineEnd - version.size()));
    if (status.find_first_of("\r\n") != std::string_view::npos) {
        error = "a header block's first line has a CR or LF alone in it";
        return false;
    }
    if (!status.empty()) {
        // Something must separate the version from the status: "NATS/1.0503" is refused, while
        // "NATS/1.0 503" is status 503.
        if (Space(block[version.size()]) == false) {
            error = "a header block's first line is not NATS/1.0: '" +
                    Shown(block.substr(0, lineEnd)) + "'";
            return false;
        }
        size_t codeEnd = 0;
        while (codeEnd < status.size() && !Space(status[codeEnd])) ++codeEnd;
        uint64_t code = 0;
        // The code must be exactly three digits; whatever follows it, trimmed, is the status text,
        // which may be empty.
        if (!Number(status.substr(0, codeEnd), code) || codeEnd != 3) {
            error = "a bad status '" + Shown(status) + "' in a header block";
            return false;
        }
        message.status = static_cast<int>(code);
        message.statusText = std::string(Trim(status.substr(codeEnd)));
    }
    size_t at = lineEnd + 2;
    // Stops at the CRLF of the closing empty line. In "NATS/1.0\r\nA: b\r\n\r\n", 18 bytes long,
    // the one field starts at 10 and the next start, 16, ends the loop. An empty line any earlier
    // is an error, having no colon.
    while (at < block.size() - 2) {
        size_t end = block.find("\r\n", at);
        std::string_view field = block.substr(at, end - at);
        if (field.find_first_of("\r\n") != std::string_view::npos) {
            error = "a header line with a CR or LF alone in it: '" + Shown(field) + "'";
            return false;
        }
        size_t colon = field.find(':');
        std::string_view key = colon == std::string_view::npos ? field : Trim(field.substr(0, colon));
        if (colon == std::string_view::npos || key.empty()) {
            error = "a header line that is no 'Key: Value': '" + Shown(field) + "'";
            return false;
        }
        // Split at the first colon, so "Time: 12:30" keeps "12:30" as its value. Repeated keys are
        // all kept, in their order, and an empty value is allowed.
        message.headers.emplace_back(std::string(key), std::string(Trim(field.substr(colon + 1))));
        at = end + 2;
    }
    return true;
}

std::string NatsConnect(const NatsConnectOptions& options) {
    nlohmann::json connect = {
        {"verbose", false},
        {"pedantic", false},
        {"tls_required", options.tlsRequired},
        {"name", options.name},
        {"lang", options.lang},
        {"version", options.version},
        {"protocol", 1},
        {"headers", true},
        {"no_responders", true},
        {"echo", true},
    };
    // A user name takes precedence, and a token given along with it is not sent. With neither, the
    // request carries no credentials.
    if (!options.user.empty()) {
        connect["user"] = options.user;
        connect["pass"] = options.password;
    } else if (!options.token.empty()) {
        connect["auth_token"] = options.token;
    }
    // Compact output with control characters escaped keeps the request on one line. Bytes that are
    // not UTF-8 are replaced, where the default handler would throw.
    return "CONNECT " +
           connect.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\r\n";
}

bool NatsValidSubject(std::string_view subject, bool wildcards) {
    if (subject.empty()) return false;
    size_t at = 0;
    while (true) {
        size_t dot = subject.find('.', at);
        std::string_view token = subject.substr(at, dot == std::string_view::npos ? dot : dot - at);
        // Catches an empty subject part anywhere: ".a", "a..b" and "a." all fail.
        if (token.empty()) return false;
        for (char c : token) {
            unsigned char u = static_cast<unsigned char>(c);
            // Blanks and control bytes would split or end the protocol line. Bytes from 0x80 up
            // are accepted.
            if (u <= 0x20 || u == 0x7f) return false;
        }
        bool last = dot == std::string_view::npos;
        // With `wildcards`, "a.*.c" and "a.>" pass but "a.>.c" fails, as '>' may only come last.
        // Without it all three fail, yet "a.b*" passes either way.
        if (token.size() > 1 || (token != "*" && token != ">")) {
            // An ordinary token (a '*' or '>' inside a longer one is an ordinary byte).
        } else if (!wildcards || (token == ">" && !last)) {
            return false;
        }
        if (last) return true;
        at = dot + 1;
    }
}

// Holds keys to printable ASCII without blanks or colons, because the colon ends the key and a
// line break ends the field. Values may be empty; blanks around them pass here, but
// ParseNatsHeaders() would trim them off.
bool NatsValidHeaders(const NatsHeaders& headers) {
    for (const auto& [key, value] : headers) {
        if (key.empty()) return false;
        for (char c : key) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7f || c == ':') return false;
        }
        for (char c : value)
            if (c == '\r' || c == '\n') return false;
    }
    return true;
}

std::string NatsHeaderBlock(const NatsHeaders& headers) {
    std::string block = "NATS/1.0\r\n";
    for (const auto& [key, value] : headers) {
        block += key;
        block += ": ";
        block += value;
        block += "\r\n";
    }
    block += "\r\n";
    return block;
}

// Appends to `out`, so several frames can be gathered into one write. Subject, reply and headers
// go in as given and must be valid beforehand.
void AppendNatsPublish(std::string& out, std::string_view subject, std::string_view reply,
                       const NatsHeaders& headers, std::string_view payload) {
    std::string block = headers.empty() ? std::string() : NatsHeaderBlock(headers);
    out += headers.empty() ? "PUB " : "HPUB ";
    out += subject;
    out += ' ';
    if (!reply.empty()) {
        out += reply;
        out += ' ';
    }
    if (!headers.empty()) {
        out += std::to_string(block.size());
        out += ' ';
    }
    // The total counts the header block too. With the header "A: b" the block is 18 bytes, so a
    // 5-byte payload on "a.b" is announced as "HPUB a.b 18 23".
    out += std::to_string(block.size() + payload.size());
    out += "\r\n";
    out += block;
    out += payload;
    out += "\r\n";
}

std::string NatsSub(std::string_view subject, std::string_view queue, uint64_t sid) {
    std::string line = "SUB ";
    line += subject;
    // Left out when empty; the server tells the two forms apart by the number of fields.
    if (!queue.empty()) {
        line += ' ';
        line += queue;
    }
    return line + " " + std::to_string(sid) + "\r\n";
}

std::string NatsUnsub(uint64_t sid, uint64_t max) {
    std::string line = "UNSUB " + std::to_string(sid);
    // Zero means unsubscribe at once, as "UNSUB 7"; with a `max` of 3 the line is "UNSUB 7 3", and
    // the subscription ends after that many messages.
    if (max > 0) line += " " + std::to_string(max);
    return line + "\r\n";
}
