/*
 * Updates the counters for each datagram and works out rates from them. Malformed datagrams touch
 * only the totals and the malformed fields, so both rates and the last sender rest on well-formed
 * ones.
 */
#include "stats.h"

namespace {

constexpr size_t ring = sizeof(ListenStats::recent) / sizeof(double);
constexpr double window = 2.0;  // s

}  // namespace

void CountDatagram(ListenStats& stats, DatagramKind kind, size_t length, const std::string& sender,
                   double arrival) {
    stats.total += 1;
    stats.byKind[static_cast<int>(kind)] += 1;
    if (!WellFormed(kind)) {
        stats.malformedLength = length;
        stats.malformedSender = sender;
        stats.malformedKind = kind;
        return;
    }
    // With 256 slots, the 257th arrival replaces the first.
    stats.recent[stats.wellFormed % ring] = arrival;
    stats.wellFormed += 1;
    if (stats.firstWellFormed < 0) stats.firstWellFormed = arrival;
    stats.lastWellFormed = arrival;
    stats.lastSender = sender;
}

double RecentRate(const ListenStats& stats, double now) {
    // Slots not yet written hold 0 and would pass for arrivals early in a run.
    uint64_t kept = stats.wellFormed < ring ? stats.wellFormed : ring;
    int count = 0;
    for (uint64_t i = 0; i < kept; ++i) {
        if (now - stats.recent[i] <= window) ++count;
    }
    return count / window;
}

double OverallRate(const ListenStats& stats) {
    double span = stats.lastWellFormed - stats.firstWellFormed;
    // Eleven arrivals over 1 s enclose ten intervals, hence 10 Hz.
    return stats.wellFormed > 1 && span > 0 ? (stats.wellFormed - 1) / span : 0.0;
}

uint64_t MalformedCount(const ListenStats& stats) {
    return stats.byKind[static_cast<int>(DatagramKind::WrongLength)] +
           stats.byKind[static_cast<int>(DatagramKind::WrongTag)];
}
