#pragma once
// Seconds since the clock was made, from the performance counter.
#include <windows.h>

#include <cstdint>

class Clock {
public:
    Clock() {
        QueryPerformanceFrequency(&frequency_);
        QueryPerformanceCounter(&start_);
    }
    double Seconds() const {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - start_.QuadPart) / frequency_.QuadPart;
    }

private:
    LARGE_INTEGER frequency_, start_;
};

// Wall-clock time in microseconds since 1970 UTC.
inline uint64_t UnixMicroseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr uint64_t ticksFrom1601To1970 = 116444736000000000ULL;  // 100 ns ticks
    return (ticks - ticksFrom1601To1970) / 10;
}
