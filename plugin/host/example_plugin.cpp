#include "example_plugin.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "../record/host_read.h"
#include "../record/host_records.h"
#include "../record/scoring_update.h"
#include "../record/telemetry_update.h"
#include "../transport/error_log.h"
#include "../transport/transport.h"
#include "plugin_info.h"

namespace {
const uint8_t* VehicleEntriesOf(const uint8_t* hostScoring) {
    return HostValue<const uint8_t*>(hostScoring + HostScoring::vehicleEntries);
}
}  // namespace

ExampleInternalsPlugin* CreatePluginObject() {
    void* storage = std::malloc(sizeof(ExampleInternalsPlugin));
    if (storage == nullptr) return nullptr;
    std::memset(storage, 0, sizeof(ExampleInternalsPlugin));
    // Value-initialisation zero-initialises the members and sets only the dispatch pointer.
    return new (storage) ExampleInternalsPlugin();
}

void* ExampleInternalsPlugin::DeletingDestructor(uint32_t flags) {
    ReleaseTransport(state);
    if (flags & 1) std::free(this);
    return this;
}

void ExampleInternalsPlugin::Destroy() { Shutdown(); }

PluginObjectInfo* ExampleInternalsPlugin::GetInfo() { return &pluginInfo; }

void ExampleInternalsPlugin::Startup() {
    state.ready = ReadPreferences(state.preferences, pluginPreferences);
    state.logDirMade = false;
    if (!state.ready) LogError(pluginLog, state.logDirMade, "preferences.ini not found\n");
    StartTransport(state);
}

void ExampleInternalsPlugin::Shutdown() { StopTransport(state); }

// Without a lock there is nothing to guard and nothing will be sent, so an update before
// start-up, or after a lock that could not be created, leaves the record alone.
void ExampleInternalsPlugin::UpdateTelemetry(const void* hostTelemetry) {
    if (!state.lockCreated) return;
    EnterCriticalSection(&state.recordLock);
    CopyTelemetry(state.record, static_cast<const uint8_t*>(hostTelemetry));
    LeaveCriticalSection(&state.recordLock);
}

void ExampleInternalsPlugin::UpdateScoring(const void* hostScoring) {
    if (!state.lockCreated) return;
    const uint8_t* scoring = static_cast<const uint8_t*>(hostScoring);
    const uint8_t* vehicles = VehicleEntriesOf(scoring);
    EnterCriticalSection(&state.recordLock);
    CopyScoring(state.record, scoring, vehicles);
    LeaveCriticalSection(&state.recordLock);
}
