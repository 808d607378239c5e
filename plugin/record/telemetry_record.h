#pragma once
// The datagram body: 1172 bytes that the dashboard app reads by offset. The datagram is these
// bytes as they stand, so this declaration is the wire format. All multi-byte values are
// little-endian, which is also the byte order of every machine the plug-in runs on (x86), so
// fields are stored natively and never swapped. Floats are IEEE-754 single precision, integers
// two's complement, booleans one byte (0 or 1, as the host gives them).
//
// Two writers share the record and never write the same byte: the telemetry update (marked
// [telemetry]) and the scoring update ([scoring]; [scoring, player] only from the vehicle entry
// carrying the host's player flag). Fields marked [zero] are written by neither and stay zero;
// [telemetry, 0.0] fields are rewritten as zero by every telemetry update.
//
// Wheel arrays [4] are front left, front right, rear left, rear right. Car arrays [64] are
// indexed by the host's vehicle entry index; cars at index 64 and above have no element.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "datagrams.h"

constexpr int recordWheels = 4;
constexpr int recordCars = 64;

struct TelemetryRecord {
    float sourceTag;              // [telemetry] 306.0 from the plug-in, 9999.0 from the link test
    float sessionTime;            // [scoring, player] s, current session time
    int32_t lapNumber;            // [telemetry]
    float lapStartTime;           // [telemetry] s, session time at which the lap started
    float position[3];            // [telemetry] m, world x, y, z
    float localVelocity[3];       // [telemetry] m/s, vehicle coordinates x, y, z
    float localAcceleration[3];   // [telemetry] m/s², vehicle coordinates x, y, z
    int8_t yellowFlagState;       // [scoring] full-course yellow, host code
    int8_t sectorFlag[3];         // [scoring] local yellow of each sector, host order
    float sessionEndTime;         // [scoring] s
    int8_t playerFinishStatus;    // [scoring, player] host code
    uint8_t zeroAfterFinishStatus[3];  // [zero]
    float cloudDarkness;          // [scoring] 0 to 1
    float rainSeverity;           // [scoring] 0 to 1
    float ambientTemperature;     // [scoring] °C
    float trackTemperature;       // [scoring] °C
    float wind[3];                // [scoring] host units, x, y, z
    float onPathWetness;          // [scoring] 0 to 1
    float offPathWetness;         // [scoring] 0 to 1
    int32_t gear;                 // [telemetry] -1 reverse, 0 neutral, 1 and up forward
    float engineRpm;              // [telemetry] rpm
    float engineWaterTemperature; // [telemetry] °C
    float engineOilTemperature;   // [telemetry] °C
    float clutchRpm;              // [telemetry] rpm
    float unfilteredThrottle;     // [telemetry] 0 to 1
    float unfilteredBrake;        // [telemetry] 0 to 1
    float unfilteredSteering;     // [telemetry] -1 (left) to 1 (right)
    float unfilteredClutch;       // [telemetry] 0 to 1
    uint8_t vehicleCount;         // [scoring] host's number of vehicle entries, low 8 bits
    uint8_t sessionNumber;        // [scoring] low 8 bits
    uint8_t gamePhase;            // [scoring] host code
    uint8_t inRealtime;           // [scoring] boolean: driving, not at the monitor
    float lapLength;              // [scoring] m, the track's lap length
    float zeroAfterLapLength[8];  // [telemetry, 0.0]
    float fuel;                   // [telemetry] litres
    float engineMaxRpm;           // [telemetry] rpm, engine speed limit
    uint8_t scheduledStops;       // [telemetry] number of scheduled pit stops
    uint8_t overheating;          // [telemetry] boolean: engine overheating
    uint8_t detached;             // [telemetry] boolean: a part other than a wheel came off
    uint8_t zeroAfterDetached;    // [telemetry, 0]
    uint8_t dentSeverity[8];      // [telemetry] eight places around the car, host order
    float zeroAfterDents;         // [telemetry, 0.0]
    int32_t playerSector;         // [scoring, player] 0 first, 1 second, 2 third
    float suspensionDeflection[recordWheels];  // [telemetry] m
    float rideHeight[recordWheels];            // [telemetry] m
    float zeroWheels236[recordWheels];         // [telemetry, 0.0]
    float brakeTemperature[recordWheels];      // [telemetry] °C
    float zeroWheels268[recordWheels];         // [telemetry, 0.0]
    float wheelRotation[recordWheels];         // [telemetry] rad/s
    float zeroWheels300[5][recordWheels];      // [telemetry, 0.0] five arrays, 300 to 379
    float lateralForce[recordWheels];          // [telemetry] N
    float zeroWheels396[recordWheels];         // [telemetry, 0.0]
    float tyreLoad[recordWheels];              // [telemetry] N
    float gripFraction[recordWheels];          // [telemetry] share of the patch sliding
    float tyrePressure[recordWheels];          // [telemetry] kPa
    float tyreTemperatureLeft[recordWheels];   // [telemetry] °C
    float tyreTemperatureCentre[recordWheels]; // [telemetry] °C
    float tyreTemperatureRight[recordWheels];  // [telemetry] °C
    uint8_t surfaceType[recordWheels];         // [telemetry] host code
    uint8_t tyreFlat[recordWheels];            // [telemetry] boolean
    uint8_t wheelDetached[recordWheels];       // [telemetry] boolean
    float zeroWheels520[recordWheels];         // [telemetry, 0.0]
    float playerBestSector1;      // [scoring, player] s
    float playerBestSector2;      // [scoring, player] s, first sector included
    float playerBestLapTime;      // [scoring, player] s
    float playerLastSector1;      // [scoring, player] s
    float playerLastSector2;      // [scoring, player] s, first sector included
    float playerLastLapTime;      // [scoring, player] s
    float playerCurrentSector1;   // [scoring, player] s, current lap
    float playerCurrentSector2;   // [scoring, player] s, current lap, first sector included
    float tyreWear[recordWheels];              // [telemetry] 0 to 1
    uint8_t place[recordCars];                 // [scoring] running order, from 1
    int16_t lapDistance[recordCars];           // [scoring] m, truncated, low 16 bits
    int16_t timeBehindNext[recordCars];        // [scoring] 0.01 s behind the car ahead, low 16 bits
    int32_t bestLapTime[recordCars];           // [scoring] 0.01 s, truncated, low 32 bits
    uint16_t playerIndex;         // [scoring, player] the player's vehicle entry index, low 16 bits
    uint8_t zeroTail[10];         // [zero]
};

static_assert(sizeof(TelemetryRecord) == recordLength, "the datagram record is 1172 bytes");
static_assert(offsetof(TelemetryRecord, sourceTag) == 0, "record layout");
static_assert(offsetof(TelemetryRecord, sessionTime) == 4, "record layout");
static_assert(offsetof(TelemetryRecord, lapNumber) == 8, "record layout");
static_assert(offsetof(TelemetryRecord, lapStartTime) == 12, "record layout");
static_assert(offsetof(TelemetryRecord, position) == 16, "record layout");
static_assert(offsetof(TelemetryRecord, localVelocity) == 28, "record layout");
static_assert(offsetof(TelemetryRecord, localAcceleration) == 40, "record layout");
static_assert(offsetof(TelemetryRecord, yellowFlagState) == 52, "record layout");
static_assert(offsetof(TelemetryRecord, sectorFlag) == 53, "record layout");
static_assert(offsetof(TelemetryRecord, sessionEndTime) == 56, "record layout");
static_assert(offsetof(TelemetryRecord, playerFinishStatus) == 60, "record layout");
static_assert(offsetof(TelemetryRecord, zeroAfterFinishStatus) == 61, "record layout");
static_assert(offsetof(TelemetryRecord, cloudDarkness) == 64, "record layout");
static_assert(offsetof(TelemetryRecord, rainSeverity) == 68, "record layout");
static_assert(offsetof(TelemetryRecord, ambientTemperature) == 72, "record layout");
static_assert(offsetof(TelemetryRecord, trackTemperature) == 76, "record layout");
static_assert(offsetof(TelemetryRecord, wind) == 80, "record layout");
static_assert(offsetof(TelemetryRecord, onPathWetness) == 92, "record layout");
static_assert(offsetof(TelemetryRecord, offPathWetness) == 96, "record layout");
static_assert(offsetof(TelemetryRecord, gear) == 100, "record layout");
static_assert(offsetof(TelemetryRecord, engineRpm) == 104, "record layout");
static_assert(offsetof(TelemetryRecord, engineWaterTemperature) == 108, "record layout");
static_assert(offsetof(TelemetryRecord, engineOilTemperature) == 112, "record layout");
static_assert(offsetof(TelemetryRecord, clutchRpm) == 116, "record layout");
static_assert(offsetof(TelemetryRecord, unfilteredThrottle) == 120, "record layout");
static_assert(offsetof(TelemetryRecord, unfilteredBrake) == 124, "record layout");
static_assert(offsetof(TelemetryRecord, unfilteredSteering) == 128, "record layout");
static_assert(offsetof(TelemetryRecord, unfilteredClutch) == 132, "record layout");
static_assert(offsetof(TelemetryRecord, vehicleCount) == 136, "record layout");
static_assert(offsetof(TelemetryRecord, sessionNumber) == 137, "record layout");
static_assert(offsetof(TelemetryRecord, gamePhase) == 138, "record layout");
static_assert(offsetof(TelemetryRecord, inRealtime) == 139, "record layout");
static_assert(offsetof(TelemetryRecord, lapLength) == 140, "record layout");
static_assert(offsetof(TelemetryRecord, zeroAfterLapLength) == 144, "record layout");
static_assert(offsetof(TelemetryRecord, fuel) == 176, "record layout");
static_assert(offsetof(TelemetryRecord, engineMaxRpm) == 180, "record layout");
static_assert(offsetof(TelemetryRecord, scheduledStops) == 184, "record layout");
static_assert(offsetof(TelemetryRecord, overheating) == 185, "record layout");
static_assert(offsetof(TelemetryRecord, detached) == 186, "record layout");
static_assert(offsetof(TelemetryRecord, zeroAfterDetached) == 187, "record layout");
static_assert(offsetof(TelemetryRecord, dentSeverity) == 188, "record layout");
static_assert(offsetof(TelemetryRecord, zeroAfterDents) == 196, "record layout");
static_assert(offsetof(TelemetryRecord, playerSector) == 200, "record layout");
static_assert(offsetof(TelemetryRecord, suspensionDeflection) == 204, "record layout");
static_assert(offsetof(TelemetryRecord, rideHeight) == 220, "record layout");
static_assert(offsetof(TelemetryRecord, zeroWheels236) == 236, "record layout");
static_assert(offsetof(TelemetryRecord, brakeTemperature) == 252, "record layout");
static_assert(offsetof(TelemetryRecord, zeroWheels268) == 268, "record layout");
static_assert(offsetof(TelemetryRecord, wheelRotation) == 284, "record layout");
static_assert(offsetof(TelemetryRecord, zeroWheels300) == 300, "record layout");
static_assert(offsetof(TelemetryRecord, lateralForce) == 380, "record layout");
static_assert(offsetof(TelemetryRecord, zeroWheels396) == 396, "record layout");
static_assert(offsetof(TelemetryRecord, tyreLoad) == 412, "record layout");
static_assert(offsetof(TelemetryRecord, gripFraction) == 428, "record layout");
static_assert(offsetof(TelemetryRecord, tyrePressure) == 444, "record layout");
static_assert(offsetof(TelemetryRecord, tyreTemperatureLeft) == 460, "record layout");
static_assert(offsetof(TelemetryRecord, tyreTemperatureCentre) == 476, "record layout");
static_assert(offsetof(TelemetryRecord, tyreTemperatureRight) == 492, "record layout");
static_assert(offsetof(TelemetryRecord, surfaceType) == 508, "record layout");
static_assert(offsetof(TelemetryRecord, tyreFlat) == 512, "record layout");
static_assert(offsetof(TelemetryRecord, wheelDetached) == 516, "record layout");
static_assert(offsetof(TelemetryRecord, zeroWheels520) == 520, "record layout");
static_assert(offsetof(TelemetryRecord, playerBestSector1) == 536, "record layout");
static_assert(offsetof(TelemetryRecord, playerBestSector2) == 540, "record layout");
static_assert(offsetof(TelemetryRecord, playerBestLapTime) == 544, "record layout");
static_assert(offsetof(TelemetryRecord, playerLastSector1) == 548, "record layout");
static_assert(offsetof(TelemetryRecord, playerLastSector2) == 552, "record layout");
static_assert(offsetof(TelemetryRecord, playerLastLapTime) == 556, "record layout");
static_assert(offsetof(TelemetryRecord, playerCurrentSector1) == 560, "record layout");
static_assert(offsetof(TelemetryRecord, playerCurrentSector2) == 564, "record layout");
static_assert(offsetof(TelemetryRecord, tyreWear) == 568, "record layout");
static_assert(offsetof(TelemetryRecord, place) == 584, "record layout");
static_assert(offsetof(TelemetryRecord, lapDistance) == 648, "record layout");
static_assert(offsetof(TelemetryRecord, timeBehindNext) == 776, "record layout");
static_assert(offsetof(TelemetryRecord, bestLapTime) == 904, "record layout");
static_assert(offsetof(TelemetryRecord, playerIndex) == 1160, "record layout");
static_assert(offsetof(TelemetryRecord, zeroTail) == 1162, "record layout");
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "floats are IEEE-754 single precision");
