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

// Calls the telemetry slot for `seconds`, with a random pause of 0.2 to 1.8 ms between calls.
// The pauses put the calls at every phase of the sender's 25 ms cycle alike, and they are long
// against a sending pass, so a call meets a pass as often as a call of the simulator's does at
// its own rate (a pass's length in 25 ms), with ten times the calls to measure it by.
CallTimes RunHostLoad(InternalsPluginV3* object, double seconds, double cyclesPerSecond);

struct Distribution {
    double medianNs, p99Ns, p999Ns, maxNs;
    uint32_t over5us;  // calls that took longer than 5 µs: those that met a held lock
};

Distribution Summarise(std::vector<uint32_t> cycles, double cyclesPerNs);
