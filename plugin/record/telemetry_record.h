#pragma once
// Placeholder until the record's field declaration lands: the size is what the rest relies on.
#include <cstdint>

struct TelemetryRecord {
    uint8_t bytes[1172];
};
static_assert(sizeof(TelemetryRecord) == 1172, "the datagram record is 1172 bytes");
