#include "cycle_clock.h"

#include <windows.h>

double CyclesPerSecond(unsigned ms) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    uint64_t first = ReadCycles();
    const LONGLONG span = frequency.QuadPart * ms / 1000;
    do {
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < span);
    uint64_t last = ReadCycles();
    double seconds = static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart;
    return static_cast<double>(last - first) / seconds;
}
