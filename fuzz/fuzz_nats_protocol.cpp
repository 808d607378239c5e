// Fuzz target: the NATS protocol parser (tools/nats/protocol.cpp) over arbitrary bytes from a
// server, and the readers of what a user gives the client (tools/nats/settings.cpp: a server
// URL, the credentials file). Besides the sanitizers, every input is checked against what
// protocol.h promises: the same bytes fed all at once and in pieces of 1 to 17 bytes give the
// same events and the same error; Feed is false exactly when there is an error, and stays so;
// no message is larger than the max_payload in force; a header block's fields carry no CR or
// LF. A URL that parses prints as one that parses to the same server.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nats/protocol.h"
#include "nats/settings.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "nats protocol mismatch: %s\n", what);
    std::abort();
}

bool Same(const NatsEvent& a, const NatsEvent& b) {
    const NatsMessage& m = a.message;
    const NatsMessage& n = b.message;
    const NatsServerInfo& i = a.info;
    const NatsServerInfo& j = b.info;
    return a.kind == b.kind && a.errorText == b.errorText && m.subject == n.subject &&
           m.sid == n.sid && m.reply == n.reply && m.status == n.status &&
           m.statusText == n.statusText && m.headers == n.headers && m.payload == n.payload &&
           i.serverId == j.serverId && i.maxPayload == j.maxPayload && i.headers == j.headers &&
           i.tlsRequired == j.tlsRequired && i.lameDuck == j.lameDuck &&
           i.connectUrls == j.connectUrls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);

    NatsParser whole;
    std::vector<NatsEvent> all;
    const bool wholeFine = whole.Feed(bytes, size, all);
    if (wholeFine != whole.Error().empty()) Fail("Feed's answer and Error() disagree");
    if (!wholeFine && whole.Feed("PING\r\n", 6, all)) Fail("a broken parser read on");

    NatsParser pieces;
    std::vector<NatsEvent> some;
    bool piecesFine = true;
    for (size_t at = 0, k = 0; at < size && piecesFine; ++k) {
        size_t n = 1 + data[k % size] % 17;
        if (n > size - at) n = size - at;
        piecesFine = pieces.Feed(bytes + at, n, some);
        at += n;
    }
    if (piecesFine != wholeFine || pieces.Error() != whole.Error())
        Fail("pieces broke differently from the whole");
    if (some.size() != all.size()) Fail("pieces gave another number of events");
    int64_t limit = NatsServerInfo().maxPayload;
    for (size_t e = 0; e < all.size(); ++e) {
        if (!Same(all[e], some[e])) Fail("pieces gave another event");
        const NatsEvent& event = all[e];
        if (event.kind == NatsEvent::Info) {
            if (event.info.maxPayload <= 0) Fail("an INFO with a max_payload under 1");
            limit = event.info.maxPayload < NatsParser::kMaxPayloadTaken
                        ? event.info.maxPayload
                        : NatsParser::kMaxPayloadTaken;
        }
        if (event.kind == NatsEvent::Message) {
            const NatsMessage& m = event.message;
            if (static_cast<int64_t>(m.payload.size()) > limit) Fail("a message over the limit");
            for (const auto& [key, value] : m.headers)
                if (key.find_first_of("\r\n") != std::string::npos ||
                    value.find_first_of("\r\n") != std::string::npos)
                    Fail("a header with CR or LF");
        }
    }

    const std::string_view text(bytes, size);
    NatsServerUrl url, again;
    std::string error;
    if (ParseNatsServerUrl(text, url, error)) {
        if (!ParseNatsServerUrl(url.Text(), again, error) || !(again == url))
            Fail("a URL that does not print as itself");
    } else if (error.empty()) {
        Fail("a URL refused without a reason");
    }
    NatsCredentials credentials;
    if (!ParseNatsCredentials(text, credentials, error) && error.empty())
        Fail("credentials refused without a reason");
    return 0;
}
