#include "uplink_queue.h"

#include <utility>

// The next slot follows the last one by the interval, not the datagram that took it, so the
// arrivals' jitter can't make the rate drift below the one asked for; after a gap in the
// stream the slots start again from the datagram that ends it, never with a burst. A datagram
// a little early for its slot takes it: of a steady stream the gate then keeps every n-th
// datagram whatever their jitter, not now the n-th and now the (n+1)-th.
bool RateGate::Pass(double now) {
    if (interval_ == 0) return true;
    if (started_ && now < next_ - interval_ / 8) return false;
    next_ = started_ && now < next_ + interval_ ? next_ + interval_ : now + interval_;
    started_ = true;
    return true;
}

void UplinkQueue::Push(QueuedDatagram datagram) {
    if (queue_.size() == capacity_) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(std::move(datagram));
}
