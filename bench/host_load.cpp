#include "host_load.h"

#include <algorithm>
#include <cmath>

#include "cycle_clock.h"
#include "host_records.h"

namespace {
alignas(64) uint8_t telemetry[hostTelemetrySize];

uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
}  // namespace

CallTimes RunHostLoad(InternalsPluginV3* object, double seconds, double cyclesPerSecond) {
    MakeHostTelemetry(telemetry);
    CallTimes times;
    times.cycles.reserve(static_cast<size_t>(seconds * 1100) + 1024);
    const double cyclesPerUs = cyclesPerSecond * 1e-6;
    const uint64_t start = ReadCycles();
    const uint64_t end = start + static_cast<uint64_t>(seconds * cyclesPerSecond);
    uint32_t random = 0x9e3779b9u;
    uint64_t now = start;
    while (now < end) {
        const uint32_t gapUs = 200 + NextRandom(random) % 1601;
        const uint64_t until = now + static_cast<uint64_t>(cyclesPerUs * gapUs);
        while ((now = ReadCycles()) < until) {
        }
        object->UpdateTelemetry(telemetry);
        const uint64_t after = ReadCycles();
        times.cycles.push_back(static_cast<uint32_t>(std::min<uint64_t>(after - now, UINT32_MAX)));
        now = after;
    }
    times.seconds = static_cast<double>(now - start) / cyclesPerSecond;
    return times;
}

Distribution Summarise(std::vector<uint32_t> cycles, double cyclesPerNs) {
    Distribution d{};
    if (cycles.empty()) return d;
    std::sort(cycles.begin(), cycles.end());
    // Nearest rank: the smallest time that at least the given share of calls stays within.
    auto rank = [&](double share) {
        size_t i = static_cast<size_t>(std::ceil(share * static_cast<double>(cycles.size())));
        return static_cast<double>(cycles[std::max<size_t>(i, 1) - 1]) / cyclesPerNs;
    };
    d.medianNs = rank(0.5);
    d.p99Ns = rank(0.99);
    d.p999Ns = rank(0.999);
    d.maxNs = static_cast<double>(cycles.back()) / cyclesPerNs;
    const double limit = 5000 * cyclesPerNs;
    const auto firstOver = std::upper_bound(cycles.begin(), cycles.end(),
                                            static_cast<uint32_t>(limit));
    d.over5us = static_cast<uint32_t>(cycles.end() - firstOver);
    return d;
}
