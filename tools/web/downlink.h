#pragma once
// The engineer's side of the broker (--from-nats): the rig's datagrams come from its subject
// instead of a UDP port and go to /live as a rig's bridge would send them, each with the rig's
// arrival time in a note just before it, so that the page's race clock runs on the rig's times
// and the broker's jitter never looks like a car that moved. The link's changes go to every
// page as notes too (live_notes.h). Runs on the bridge's one thread.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>

#include "broker_link.h"
#include "connections.h"
#include "nats/client.h"
#include "options.h"

class Downlink {
public:
    Downlink(boost::asio::io_context& io, const BrokerOptions& options, BridgeState& state);
    void Start();
    void Stop();
    uint64_t Reconnects() const { return client_.Counters().reconnects; }

private:
    void OnMessage(const NatsMessage& message);
    void OnLine(const std::string& line);
    void Tell();

    boost::asio::io_context& io_;
    BridgeState& state_;
    NatsClient client_;
    std::string subject_;
    BrokerLink link_;
    bool stopped_ = false;
};
