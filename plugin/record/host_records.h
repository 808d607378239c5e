#pragma once
// Byte offsets of the host's records, as far as the updates read them. The host (an MSVC-built
// simulator, little-endian, IEEE-754 floats) fixes these layouts; the plug-in never declares the
// host's structs, it reads each field with memcpy at its offset, so nothing here depends on
// alignment or on the rest of the host's layout.
#include <cstddef>

namespace HostTelemetry {
constexpr size_t lapNumber = 4;          // int32
constexpr size_t lapStartTime = 8;       // float, s
constexpr size_t position = 140;         // 3 floats, m
constexpr size_t localVelocity = 152;    // 3 floats, m/s
constexpr size_t localAcceleration = 164;  // 3 floats, m/s²
constexpr size_t gear = 236;             // int32
constexpr size_t engineRpm = 240;                // float, rpm
constexpr size_t engineWaterTemperature = 244;   // float, °C
constexpr size_t engineOilTemperature = 248;     // float, °C
constexpr size_t clutchRpm = 252;                // float, rpm
constexpr size_t unfilteredThrottle = 256;       // float, 0 to 1
constexpr size_t unfilteredBrake = 260;          // float, 0 to 1
constexpr size_t unfilteredSteering = 264;       // float, -1 to 1
constexpr size_t unfilteredClutch = 268;         // float, 0 to 1
constexpr size_t fuel = 276;             // float, litres
constexpr size_t engineMaxRpm = 280;     // float, rpm
constexpr size_t scheduledStops = 284;   // byte
constexpr size_t overheating = 285;      // byte
constexpr size_t detached = 286;         // byte
constexpr size_t dentSeverity = 287;     // 8 bytes
constexpr size_t wheels = 380;           // four wheel entries
constexpr size_t wheelSize = 100;
}  // namespace HostTelemetry

// Offsets inside one 100-byte wheel entry.
namespace HostWheel {
constexpr size_t rotation = 0;               // float, rad/s
constexpr size_t suspensionDeflection = 4;   // float, m
constexpr size_t rideHeight = 8;             // float, m
constexpr size_t tyreLoad = 12;              // float, N
constexpr size_t lateralForce = 16;          // float, N
constexpr size_t gripFraction = 20;          // float
constexpr size_t brakeTemperature = 24;      // float, °C
constexpr size_t pressure = 28;              // float, kPa
constexpr size_t temperatureLeft = 32;       // float, °C
constexpr size_t temperatureCentre = 36;     // float, °C
constexpr size_t temperatureRight = 40;      // float, °C
constexpr size_t wear = 44;                  // float, 0 to 1
constexpr size_t surfaceType = 64;           // byte
constexpr size_t flat = 65;                  // byte
constexpr size_t detached = 66;              // byte
}  // namespace HostWheel

namespace HostScoring {
constexpr size_t sessionNumber = 64;     // int32
constexpr size_t currentTime = 68;       // float, s
constexpr size_t endTime = 72;           // float, s
constexpr size_t lapLength = 80;         // float, m
constexpr size_t vehicleCount = 88;      // int32
constexpr size_t gamePhase = 92;         // byte
constexpr size_t yellowFlagState = 93;   // signed byte
constexpr size_t sectorFlags = 94;       // 3 signed bytes
constexpr size_t inRealtime = 99;        // byte
constexpr size_t darkCloud = 196;        // float, 0 to 1
constexpr size_t raining = 200;          // float, 0 to 1
constexpr size_t ambientTemperature = 204;  // float, °C
constexpr size_t trackTemperature = 208; // float, °C
constexpr size_t wind = 212;             // 3 floats
constexpr size_t onPathWetness = 224;    // float, 0 to 1
constexpr size_t offPathWetness = 228;   // float, 0 to 1
constexpr size_t vehicleEntries = 488;   // 32-bit address of the first vehicle entry
}  // namespace HostScoring

// Offsets inside one 428-byte vehicle entry.
namespace HostVehicle {
constexpr size_t entrySize = 428;
constexpr size_t sector = 98;            // signed byte: 1 first, 2 second, 0 third
constexpr size_t finishStatus = 99;      // signed byte
constexpr size_t lapDistance = 100;      // float, m
constexpr size_t bestSector1 = 112;      // float, s
constexpr size_t bestSector2 = 116;      // float, s, first sector included
constexpr size_t bestLapTime = 120;      // float, s
constexpr size_t lastSector1 = 124;      // float, s
constexpr size_t lastSector2 = 128;      // float, s
constexpr size_t lastLapTime = 132;      // float, s
constexpr size_t currentSector1 = 136;   // float, s
constexpr size_t currentSector2 = 140;   // float, s
constexpr size_t isPlayer = 148;         // byte
constexpr size_t place = 151;            // byte
constexpr size_t timeBehindNext = 184;   // float, s
}  // namespace HostVehicle
