#pragma once
// The engineer's side of the broker (--from-nats): the rig's datagrams come from the broker
// instead of a UDP port and go to /live as a rig's bridge would send them, each with the rig's
// arrival time in a note just before it, so that the page's race clock runs on the rig's times
// and the broker's jitter never looks like a car that moved. Each page has a feed of its own
// (history_feed.h): the session so far from the rig's stream, as fast as the page takes it,
// then live; nothing is dropped for a slow page, which holds its own feed back. The link's
// changes go to every page as notes too (live_notes.h). Runs on the bridge's one thread.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "broker_link.h"
#include "connections.h"
#include "history_feed.h"
#include "nats/client.h"
#include "nats/requests.h"
#include "options.h"

class Downlink {
public:
    Downlink(boost::asio::io_context& io, const BrokerOptions& options, BridgeState& state);
    void Start();
    void Stop();
    uint64_t Reconnects() const { return client_.Counters().reconnects; }

private:
    void OnLine(const std::string& line);
    void Tell();
    void Join(LiveClient* page);
    void Leave(LiveClient* page);
    // Every feed looks again once the handlers that asked are done: a page has room, or the
    // link changed.
    void PokeLater();

    boost::asio::io_context& io_;
    BridgeState& state_;
    std::string rig_;
    NatsClient client_;
    NatsRequests requests_;
    BrokerLink link_;
    std::map<LiveClient*, std::shared_ptr<HistoryFeed>> feeds_;
    int pages_ = 0;
    bool poking_ = false;
    bool stopped_ = false;
};
