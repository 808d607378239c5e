#pragma once
// What a sending pass costs and how long it holds the record lock: an in-process plug-in object
// (the library's own code, linked in) whose pauses and sends are timed through the platform
// seam.
#include <cstdint>
#include <vector>

struct PassTimes {
    std::vector<uint32_t> sendCycles;   // each sendto, as the sender thread saw it
    std::vector<uint32_t> sendsCycles;  // first send's start to third send's end, lock left
    std::vector<uint32_t> lockedCycles; // pause's end to the first send's start: the ready
                                        // test, the lock and the copy of the datagram
};

// Runs one object with three destinations on `port` (preferences.ini already written) for
// `seconds`.
PassTimes TimePasses(double seconds);
