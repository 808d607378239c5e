/*
 * Builds the subjects and JSON request bodies of the JetStream API and reads the answers back into
 * plain structs. Nothing here sends or waits: a caller publishes a built request on a built
 * subject and hands the payload, the whole message or its reply subject to the matching parser.
 * The functions keep no state between calls, so the order comes from the data alone, as when the
 * consumer name read from a create answer goes into the next-message and delete subjects. Parsers
 * report bad input by their result, and JSON fields that are absent or of the wrong type read as
 * zero or empty text.
 */
#include "jetstream.h"

#include <nlohmann/json.hpp>

#include <cmath>

using nlohmann::json;

namespace {

const std::string kApi = "$JS.API.";

// JetStream takes durations as whole nanoseconds, so 0.25 s becomes 250000000. Rounding keeps a
// product that lands just under a whole number from losing one.
int64_t Nanoseconds(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e9)); }

// The server's JSON, or a discarded value when the text is not an object.
json Parse(std::string_view payload) {
    // The final false turns exceptions off: broken text gives a discarded value, which callers
    // test with is_discarded().
    json value = json::parse(payload.begin(), payload.end(), nullptr, false);
    return value.is_object() ? value : json(json::value_t::discarded);
}

// A negative number, a fraction or a quoted number gives 0 just as a missing key does, so callers
// can't tell these from a real 0.
uint64_t Unsigned(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

std::string Text(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts decimal digits only, with no sign or space. On false, value may already hold the digits
// read before the bad character.
bool Digits(std::string_view token, uint64_t& value) {
    if (token.empty() || token.size() > 20) return false;
    value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The views point into the subject's own characters, so they must not outlive it. Empty tokens are
// kept: "a..b" gives "a", "" and "b", and an empty subject gives one empty token.
std::vector<std::string_view> Tokens(std::string_view subject) {
    std::vector<std::string_view> tokens;
    size_t at = 0;
    while (true) {
        size_t dot = subject.find('.', at);
        tokens.push_back(subject.substr(at, dot == std::string_view::npos ? dot : dot - at));
        if (dot == std::string_view::npos) return tokens;
        at = dot + 1;
    }
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string JetStreamCreateSubject(std::string_view stream) {
    return kApi + "STREAM.CREATE." + std::string(stream);
}
std::string JetStreamInfoSubject(std::string_view stream) {
    return kApi + "STREAM.INFO." + std::string(stream);
}
std::string JetStreamGetSubject(std::string_view stream) {
    return kApi + "STREAM.MSG.GET." + std::string(stream);
}
std::string JetStreamConsumerCreateSubject(std::string_view stream) {
    return kApi + "CONSUMER.CREATE." + std::string(stream);
}
// The consumer must be a single token here, since a dot inside it would shift the subject's
// tokens.
std::string JetStreamNextSubject(std::string_view stream, std::string_view consumer) {
    return kApi + "CONSUMER.MSG.NEXT." + std::string(stream) + "." + std::string(consumer);
}
std::string JetStreamConsumerDeleteSubject(std::string_view stream, std::string_view consumer) {
    return kApi + "CONSUMER.DELETE." + std::string(stream) + "." + std::string(consumer);
}

// For example "stream not found (10059)", or "error 500" when there is neither a description nor
// an errCode.
std::string JetStreamError::Text() const {
    std::string text = description.empty() ? "error " + std::to_string(code) : description;
    if (errCode != 0) text += " (" + std::to_string(errCode) + ")";
    return text;
}

// The status is looked at before the payload, because a status message carries its meaning in the
// header line and its empty body would otherwise be reported as not JSON. An answer without an
// "error" member returns the error object as constructed.
JetStreamError JetStreamAnswerError(const NatsMessage& answer) {
    JetStreamError error;
    if (answer.status == 503) {
        error.code = 503;
        error.description = "no JetStream on the server";
        return error;
    }
    if (answer.status != 0) {
        error.code = answer.status;
        error.description = answer.statusText.empty() ? "status " + std::to_string(answer.status)
                                                      : answer.statusText;
        return error;
    }
    json value = Parse(answer.payload);
    if (value.is_discarded()) {
        error.code = 500;
        error.description = "the server's answer is not JSON";
        return error;
    }
    auto it = value.find("error");
    if (it == value.end()) return error;
    // Set first so that an "error" member counts as a failure even when it is not an object, or
    // its code is missing or 0.
    error.code = 500;
    if (it->is_object()) {
        auto code = it->find("code");
        if (code != it->end() && code->is_number_integer() && code->get<int64_t>() != 0)
            error.code = static_cast<int>(code->get<int64_t>());
        auto errCode = it->find("err_code");
        if (errCode != it->end() && errCode->is_number_integer())
            error.errCode = static_cast<int>(errCode->get<int64_t>());
        error.description = Text(*it, "description");
    }
    return error;
}

std::string JetStreamCreateRequest(const JetStreamStreamConfig& config) {
    json request = {
        {"name", config.name},
        {"subjects", config.subjects},
        {"retention", "limits"},
        {"discard", "old"},
        {"storage", config.fileStorage ? "file" : "memory"},
        {"num_replicas", 1},
        {"max_age", Nanoseconds(config.maxAgeSeconds)},
    };
    return request.dump();
}

// Reads the answer to a create or an info request alike; without did_create, created is false. On
// false, state is left as it was.
bool ParseJetStreamStreamState(std::string_view payload, JetStreamStreamState& state) {
    json value = Parse(payload);
    if (value.is_discarded() || value.contains("error")) return false;
    auto config = value.find("config");
    auto found = value.find("state");
    if (config == value.end() || !config->is_object() || found == value.end() ||
        !found->is_object())
        return false;
    state.messages = Unsigned(*found, "messages");
    state.bytes = Unsigned(*found, "bytes");
    state.firstSeq = Unsigned(*found, "first_seq");
    state.lastSeq = Unsigned(*found, "last_seq");
    state.maxAgeSeconds = static_cast<double>(Unsigned(*config, "max_age")) / 1e9;
    auto created = value.find("did_create");
    state.created = created != value.end() && created->is_boolean() && created->get<bool>();
    return true;
}

// With a subject, the server looks for the first message on it at or after seq; without one, for
// exactly seq.
std::string JetStreamGetRequest(uint64_t seq, std::string_view nextOnSubject) {
    json request = {{"seq", seq}};
    if (!nextOnSubject.empty()) request["next_by_subj"] = std::string(nextOnSubject);
    return request.dump();
}

std::string JetStreamGetLastRequest(std::string_view subject) {
    return json{{"last_by_subj", std::string(subject)}}.dump();
}

bool ParseJetStreamStoredMessage(std::string_view payload, JetStreamStoredMessage& stored,
                                 std::string& error) {
    json value = Parse(payload);
    // Both branches yield an iterator of the same value, which the comparison with end() below
    // needs.
    auto message = value.is_discarded() ? value.end() : value.find("message");
    if (message == value.end() || !message->is_object()) {
        error = "the answer holds no message";
        return false;
    }
    // From here on a false return leaves stored partly filled, so it is to be used only after
    // true.
    stored = JetStreamStoredMessage();
    stored.seq = Unsigned(*message, "seq");
    stored.message.subject = Text(*message, "subject");
    if (stored.seq == 0 || stored.message.subject.empty()) {
        error = "the stored message has no sequence or subject";
        return false;
    }
    // A message with no "data" is valid: the empty text decodes to an empty payload.
    if (!DecodeBase64(Text(*message, "data"), stored.message.payload)) {
        error = "the stored message's data is not base64";
        return false;
    }
    std::string headers;
    if (!DecodeBase64(Text(*message, "hdrs"), headers)) {
        error = "the stored message's headers are not base64";
        return false;
    }
    if (!headers.empty() && !ParseNatsHeaders(headers, stored.message, error)) return false;
    return true;
}

// No consumer name is sent, so the server picks one, and ParseJetStreamConsumerName takes it from
// the answer. With ack_policy "none" the reader owes no acknowledgements, and the server removes
// the consumer after inactiveSeconds without use.
std::string JetStreamPullConsumerRequest(const JetStreamPullConsumerConfig& config) {
    json settings = {
        {"deliver_policy", "by_start_sequence"},
        {"opt_start_seq", config.startSeq},
        {"ack_policy", "none"},
        {"replay_policy", "instant"},
        {"inactive_threshold", Nanoseconds(config.inactiveSeconds)},
    };
    if (!config.filterSubject.empty()) settings["filter_subject"] = config.filterSubject;
    return json{{"stream_name", config.stream}, {"config", settings}}.dump();
}

std::string ParseJetStreamConsumerName(std::string_view payload) {
    json value = Parse(payload);
    if (value.is_discarded() || value.contains("error")) return "";
    std::string name = Text(value, "name");
    return NatsValidSubject(name, false) && name.find('.') == std::string::npos ? name : "";
}

// A heartbeat of zero or less leaves the field out, so none is asked for.
std::string JetStreamPullRequest(int batch, double expiresSeconds, double heartbeatSeconds) {
    json request = {{"batch", batch}, {"expires", Nanoseconds(expiresSeconds)}};
    if (heartbeatSeconds > 0) request["idle_heartbeat"] = Nanoseconds(heartbeatSeconds);
    return request.dump();
}

// Reads the reply subject of a delivered message. "$JS.ACK.S.C.1.42.7.1700000000000000000.3" has 9
// tokens, so stream S starts at index 2, and streamSeq is 42, consumerSeq 7 and pending 3. The
// delivery count and the time must be digits but are not kept. On false, delivery may be partly
// filled.
bool ParseJetStreamDelivery(std::string_view reply, JetStreamDelivery& delivery) {
    std::vector<std::string_view> t = Tokens(reply);
    if (t.size() < 9 || t[0] != "$JS" || t[1] != "ACK") return false;
    // The longer form puts a domain and an account hash before the stream, and may end in a
    // token of its own after the pending count.
    size_t at = t.size() == 9 ? 2 : 4;
    // Must come before the indexing below: the last index read is at + 6, which is 8 in the short
    // form and 10 in the longer one. Ten tokens fit neither form.
    if (t.size() != 9 && t.size() != 11 && t.size() != 12) return false;
    uint64_t delivered = 0, time = 0;
    delivery.stream = std::string(t[at]);
    delivery.consumer = std::string(t[at + 1]);
    return !delivery.stream.empty() && !delivery.consumer.empty() &&
           Digits(t[at + 2], delivered) && Digits(t[at + 3], delivery.streamSeq) &&
           Digits(t[at + 4], delivery.consumerSeq) && Digits(t[at + 5], time) &&
           Digits(t[at + 6], delivery.pending) && delivery.streamSeq > 0;
}

// A stored message arrives with its acknowledgement subject as reply, so a status without a reply
// is the server's own notice about the pull.
bool JetStreamStatusMessage(const NatsMessage& message) {
    return message.status != 0 && message.reply.empty();
}

// Each group of four characters gives three bytes, less one per padding sign. "TWE=" has the
// values 19, 22, 4 and 0, and yields the two bytes "Ma". Empty text succeeds with no bytes; on
// false, bytes keeps the groups decoded so far.
bool DecodeBase64(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t at = 0; at < text.size(); at += 4) {
        int v[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[at + i];
            bool last = at + 4 == text.size();
            // Padding may stand only in the last group, in its fourth place, or in its third when
            // the fourth is padding too. Elsewhere '=' falls through to Base64Value, which gives
            // -1, so "TQ=A" is refused.
            if (c == '=' && last && i >= 2 && (i == 3 || text[at + 3] == '=')) {
                v[i] = 0;
                ++padding;
                continue;
            }
            v[i] = Base64Value(c);
            if (v[i] < 0 || padding > 0) return false;
        }
        uint32_t word = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) |
                        uint32_t(v[3]);
        bytes += static_cast<char>(word >> 16);
        if (padding < 2) bytes += static_cast<char>((word >> 8) & 0xff);
        if (padding < 1) bytes += static_cast<char>(word & 0xff);
    }
    return true;
}
