#pragma once
#include <cstdint>

#include "telemetry_record.h"

// Copies the player's telemetry from the host telemetry record into the record's telemetry
// bytes and the source tag. The caller holds the record lock.
void CopyTelemetry(TelemetryRecord& record, const uint8_t* hostTelemetry);
