// Fuzz target: the telemetry update over arbitrary host record bytes.
//
// The host record lies in a heap block of exactly the bytes the update may read (its last
// field, the rear-right wheel's detached flag, is byte 746), so AddressSanitizer reports any
// read past it. The record starts filled with a pattern, and after the update all 1172 bytes
// must equal a model of the copy: the telemetry fields taken from the host, the telemetry
// zeros, the source tag, and every other byte untouched. Floats are compared bit for bit, so a
// NaN payload or a negative zero must come through unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record/telemetry_update.h"

namespace {

constexpr size_t hostTelemetryBytes = 747;
constexpr size_t recordBytes = sizeof(TelemetryRecord);

struct Copy {
    size_t record, host, bytes;
};
const Copy mainCopies[] = {
    {8, 4, 4},        // lap number
    {12, 8, 4},       // lap start time
    {16, 140, 36},    // position, velocity, acceleration
    {100, 236, 36},   // gear and the nine engine and input floats
    {176, 276, 8},    // fuel, engine speed limit
    {184, 284, 3},    // pit stops, overheating, detached part
    {188, 287, 8},    // dents
};
struct WheelCopy {
    size_t wheelOffset, recordBase, bytes;
};
const WheelCopy wheelCopies[] = {
    {4, 204, 4},  {8, 220, 4},  {24, 252, 4}, {0, 284, 4},  {16, 380, 4},
    {12, 412, 4}, {20, 428, 4}, {28, 444, 4}, {32, 460, 4}, {36, 476, 4},
    {40, 492, 4}, {64, 508, 1}, {65, 512, 1}, {66, 516, 1}, {44, 568, 4},
};
struct Zeros {
    size_t record, bytes;
};
const Zeros zeros[] = {
    {144, 32}, {187, 1}, {196, 4}, {236, 16}, {268, 16}, {300, 80}, {396, 16}, {520, 16},
};

void Model(uint8_t* record, const uint8_t* host) {
    const float tag = 306.0f;
    std::memcpy(record, &tag, 4);
    for (const Copy& c : mainCopies) std::memcpy(record + c.record, host + c.host, c.bytes);
    for (int w = 0; w < 4; w++)
        for (const WheelCopy& c : wheelCopies)
            std::memcpy(record + c.recordBase + c.bytes * w, host + 380 + 100 * w + c.wheelOffset,
                        c.bytes);
    for (const Zeros& z : zeros) std::memset(record + z.record, 0, z.bytes);
}

void FillPattern(uint8_t* record) {
    for (size_t i = 0; i < recordBytes; i++) record[i] = static_cast<uint8_t>(i * 7 + 0x5b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* host = static_cast<uint8_t*>(std::calloc(hostTelemetryBytes, 1));
    std::memcpy(host, data, size < hostTelemetryBytes ? size : hostTelemetryBytes);

    TelemetryRecord* got = new TelemetryRecord;
    const uint8_t* gotBytes = reinterpret_cast<const uint8_t*>(got);
    uint8_t want[recordBytes];
    FillPattern(reinterpret_cast<uint8_t*>(got));
    FillPattern(want);
    CopyTelemetry(*got, host);
    Model(want, host);
    for (size_t i = 0; i < recordBytes; i++) {
        if (gotBytes[i] != want[i]) {
            std::fprintf(stderr, "record byte %zu: got %02x, want %02x\n", i, gotBytes[i],
                         want[i]);
            std::abort();
        }
    }
    delete got;
    std::free(host);
    return 0;
}
