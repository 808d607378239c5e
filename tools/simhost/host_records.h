#pragma once
// The session written into the two host records that the plug-in's updates read, each field at
// its host offset (host_layout.h). The buffers belong to the host; the plug-in reads them only
// during the update call.
#include <cstdint>
#include <vector>

#include "host_layout.h"
#include "session.h"

struct HostRecords {
    uint8_t telemetry[host_telemetry::size];
    uint8_t scoring[host_scoring::size];
    std::vector<uint8_t> vehicles;  // one 428-byte entry per car
};

void WriteHostTelemetry(const Session& session, uint8_t* telemetry);

// Fills the scoring record and the vehicle entries, and points the record at the entries.
void WriteHostScoring(const Session& session, HostRecords& records);

// Points the scoring record at its own vehicle entries again: after a copy of the records,
// which holds the entries at another address.
void PointAtVehicles(HostRecords& records);
