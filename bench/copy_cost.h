#pragma once
// What one telemetry or scoring update costs, against the physical limit of a plain copy of
// as many bytes as the update must touch.
#include <cstdint>

#include "host/interface.h"

struct CopyCost {
    const char* name;
    uint32_t bytesRead;     // host bytes the update reads
    uint32_t bytesWritten;  // record bytes the update writes (counted, not assumed)
    uint32_t copyBytes;     // the larger of the two: what a plain copy must move to match
    double memcpyNs;        // the runtime's memcpy of copyBytes
    double movsNs;          // an inline rep movsb of copyBytes
    double plainCopyNs;     // the faster of the two: the plain copy the ratios compare with
    double copyNs;          // the record code alone, called in-process
    double slotNs;          // the DLL's slot: dispatch, record lock, copy
};

// One enter and leave of a free critical section with the record lock's spin count: the part
// of every update that the lock costs.
double LockPairNs(double cyclesPerNs);

// `object` is a started plug-in object of the real library whose sender sends nothing.
// Fills three rows: telemetry, scoring with 20 cars, scoring with 64 cars.
void MeasureCopyCosts(InternalsPluginV3* object, double cyclesPerNs, CopyCost (&rows)[3]);
