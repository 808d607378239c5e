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
#include "telemetry_model.h"

namespace {

constexpr size_t hostTelemetryBytes = 747;
constexpr size_t recordBytes = sizeof(TelemetryRecord);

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
    TelemetryModel::ApplyTelemetry(want, host);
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
