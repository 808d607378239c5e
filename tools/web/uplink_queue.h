#pragma once
// The rig's datagrams on their way to the broker, held apart from the page's own path so that a
// slow or absent broker never holds up /live. The queue is bounded: when the broker takes
// nothing (a thin uplink, a reconnect) the oldest datagram gives way to each new one, and is
// counted. In front of it a rate gate thins the stream to --nats-hz. Platform-free; the bridge's
// one thread is the only one that touches it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

using Datagram = std::vector<unsigned char>;

struct QueuedDatagram {
    std::shared_ptr<const Datagram> bytes;
    double arrival;  // the rig's Unix time, s
};

// Lets through at most `perSecond` datagrams a second on average (0: every one), and never more
// than one over that in any second: of a steady stream at 40 a second, 10 a second is every
// fourth. A datagram that brings a new scoring update (a new session time) may take its slot
// up to fifteen sixteenths of it early, so that the thinned stream carries every scoring update in
// the datagram that first brought it, at 10 a second as at 40, however the datagrams' jitter
// falls: the page's race clock is set by when those arrive, and would run late by however many
// datagrams of an update the gate happened to leave out.
class RateGate {
public:
    explicit RateGate(double perSecond) : perSecond_(perSecond) {}
    bool Pass(double now, bool bringsScoring = false);

private:
    double perSecond_;
    double slots_ = 1;  // slots earned and not yet taken (at most one; up to 15/16 owed)
    double at_ = 0;
    bool started_ = false;
};

class UplinkQueue {
public:
    explicit UplinkQueue(size_t capacity) : capacity_(capacity) {}
    void Push(QueuedDatagram datagram);
    bool Empty() const { return queue_.empty(); }
    size_t Size() const { return queue_.size(); }
    const QueuedDatagram& Front() const { return queue_.front(); }
    void Pop() { queue_.pop_front(); }
    uint64_t Dropped() const { return dropped_; }

private:
    size_t capacity_;
    std::deque<QueuedDatagram> queue_;
    uint64_t dropped_ = 0;
};
