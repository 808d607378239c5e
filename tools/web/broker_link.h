#pragma once
// The engineer's bridge's link to the broker, as its pages are told it: connecting (nothing yet),
// connected, lost since a moment (and why), or refused by the broker (and why: a wrong password,
// a certificate). The client says each change of state in one console line; the link is
// followed from those lines and from whether the client is connected after each. Platform-free.
#include <string>

struct BrokerLink {
    // Lost: no link, and the client trying again (also when it never had one).
    enum State { Connecting, Connected, Lost, Refused };
    State state = Connecting;
    double since = 0;    // Unix time, s, of the change to this state
    std::string reason;  // Lost and Refused: the client's words
};

// Follows one of the client's lines. True when the link changed.
bool FollowBrokerLine(BrokerLink& link, const std::string& line, bool connected, double now);

const char* BrokerLinkName(BrokerLink::State state);
