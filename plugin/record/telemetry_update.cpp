// The telemetry update: a straight copy of the player's car from the host telemetry record into
// the record's telemetry bytes. Runs on the host's thread with the record lock held by the
// caller; it allocates nothing and makes no call but memcpy, so the lock is held only briefly.
// Floats, the two integers and all bytes pass through bit for bit; every telemetry byte is
// rewritten on each call, the zero fields included.
#include "telemetry_update.h"

#include "host_read.h"
#include "host_records.h"

namespace {
void CopyWheel(TelemetryRecord& record, int w, const uint8_t* wheel) {
    ReadHost(record.suspensionDeflection[w], wheel + HostWheel::suspensionDeflection);
    ReadHost(record.rideHeight[w], wheel + HostWheel::rideHeight);
    ReadHost(record.brakeTemperature[w], wheel + HostWheel::brakeTemperature);
    ReadHost(record.wheelRotation[w], wheel + HostWheel::rotation);
    ReadHost(record.lateralForce[w], wheel + HostWheel::lateralForce);
    ReadHost(record.tyreLoad[w], wheel + HostWheel::tyreLoad);
    ReadHost(record.gripFraction[w], wheel + HostWheel::gripFraction);
    ReadHost(record.tyrePressure[w], wheel + HostWheel::pressure);
    ReadHost(record.tyreTemperatureLeft[w], wheel + HostWheel::temperatureLeft);
    ReadHost(record.tyreTemperatureCentre[w], wheel + HostWheel::temperatureCentre);
    ReadHost(record.tyreTemperatureRight[w], wheel + HostWheel::temperatureRight);
    ReadHost(record.surfaceType[w], wheel + HostWheel::surfaceType);
    ReadHost(record.tyreFlat[w], wheel + HostWheel::flat);
    ReadHost(record.wheelDetached[w], wheel + HostWheel::detached);
    ReadHost(record.tyreWear[w], wheel + HostWheel::wear);
    record.zeroWheels236[w] = 0.0f;
    record.zeroWheels268[w] = 0.0f;
    for (auto& zeroWheels : record.zeroWheels300) zeroWheels[w] = 0.0f;
    record.zeroWheels396[w] = 0.0f;
    record.zeroWheels520[w] = 0.0f;
}
}  // namespace

void CopyTelemetry(TelemetryRecord& record, const uint8_t* host) {
    record.sourceTag = pluginSourceTag;
    ReadHost(record.lapNumber, host + HostTelemetry::lapNumber);
    ReadHost(record.lapStartTime, host + HostTelemetry::lapStartTime);
    ReadHost(record.position, host + HostTelemetry::position);
    ReadHost(record.localVelocity, host + HostTelemetry::localVelocity);
    ReadHost(record.localAcceleration, host + HostTelemetry::localAcceleration);
    ReadHost(record.gear, host + HostTelemetry::gear);

    ReadHost(record.engineRpm, host + HostTelemetry::engineRpm);
    ReadHost(record.engineWaterTemperature, host + HostTelemetry::engineWaterTemperature);
    ReadHost(record.engineOilTemperature, host + HostTelemetry::engineOilTemperature);
    ReadHost(record.clutchRpm, host + HostTelemetry::clutchRpm);
    ReadHost(record.unfilteredThrottle, host + HostTelemetry::unfilteredThrottle);
    ReadHost(record.unfilteredBrake, host + HostTelemetry::unfilteredBrake);
    ReadHost(record.unfilteredSteering, host + HostTelemetry::unfilteredSteering);
    ReadHost(record.unfilteredClutch, host + HostTelemetry::unfilteredClutch);

    for (float& zero : record.zeroAfterLapLength) zero = 0.0f;
    ReadHost(record.fuel, host + HostTelemetry::fuel);
    ReadHost(record.engineMaxRpm, host + HostTelemetry::engineMaxRpm);
    ReadHost(record.scheduledStops, host + HostTelemetry::scheduledStops);
    ReadHost(record.overheating, host + HostTelemetry::overheating);
    ReadHost(record.detached, host + HostTelemetry::detached);
    record.zeroAfterDetached = 0;
    ReadHost(record.dentSeverity, host + HostTelemetry::dentSeverity);
    record.zeroAfterDents = 0.0f;

    const uint8_t* wheel = host + HostTelemetry::wheels;
    for (int w = 0; w < recordWheels; w++, wheel += HostTelemetry::wheelSize)
        CopyWheel(record, w, wheel);
}
