#pragma once
#include <cstdint>

#include "telemetry_record.h"

// Copies the session, flag, weather, per-car and player fields from the host scoring record
// and its vehicle entries (428 bytes each) into the record. The caller holds the record lock.
void CopyScoring(TelemetryRecord& record, const uint8_t* hostScoring,
                 const uint8_t* vehicleEntries);
