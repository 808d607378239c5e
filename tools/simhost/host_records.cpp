/*
 * Turns the session's state into the byte records that the simulator's host would show.
 * WriteHostTelemetry fills the player's record, while WriteHostScoring fills the session's record
 * and an array with one entry per car. Both clear their memory first and then put each value at
 * its offset, so bytes that no field covers read as zero. The scoring record refers to the array
 * by address, which PointAtVehicles stores and which holds only as long as the array stays where
 * it is.
 */
#include "host_records.h"

#include <cmath>
#include <cstring>

namespace {

// Narrows to the record's 4-byte float. memcpy works at any alignment and copies the bytes in the
// machine's own order, so the records are little-endian only on a little-endian machine.
void PutFloat(uint8_t* record, size_t offset, double value) {
    float f = static_cast<float>(value);
    std::memcpy(record + offset, &f, sizeof f);
}

void PutInt32(uint8_t* record, size_t offset, int32_t value) {
    std::memcpy(record + offset, &value, sizeof value);
}

// Keeps the low 8 bits: -1 becomes 255, which a reader of an int8 field sees as -1 again, and true
// becomes 1.
void PutByte(uint8_t* record, size_t offset, int value) {
    record[offset] = static_cast<uint8_t>(value);
}

// `entry` is the start of this wheel's own entry, not of the telemetry record, and must already be
// cleared, as only the named fields are written.
void WriteWheel(const Wheel& wheel, uint8_t* entry) {
    using namespace host_wheel;
    PutFloat(entry, rotation, wheel.rotation);
    PutFloat(entry, suspensionDeflection, wheel.suspensionDeflection);
    PutFloat(entry, rideHeight, wheel.rideHeight);
    PutFloat(entry, tyreLoad, wheel.load);
    PutFloat(entry, lateralForce, wheel.lateralForce);
    PutFloat(entry, gripFraction, wheel.gripFraction);
    PutFloat(entry, brakeTemperature, wheel.brakeTemperature);
    PutFloat(entry, pressure, wheel.pressure);
    // Three floats side by side, at bytes 32, 36 and 40 of the entry.
    for (int zone = 0; zone < 3; ++zone) PutFloat(entry, temperature + 4 * zone, wheel.temperature[zone]);
    PutFloat(entry, wear, wheel.wear);
    PutByte(entry, surfaceType, 0);  // dry tarmac
    PutByte(entry, flat, 0);
    PutByte(entry, detached, 0);
}

void WriteVehicle(const Session& session, int index, uint8_t* entry) {
    using namespace host_vehicle;
    const Car& car = session.field.cars[index];
    const LapTiming& t = car.timing;
    // The sector and the distance come from this one value, so they cannot disagree within an
    // entry.
    double lapDistance = LapDistance(car, session.track);
    PutByte(entry, sector, HostSector(session.track, lapDistance));
    PutByte(entry, finishStatus, 0);
    // The local variable hides the offset of the same name, so the offset needs its namespace.
    PutFloat(entry, host_vehicle::lapDistance, lapDistance);
    // Times not set yet go out as they are, as -1.0, not as the zero of the cleared entry.
    PutFloat(entry, bestSector1, t.bestSector1);
    PutFloat(entry, bestSector2, t.bestSector2);
    PutFloat(entry, host_vehicle::bestLapTime, t.bestLapTime);
    PutFloat(entry, lastSector1, t.lastSector1);
    PutFloat(entry, lastSector2, t.lastSector2);
    PutFloat(entry, lastLapTime, t.lastLapTime);
    PutFloat(entry, currentSector1, t.currentSector1);
    PutFloat(entry, currentSector2, t.currentSector2);
    PutByte(entry, isPlayer, index == session.field.playerIndex);
    PutByte(entry, place, car.place);
    PutFloat(entry, timeBehindNext, car.timeBehindNext);
}

}  // namespace

void WriteHostTelemetry(const Session& session, uint8_t* record) {
    using namespace host_telemetry;
    const Player& p = session.player;
    const Car& car = PlayerCar(session);
    TrackPoint here = TrackAt(session.track, car.covered);

    // `size` is 380 + 4 * 100 = 780 bytes here, and `record` must have room for them all. Clearing
    // has to come before the fields.
    std::memset(record, 0, size);
    PutInt32(record, lapNumber, car.timing.lapNumber);
    PutFloat(record, lapStartTime, car.timing.lapStartTime);
    PutFloat(record, position + 0, here.x);
    PutFloat(record, position + 4, TrackElevation(session.track, car.covered));
    PutFloat(record, position + 8, here.z);
    // Vehicle coordinates: x to the left, y up, z to the rear, so driving forward is -z.
    // The speed along the line the car drives, which need not be the lap's length (--line-excess).
    double speed = PlayerLineSpeed(session);
    // A small sideways speed that grows with speed and steering: at 50 m/s and steering 0.2 it is
    // 0.15 m/s.
    PutFloat(record, localVelocity + 0, 0.015 * speed * p.steering);
    PutFloat(record, localVelocity + 4, 0);
    PutFloat(record, localVelocity + 8, -speed);
    PutFloat(record, localAcceleration + 0, p.lateralAcceleration);
    PutFloat(record, localAcceleration + 4, 0);
    // Negated like the velocity, so braking shows as a positive value.
    PutFloat(record, localAcceleration + 8, -p.forwardAcceleration);
    PutInt32(record, gear, p.gear);
    PutFloat(record, engineRpm, p.engineRpm);
    PutFloat(record, waterTemperature, p.waterTemperature);
    PutFloat(record, oilTemperature, p.oilTemperature);
    PutFloat(record, clutchRpm, p.clutchRpm);
    PutFloat(record, throttle, p.throttle);
    PutFloat(record, brake, p.brake);
    PutFloat(record, steering, p.steering);
    PutFloat(record, clutch, p.clutch);
    PutFloat(record, fuel, p.fuel);
    PutFloat(record, host_telemetry::engineMaxRpm, p.engineMaxRpm);
    PutByte(record, scheduledStops, PitStopsLeft(session.pit));
    PutByte(record, overheating, p.overheating);
    PutByte(record, detached, 0);
    std::memset(record + dentSeverity, 0, 8);
    // The player's wheels must be in the record's order, FL, FR, RL, RR. Wheel 2 starts at 380 + 2
    // * 100 = 580.
    for (int w = 0; w < 4; ++w) WriteWheel(p.wheels[w], record + wheels + w * wheelSize);
}

void WriteHostScoring(const Session& session, HostRecords& records) {
    using namespace host_scoring;
    uint8_t* record = records.scoring;
    int count = static_cast<int>(session.field.cars.size());
    // Sizes the array for the current number of cars and zeroes it, 8560 bytes for 20 cars. This
    // may move the storage, so an address taken earlier no longer counts.
    records.vehicles.assign(static_cast<size_t>(count) * host_vehicle::size, 0);

    std::memset(record, 0, size);
    PutInt32(record, sessionNumber, session.sessionNumber);
    PutFloat(record, currentTime, session.time);
    PutFloat(record, endTime, session.endTime);
    PutFloat(record, lapLength, session.track.length);
    PutInt32(record, vehicleCount, count);
    PutByte(record, gamePhase, GamePhase(session));
    PutByte(record, yellowFlagState, YellowFlagState(session));
    for (int sector = 1; sector <= 3; ++sector)
        PutByte(record, sectorFlags + sector - 1, SectorFlag(session, sector));
    PutByte(record, inRealtime, 1);
    const Weather& w = session.weather;
    PutFloat(record, cloudDarkness, w.cloudDarkness);
    PutFloat(record, rainSeverity, w.rainSeverity);
    PutFloat(record, ambientTemperature, w.ambientTemperature);
    PutFloat(record, trackTemperature, w.trackTemperature);
    for (int axis = 0; axis < 3; ++axis) PutFloat(record, wind + 4 * axis, w.wind[axis]);
    PutFloat(record, onPathWetness, w.onPathWetness);
    PutFloat(record, offPathWetness, w.offPathWetness);
    // Has to follow both the assign, which may move the array, and the memset, which would wipe
    // the address. The entries can be filled afterwards because nothing below resizes the array.
    PointAtVehicles(records);

    for (int i = 0; i < count; ++i)
        WriteVehicle(session, i, records.vehicles.data() + i * host_vehicle::size);
}

// Call this again whenever `vehicles` gets other storage, for example in a copy of the records,
// whose scoring bytes would still hold the address of the first one's array. With no cars the
// address may be null; the vehicle count of 0 tells a reader not to follow it.
void PointAtVehicles(HostRecords& records) {
    // The entries' address, one pointer of this process: 4 bytes in the 32-bit simulator.
    const uint8_t* address = records.vehicles.data();
    std::memcpy(records.scoring + host_scoring::vehicles, &address, sizeof address);
}
