#include "uplink_queue.h"

#include <algorithm>
#include <utility>

// Slots are earned with time, one each 1/perSecond s, and kept up to one, so a gap in the
// stream never ends in a burst. A datagram an eighth of a slot early takes it: of a steady
// stream the gate then keeps every n-th datagram whatever their jitter, not now the n-th and
// now the (n+1)-th. One that brings scoring may take it fifteen sixteenths early, owing the
// rest: where the slots fell just after the updates, the next slot then follows the update.
bool RateGate::Pass(double now, bool bringsScoring) {
    if (perSecond_ <= 0) return true;
    if (started_) slots_ = std::min(1.0, slots_ + (now - at_) * perSecond_);
    started_ = true;
    at_ = now;
    if (slots_ < (bringsScoring ? 0.0625 : 0.875)) return false;
    slots_ -= 1;
    return true;
}

void UplinkQueue::Push(QueuedDatagram datagram) {
    if (queue_.size() == capacity_) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(std::move(datagram));
}
