#pragma once
// The rig's side of the broker (--nats): every datagram /live gets goes, byte for byte, to the
// broker as one message on the rig's subject with its arrival time in a header (rig_stream.h).
// It runs on the bridge's one thread and never waits: a datagram is queued (uplink_queue.h) and
// handed to the client as soon as the client can take it, so a slow, lost or refusing broker
// costs the local page nothing. The client reconnects by itself and says each change of state
// in one console line. At each connection the rig's stream is made when it is absent
// (rig_history.h), so that the broker keeps the race for an engineer who comes late.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "nats/client.h"
#include "nats/requests.h"
#include "options.h"
#include "rig_history.h"
#include "uplink_queue.h"

class Uplink {
public:
    Uplink(boost::asio::io_context& io, const BrokerOptions& options);
    void Start();
    void Stop();
    // [bridge's thread] A well-formed datagram as /live gets it, with the rig's Unix time of its
    // arrival. Never blocks.
    void Offer(const std::shared_ptr<const Datagram>& datagram, double arrival);

    uint64_t Published() const { return published_; }
    uint64_t Dropped() const { return queue_.Dropped(); }
    uint64_t Reconnects() const { return client_.Counters().reconnects; }

private:
    // Hands the client what it takes now; the rest when it has written or connected
    // (OnWritten, asked for only while some wait).
    void Drain();
    // Whether the datagram is the first with its session time: a scoring update of its own.
    bool BringsScoring(const Datagram& datagram);
    void OnLine(const std::string& line);

    boost::asio::io_context& io_;
    NatsClient client_;
    NatsRequests requests_;
    RigStreamKeeper keeper_;
    std::string subject_;
    RateGate gate_;
    UplinkQueue queue_;
    bool stopped_ = false;
    bool waitingForRoom_ = false;
    float lastSessionTime_ = -1;
    uint64_t published_ = 0;
};
