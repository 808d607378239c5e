/*
 * Reads a session's number and clock out of a datagram and uses them in a binary search for the
 * session's first stored sequence. The caller alternates Probe and Take until Done, then reads
 * Start.
 */
#include "session_start.h"

#include <cstddef>
#include <cstring>

#include "datagram/kinds.h"
#include "record/telemetry_record.h"

SessionMark SessionMarkOf(std::string_view datagram) {
    SessionMark mark;
    const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
    if (!CarriesRecord(ClassifyDatagram(bytes, datagram.size()))) return mark;
    mark.record = true;
    mark.number = bytes[offsetof(TelemetryRecord, sessionNumber)];
    // Copied bytewise because the datagram's buffer need not be aligned for a float.
    std::memcpy(&mark.time, bytes + offsetof(TelemetryRecord, sessionTime), sizeof mark.time);
    return mark;
}

bool InSessionOf(const SessionMark& mark, const SessionMark& newest) {
    return mark.record && newest.record && mark.number == newest.number && mark.time <= newest.time;
}

SessionStartSearch::SessionStartSearch(uint64_t first, uint64_t newestSeq,
                                       const SessionMark& newest)
    : low_(first < newestSeq && newest.record ? first : newestSeq), high_(newestSeq),
      start_(newestSeq), newest_(newest) {}

// With low_ 1 and high_ and start_ 9, Probe gives 5. If the lookup finds 6 in the session, high_
// becomes 5 and start_ 6; if 6 is outside it, low_ becomes 7, skipping the gap too.
void SessionStartSearch::Take(uint64_t found, const SessionMark& mark) {
    if (Done()) return;
    ++looks_;
    const uint64_t probe = Probe();
    // A datagram past high_ would be the newest's or later: nothing between says otherwise.
    if (found >= start_ || InSessionOf(mark, newest_)) {
        high_ = probe;
        if (found < start_) start_ = found;
    } else {
        low_ = (found > probe ? found : probe) + 1;
    }
}
