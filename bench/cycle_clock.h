#pragma once
// The processor's time-stamp counter as the bench's clock: a few nanoseconds to read, where
// the performance counter under Wine ticks only every 100 ns.
#include <cstdint>

inline uint64_t ReadCycles() {
    uint32_t low, high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Counter cycles per second, measured against the performance counter over `ms` milliseconds.
double CyclesPerSecond(unsigned ms);
