// Not yet the parser: a stub that compiles, so that the client's users can build against it.
#include "protocol.h"

const std::string* NatsMessage::Header(std::string_view key) const {
    for (const auto& field : headers)
        if (field.first == key) return &field.second;
    return nullptr;
}

bool NatsParser::Feed(const char*, size_t, std::vector<NatsEvent>&) { return Fail("not yet"); }
bool NatsParser::BetweenFrames() const { return state_ == ControlLine && line_.empty(); }
void NatsParser::Reset() { *this = NatsParser(); }
bool NatsParser::Line(std::string_view, std::vector<NatsEvent>&) { return false; }
bool NatsParser::Fail(std::string error) {
    error_ = std::move(error);
    return false;
}
bool ParseNatsHeaders(std::string_view, NatsMessage&, std::string& error) {
    error = "not yet";
    return false;
}
std::string NatsConnect(const NatsConnectOptions&) { return "CONNECT {}\r\n"; }
bool NatsValidSubject(std::string_view subject, bool) { return !subject.empty(); }
bool NatsValidHeaders(const NatsHeaders&) { return true; }
void AppendNatsPublish(std::string&, std::string_view, std::string_view, const NatsHeaders&,
                       std::string_view) {}
std::string NatsHeaderBlock(const NatsHeaders&) { return "NATS/1.0\r\n\r\n"; }
std::string NatsSub(std::string_view, std::string_view, uint64_t) { return {}; }
std::string NatsUnsub(uint64_t, uint64_t) { return {}; }
