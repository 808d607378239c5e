#include "host_records.h"

#include <cstring>

namespace {
void PutFloat(uint8_t* at, float value) { std::memcpy(at, &value, 4); }
void PutInt(uint8_t* at, int32_t value) { std::memcpy(at, &value, 4); }
}  // namespace

void MakeHostTelemetry(uint8_t (&t)[hostTelemetrySize]) {
    for (uint32_t at = 0; at + 4 <= hostTelemetrySize; at += 4)
        PutFloat(t + at, 1.5f + 0.25f * static_cast<float>(at / 4));
    PutInt(t + 4, 7);      // lap
    PutInt(t + 236, 4);    // gear
    PutFloat(t + 240, 8450.0f);
    for (int i = 284; i <= 294; i++) t[i] = static_cast<uint8_t>(i - 284);
    for (int w = 0; w < 4; w++) {
        uint8_t* wheel = t + 380 + 100 * w;
        wheel[64] = 2;     // surface
        wheel[65] = 0;     // flat
        wheel[66] = 0;     // detached
    }
}

void MakeHostScoring(HostScoring& s, int cars) {
    std::memset(&s, 0, sizeof s);
    uint8_t* r = s.record;
    PutInt(r + 64, 2);
    PutFloat(r + 68, 1234.5f);
    PutFloat(r + 72, 3600.0f);
    PutFloat(r + 80, 5793.2f);
    PutInt(r + 88, cars);
    r[92] = 5;
    for (int i = 196; i <= 228; i += 4) PutFloat(r + i, 0.1f * static_cast<float>(i - 190));
    const uint8_t* entries = s.entries;
    std::memcpy(r + 488, &entries, sizeof entries);
    for (int i = 0; i < cars; i++) {
        uint8_t* e = s.entries + i * vehicleEntrySize;
        const float k = static_cast<float>(i);
        e[98] = 1;
        PutFloat(e + 100, 2345.6f - 31.0f * k);             // lap distance, m
        for (int at = 112; at <= 140; at += 4) PutFloat(e + at, 28.5f + 0.1f * k);
        PutFloat(e + 120, 83.456f + 0.173f * k);           // best lap, s
        e[148] = i == 3;                                    // the player
        e[151] = static_cast<uint8_t>(i + 1);               // place
        PutFloat(e + 184, i == 0 ? 0.0f : 0.29f + 0.61f * k);  // behind the car ahead, s
    }
}
