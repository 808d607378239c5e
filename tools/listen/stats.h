#pragma once
// Counts of what arrived, by kind, and the arrival rate of well-formed datagrams: over the
// whole run and over the last two seconds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "datagram/kinds.h"

struct ListenStats {
    uint64_t total = 0;
    uint64_t byKind[datagramKinds] = {};
    uint64_t wellFormed = 0;
    double firstWellFormed = -1, lastWellFormed = -1;  // s
    double recent[256] = {};  // arrival times of the latest well-formed datagrams, a ring
    std::string lastSender;   // of the latest well-formed datagram
    // The latest malformed datagram, for the screen.
    size_t malformedLength = 0;
    std::string malformedSender;
    DatagramKind malformedKind = DatagramKind::WrongLength;
};

void CountDatagram(ListenStats& stats, DatagramKind kind, size_t length, const std::string& sender,
                   double arrival);

// Well-formed datagrams a second over the last two seconds before `now`.
double RecentRate(const ListenStats& stats, double now);

// Well-formed datagrams a second between the first and the last of them.
double OverallRate(const ListenStats& stats);

uint64_t MalformedCount(const ListenStats& stats);
