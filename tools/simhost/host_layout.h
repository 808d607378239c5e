#pragma once
// The simulator's records as the simulated host lays them out: byte offsets from the start of
// each record, little-endian, floats IEEE-754 single precision. The host writes every field with
// memcpy at its offset, so nothing here depends on this compiler's struct layout, and the
// plug-in's own reading of the records is checked against an independent description.
#include <cstddef>

namespace host_telemetry {
constexpr size_t lapNumber = 4;          // int32
constexpr size_t lapStartTime = 8;       // float, s
constexpr size_t position = 140;         // 3 floats, m
constexpr size_t localVelocity = 152;    // 3 floats, m/s, vehicle coordinates
constexpr size_t localAcceleration = 164;  // 3 floats, m/s²
constexpr size_t gear = 236;             // int32
constexpr size_t engineRpm = 240;        // float
constexpr size_t waterTemperature = 244; // float, °C
constexpr size_t oilTemperature = 248;   // float, °C
constexpr size_t clutchRpm = 252;        // float
constexpr size_t throttle = 256;         // float, 0 to 1, unfiltered
constexpr size_t brake = 260;            // float, 0 to 1, unfiltered
constexpr size_t steering = 264;         // float, -1 to 1, unfiltered
constexpr size_t clutch = 268;           // float, 0 to 1, unfiltered
constexpr size_t fuel = 276;             // float, litres
constexpr size_t engineMaxRpm = 280;     // float
constexpr size_t scheduledStops = 284;   // uint8
constexpr size_t overheating = 285;      // bool8
constexpr size_t detached = 286;         // bool8
constexpr size_t dentSeverity = 287;     // 8 bytes
constexpr size_t wheels = 380;           // four wheel entries: FL, FR, RL, RR
constexpr size_t wheelSize = 100;
constexpr size_t size = wheels + 4 * wheelSize;
}  // namespace host_telemetry

namespace host_wheel {
constexpr size_t rotation = 0;              // float, rad/s
constexpr size_t suspensionDeflection = 4;  // float, m
constexpr size_t rideHeight = 8;            // float, m
constexpr size_t tyreLoad = 12;             // float, N
constexpr size_t lateralForce = 16;         // float, N
constexpr size_t gripFraction = 20;         // float, share of the patch sliding
constexpr size_t brakeTemperature = 24;     // float, °C
constexpr size_t pressure = 28;             // float, kPa
constexpr size_t temperature = 32;          // 3 floats: left, centre, right, °C
constexpr size_t wear = 44;                 // float, 0 to 1
constexpr size_t surfaceType = 64;          // uint8
constexpr size_t flat = 65;                 // bool8
constexpr size_t detached = 66;             // bool8
}  // namespace host_wheel

namespace host_scoring {
constexpr size_t sessionNumber = 64;     // int32
constexpr size_t currentTime = 68;       // float, s
constexpr size_t endTime = 72;           // float, s
constexpr size_t lapLength = 80;         // float, m
constexpr size_t vehicleCount = 88;      // int32
constexpr size_t gamePhase = 92;         // uint8
constexpr size_t yellowFlagState = 93;   // int8
constexpr size_t sectorFlags = 94;       // 3 × int8: sectors 1, 2, 3; 1 a local yellow
constexpr size_t inRealtime = 99;        // bool8
constexpr size_t cloudDarkness = 196;    // float, 0 to 1
constexpr size_t rainSeverity = 200;     // float, 0 to 1
constexpr size_t ambientTemperature = 204;  // float, °C
constexpr size_t trackTemperature = 208;    // float, °C
constexpr size_t wind = 212;             // 3 floats
constexpr size_t onPathWetness = 224;    // float, 0 to 1
constexpr size_t offPathWetness = 228;   // float, 0 to 1
constexpr size_t vehicles = 488;         // address of the first vehicle entry (a pointer)
constexpr size_t size = 512;
}  // namespace host_scoring

namespace host_vehicle {
constexpr size_t sector = 98;            // int8: 1 first, 2 second, 0 third
constexpr size_t finishStatus = 99;      // int8
constexpr size_t lapDistance = 100;      // float, m
constexpr size_t bestSector1 = 112;      // float, s
constexpr size_t bestSector2 = 116;      // float, s, first sector included
constexpr size_t bestLapTime = 120;      // float, s
constexpr size_t lastSector1 = 124;      // float, s
constexpr size_t lastSector2 = 128;      // float, s, first sector included
constexpr size_t lastLapTime = 132;      // float, s
constexpr size_t currentSector1 = 136;   // float, s
constexpr size_t currentSector2 = 140;   // float, s, first sector included
constexpr size_t isPlayer = 148;         // bool8
constexpr size_t place = 151;            // uint8, from 1
constexpr size_t timeBehindNext = 184;   // float, s
constexpr size_t size = 428;
}  // namespace host_vehicle
