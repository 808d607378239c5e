// The scoring update: session, flag and weather state, four values per car for the first 64
// vehicle entries, and the player's own timing from the entry that carries the player flag.
// Runs on the host's thread with the record lock held by the caller; no allocation, no call but
// memcpy. Lap distance, time behind and best lap are the only converted values: truncated toward
// zero, and stored as 0 when the host gives a NaN or a value out of the intermediate integer's
// range. They are worked out from the floats' bits with integer arithmetic, and every other
// field is copied as bytes, so the update uses no floating-point instruction at all: its results
// and the caller's x87 state are the same whatever that state is (float_truncation.h).
#include "scoring_update.h"

#include "float_truncation.h"
#include "host_read.h"
#include "host_records.h"

namespace {
int16_t Low16(int64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// The host numbers the sectors 1, 2, 0; the record 0, 1, 2. The arithmetic is done in 8 bits,
// so any other host value moves down by one with 8-bit wrap-around (-1 becomes -2).
int32_t RecordSector(int8_t hostSector) {
    int8_t sector = hostSector == 0 ? 2 : static_cast<int8_t>(hostSector - 1);
    return sector;
}

void CopyPlayer(TelemetryRecord& record, const uint8_t* scoring, const uint8_t* entry,
                int32_t index) {
    record.playerSector = RecordSector(HostValue<int8_t>(entry + HostVehicle::sector));
    ReadHost(record.playerBestSector1, entry + HostVehicle::bestSector1);
    ReadHost(record.playerBestSector2, entry + HostVehicle::bestSector2);
    ReadHost(record.playerBestLapTime, entry + HostVehicle::bestLapTime);
    ReadHost(record.playerLastSector1, entry + HostVehicle::lastSector1);
    ReadHost(record.playerLastSector2, entry + HostVehicle::lastSector2);
    ReadHost(record.playerLastLapTime, entry + HostVehicle::lastLapTime);
    ReadHost(record.playerCurrentSector1, entry + HostVehicle::currentSector1);
    ReadHost(record.playerCurrentSector2, entry + HostVehicle::currentSector2);
    record.playerIndex = static_cast<uint16_t>(index);
    ReadHost(record.sessionTime, scoring + HostScoring::currentTime);
    ReadHost(record.playerFinishStatus, entry + HostVehicle::finishStatus);
}

void CopyCar(TelemetryRecord& record, const uint8_t* entry, int32_t i) {
    ReadHost(record.place[i], entry + HostVehicle::place);
    const uint32_t lapDistance = HostFloatBits(entry + HostVehicle::lapDistance);
    record.lapDistance[i] = Low16(TruncateScaledFloat(lapDistance, 1, 32));  // whole metres
    const uint32_t timeBehind = HostFloatBits(entry + HostVehicle::timeBehindNext);
    record.timeBehindNext[i] = Low16(TruncateScaledFloat(timeBehind, 100, 32));  // 0.01 s
    const uint32_t bestLap = HostFloatBits(entry + HostVehicle::bestLapTime);
    record.bestLapTime[i] = Low32(TruncateScaledFloat(bestLap, 100, 64));  // 0.01 s
}
}  // namespace

void CopyScoring(TelemetryRecord& record, const uint8_t* scoring, const uint8_t* vehicleEntries) {
    const int32_t count = HostValue<int32_t>(scoring + HostScoring::vehicleCount);
    for (int32_t i = 0; i < count; i++) {
        const uint8_t* entry = vehicleEntries + HostVehicle::entrySize * static_cast<size_t>(i);
        if (HostValue<uint8_t>(entry + HostVehicle::isPlayer) != 0)
            CopyPlayer(record, scoring, entry, i);
        if (i < recordCars) CopyCar(record, entry, i);
    }

    record.vehicleCount = static_cast<uint8_t>(count);
    record.sessionNumber =
        static_cast<uint8_t>(HostValue<int32_t>(scoring + HostScoring::sessionNumber));
    ReadHost(record.gamePhase, scoring + HostScoring::gamePhase);
    ReadHost(record.inRealtime, scoring + HostScoring::inRealtime);
    ReadHost(record.lapLength, scoring + HostScoring::lapLength);
    ReadHost(record.yellowFlagState, scoring + HostScoring::yellowFlagState);
    ReadHost(record.sectorFlag, scoring + HostScoring::sectorFlags);
    ReadHost(record.sessionEndTime, scoring + HostScoring::endTime);
    ReadHost(record.cloudDarkness, scoring + HostScoring::darkCloud);
    ReadHost(record.rainSeverity, scoring + HostScoring::raining);
    ReadHost(record.ambientTemperature, scoring + HostScoring::ambientTemperature);
    ReadHost(record.trackTemperature, scoring + HostScoring::trackTemperature);
    ReadHost(record.wind, scoring + HostScoring::wind);
    ReadHost(record.onPathWetness, scoring + HostScoring::onPathWetness);
    ReadHost(record.offPathWetness, scoring + HostScoring::offPathWetness);
}
