#pragma once
// Host records with plausible values (a car on a lap, a field of cars), laid out at the byte
// offsets the simulator uses. Values are ordinary finite numbers, so the updates take their
// usual path and no conversion meets a NaN or an overflow.
#include <cstdint>

constexpr uint32_t hostTelemetrySize = 800;
constexpr uint32_t hostScoringSize = 512;
constexpr uint32_t vehicleEntrySize = 428;
constexpr int maxCars = 64;

struct HostScoring {
    uint8_t record[hostScoringSize];
    uint8_t entries[maxCars * vehicleEntrySize];
};

void MakeHostTelemetry(uint8_t (&telemetry)[hostTelemetrySize]);

// `cars` vehicle entries, the player at index 3; the record's entry address (byte 488) points
// at `entries`.
void MakeHostScoring(HostScoring& scoring, int cars);

// Host bytes the updates read: the fields that the telemetry update copies, and those that
// the scoring update reads for `cars` entries (every field of the player's entry, five of
// each other one).
constexpr uint32_t telemetryBytesRead = 103 + 4 * 51;
constexpr uint32_t ScoringBytesRead(int cars) { return 66 + 44 + (cars - 1) * 14; }
