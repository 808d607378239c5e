#pragma once
// Which answer each request gets. The bridge is read-only: GET (and HEAD) of its embedded
// files, and the WebSocket upgrade on /live (handled by the session before it gets here);
// everything else is refused with a 4xx. Every answer carries the same security headers.
#include <boost/beast/http.hpp>
#include <cstddef>
#include <string>
#include <string_view>

constexpr std::string_view livePath = "/live";
// What the page reads to know where /live's datagrams come from: {"source":"live"} or
// {"source":"replay","speed":50,"period":0.0259,"file":"race.pcap"}, so that its clocks run at
// the replay's pace (`period`: the recording's mean time between datagrams, s), or
// {"source":"broker","rig":"NAME"}, so that they run on the rig's times.
constexpr std::string_view sourcePath = "/source.json";
// Limits on what a request may send before the bridge answers it.
constexpr unsigned requestHeaderBytes = 8192;
constexpr size_t requestFieldLimit = 64;
constexpr size_t requestTargetBytes = 2048;

struct Reply {
    boost::beast::http::status status;
    const char* contentType;
    // An embedded file, a fixed text or the bridge's source description (BridgeState), all of
    // which outlive the answer's write.
    std::string_view body;
};

// The path of a request target without its query: "/app.js?v=2" gives "/app.js".
std::string_view TargetPath(std::string_view target);

// The answer to a request that is not a WebSocket upgrade of /live. A HEAD request gets the
// same answer as a GET; the session leaves the body out. sourcePath answers
// `sourceDescription`, the bridge's own (BridgeState::sourceDescription).
Reply Route(boost::beast::http::verb method, std::string_view target,
            std::string_view sourceDescription);

// The description at sourcePath of a bridge that replays the file at `path`.
std::string ReplayDescription(const std::string& path, double speed, double period);
// And of an engineer's bridge fed from the broker with what `rig` publishes:
// {"source":"broker","rig":"NAME"}. Its /live then carries notes (live_notes.h) too.
std::string BrokerDescription(const std::string& rig);

// A plain-text answer with the status's own reason as its body.
Reply ErrorReply(boost::beast::http::status status);

// Status, Content-Type and the headers every answer carries.
void SetReplyHeaders(boost::beast::http::response_header<>& header, const Reply& reply);
