#include "broker_link.h"

namespace {

// The client's words after the server's URL: "nats: lost nats://h:4222: the server closed the
// connection", "nats: can't connect to nats://h:4222: connection refused", "nats: nats://h:4222
// refused: not authorised (...)". A URL holds no ": ".
std::string ReasonAfter(const std::string& line, const std::string& marker) {
    size_t at = line.find(marker);
    if (at == std::string::npos) return "";
    size_t colon = line.find(": ", at + marker.size());
    return colon == std::string::npos ? "" : line.substr(colon + 2);
}

bool Become(BrokerLink& link, BrokerLink::State state, std::string reason, double now) {
    if (link.state == state && link.reason == reason) return false;
    // A link lost stays lost from its first moment, whatever the tries meanwhile find.
    bool keepSince = state == BrokerLink::Lost && link.state == BrokerLink::Lost;
    link.state = state;
    link.reason = std::move(reason);
    if (!keepSince) link.since = now;
    return true;
}

}  // namespace

bool FollowBrokerLine(BrokerLink& link, const std::string& line, bool connected, double now) {
    if (connected) return Become(link, BrokerLink::Connected, "", now);
    if (line.find(" refused: ") != std::string::npos)
        return Become(link, BrokerLink::Refused, ReasonAfter(line, " refused"), now);
    for (const char* failed : {"nats: lost ", "nats: can't connect to "})
        if (line.rfind(failed, 0) == 0)
            return Become(link, BrokerLink::Lost, ReasonAfter(line, failed), now);
    // Any other line while not connected (a lame duck's notice, a retry) after a connection
    // means the link is gone; before the first one, still connecting.
    if (link.state == BrokerLink::Connected) return Become(link, BrokerLink::Lost, "", now);
    return false;
}

const char* BrokerLinkName(BrokerLink::State state) {
    switch (state) {
        case BrokerLink::Connecting: return "connecting";
        case BrokerLink::Connected: return "connected";
        case BrokerLink::Lost: return "lost";
        case BrokerLink::Refused: return "refused";
    }
    return "";
}
