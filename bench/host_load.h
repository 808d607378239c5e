#pragma once
// The simulator's thread under a running sender: telemetry updates at random moments, each
// call timed from the host's side, lock wait included.
#include <cstdint>
#include <vector>

#include "host/interface.h"

struct CallTimes {
    std::vector<uint32_t> cycles;  // one entry per call, in call order
    double seconds;                // how long the calls went on
};

// Calls the telemetry slot for `seconds`, with a random pause of 20 to 80 µs between calls.
// The pauses put the calls at every phase of the sender's 25 ms cycle alike, so the share of
// calls that meet a sending pass is what it would be at any host rate, with far more calls to
// measure it by.
CallTimes RunHostLoad(InternalsPluginV3* object, double seconds, double cyclesPerSecond);

struct Distribution {
    double medianNs, p99Ns, p999Ns, maxNs;
    uint32_t over5us;  // calls that took longer than 5 µs: those that met a held lock
};

Distribution Summarise(std::vector<uint32_t> cycles, double cyclesPerNs);
