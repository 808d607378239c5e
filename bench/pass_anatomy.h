#pragma once
// How long a sending pass holds the record lock: an in-process plug-in object (the library's
// own code, linked in) whose sends are timed through the platform seam.
#include <cstdint>
#include <vector>

struct PassTimes {
    std::vector<uint32_t> sendCycles;  // each sendto, as the sender thread saw it
    std::vector<uint32_t> passCycles;  // first send's start to third send's end: lock held
};

// Runs one object with three destinations on `port` (preferences.ini already written) for
// `seconds`.
PassTimes TimePasses(double seconds);
