#pragma once
// The bridge's counters, printed as one line of name=value words: every --stats seconds and
// once at the end.
#include <cstdint>
#include <string>

#include "datagram/kinds.h"

struct BridgeStats {
    uint64_t datagrams = 0;
    uint64_t byKind[datagramKinds] = {};
    uint64_t requests = 0;  // HTTP requests answered, 4xx included
    uint64_t rejected = 0;  // of them, answered with a 4xx
    uint64_t refused = 0;   // connections and upgrades refused with 503, over a limit
    uint64_t liveOpened = 0;
    uint64_t sent = 0;     // datagrams written to live clients
    uint64_t skipped = 0;  // datagrams a slow client never got, a newer one taking their place
    uint64_t dropped = 0;  // connections closed because they did not read what was sent
    uint64_t refusedHost = 0;    // requests for a Host that is none of the bridge's names
    uint64_t refusedOrigin = 0;  // /live upgrades from a page of another site
    uint64_t foreign = 0;        // datagrams from a sender --accept-from does not name
    uint64_t forwardSent = 0;    // copies sent to the --forward targets
    uint64_t forwardFailed = 0;  // copies a target's socket would not take
};

void CountDatagram(BridgeStats& stats, DatagramKind kind);

// A bridge's counts of its broker: datagrams handed to the client and those that gave way in
// its queue (the rig's side only), and the connections after the first.
struct BrokerCounts {
    bool publishes = false;
    uint64_t published = 0;
    uint64_t dropped = 0;
    uint64_t reconnects = 0;
};

// "datagrams=12 forwarded=10 wrong_length=1 wrong_tag=1 open=3 live=2 ..."
std::string StatsText(const BridgeStats& stats, size_t openConnections, size_t liveClients);
// " nats_published=40 nats_dropped=0 nats_reconnects=1", to follow it.
std::string BrokerStatsText(const BrokerCounts& counts);
