#pragma once
// What the telemetry update must make of a host telemetry record, for the checks that hold the
// update against it: the fuzz target, the unit test and, reading these three tables from this
// very file, the whole-program tests' Python model (tests/e2e/record_model.py). Written from
// the host's layout and the record's, never from the update's code or the record declaration,
// so that a swapped offset in either shows as a byte difference at a named offset.
//
// Keep each table's rows as `{a, b, c},` inside its braces: the Python model reads them so.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TelemetryModel {

// (record offset, host offset, length): runs of consecutive fields copied unchanged. Lap
// number and start; position, velocity and acceleration; gear and the eight engine and input
// floats; fuel, rev limit, pit stops, overheating and detached; the eight dent bytes.
struct Span {
    size_t record, host, length;
};
constexpr Span spans[] = {
    {8, 4, 4}, {12, 8, 4}, {16, 140, 36}, {100, 236, 36}, {176, 276, 11}, {188, 287, 8},
};

// (record offset, length): ranges every telemetry update sets to zero.
struct Zeros {
    size_t record, length;
};
constexpr Zeros zeros[] = {
    {144, 32}, {187, 1}, {196, 4}, {236, 16}, {268, 16}, {300, 80}, {396, 16}, {520, 16},
};

// (wheel entry offset, record base, element width): one field of each of the four 100-byte
// wheel entries from host offset 380, front left first, into the record's wheel array.
struct WheelField {
    size_t wheelOffset, recordBase, width;
};
constexpr WheelField wheelFields[] = {
    {4, 204, 4},  {8, 220, 4},  {24, 252, 4}, {0, 284, 4},  {16, 380, 4},
    {12, 412, 4}, {20, 428, 4}, {28, 444, 4}, {32, 460, 4}, {36, 476, 4},
    {40, 492, 4}, {64, 508, 1}, {65, 512, 1}, {66, 516, 1}, {44, 568, 4},
};
constexpr size_t hostWheels = 380, hostWheelSize = 100;

// The record (1172 bytes) after a telemetry update from `host`: the source tag 306.0 (bytes
// 00 00 99 43), the copies and the zeros; every other byte as it was.
inline void ApplyTelemetry(uint8_t* record, const uint8_t* host) {
    const uint8_t tag[4] = {0x00, 0x00, 0x99, 0x43};
    std::memcpy(record, tag, sizeof tag);
    for (const Span& s : spans) std::memcpy(record + s.record, host + s.host, s.length);
    for (const Zeros& z : zeros) std::memset(record + z.record, 0, z.length);
    for (size_t w = 0; w < 4; w++)
        for (const WheelField& f : wheelFields)
            std::memcpy(record + f.recordBase + f.width * w,
                        host + hostWheels + hostWheelSize * w + f.wheelOffset, f.width);
}

}  // namespace TelemetryModel
