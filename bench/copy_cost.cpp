#include "copy_cost.h"

#include <algorithm>
#include <cstring>

#include <windows.h>

#include "cycle_clock.h"
#include "host_records.h"
#include "record/scoring_update.h"
#include "record/telemetry_update.h"

namespace {
const int batches = 401;

// The fastest batch's cycles per call: the cost of the work itself, on a machine where other
// programs take turns on the core and its caches. Every column is measured the same way, so
// the ratios compare like with like.
template <typename Work>
double NsPerCall(Work work, int perBatch, double cyclesPerNs) {
    for (int i = 0; i < 20 * perBatch; i++) work();
    double fastest = 1e300;
    for (int b = 0; b < batches; b++) {
        uint64_t start = ReadCycles();
        for (int i = 0; i < perBatch; i++) work();
        fastest = std::min(fastest, static_cast<double>(ReadCycles() - start) / perBatch);
    }
    return fastest / cyclesPerNs;
}

// A byte is written when its value after the update depends not on what it held before.
template <typename Update>
uint32_t CountWritten(Update update) {
    TelemetryRecord a, b;
    std::memset(&a, 0x5a, sizeof a);
    std::memset(&b, 0xa5, sizeof b);
    update(a);
    update(b);
    uint8_t after[2][sizeof(TelemetryRecord)];
    std::memcpy(after[0], &a, sizeof a);
    std::memcpy(after[1], &b, sizeof b);
    uint32_t written = 0;
    for (size_t i = 0; i < sizeof a; i++) written += after[0][i] != 0x5a || after[1][i] != 0xa5;
    return written;
}

alignas(64) uint8_t copySource[4096];
alignas(64) uint8_t copyTarget[4096];
volatile uint32_t copyLength;

void RuntimeCopy() {
    std::memcpy(copyTarget, copySource, copyLength);
    asm volatile("" ::: "memory");
}

void MovsCopy() {
    void* to = copyTarget;
    const void* from = copySource;
    uint32_t n = copyLength;
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
}

void MeasurePlainCopy(CopyCost& row, int perBatch, double cyclesPerNs) {
    copyLength = row.copyBytes;
    row.memcpyNs = NsPerCall(RuntimeCopy, perBatch, cyclesPerNs);
    row.movsNs = NsPerCall(MovsCopy, perBatch, cyclesPerNs);
    row.plainCopyNs = std::min(row.memcpyNs, row.movsNs);
}

alignas(64) uint8_t telemetry[hostTelemetrySize];
alignas(64) HostScoring scoring;
alignas(64) TelemetryRecord record;

const uint8_t* Entries() { return scoring.entries; }

void MeasureTelemetry(InternalsPluginV3* object, double cyclesPerNs, CopyCost& row) {
    const int perBatch = 500;
    MakeHostTelemetry(telemetry);
    row.name = "telemetry";
    row.bytesRead = telemetryBytesRead;
    row.bytesWritten = CountWritten([](TelemetryRecord& r) { CopyTelemetry(r, telemetry); });
    row.copyBytes = std::max(row.bytesRead, row.bytesWritten);
    MeasurePlainCopy(row, perBatch, cyclesPerNs);
    row.copyNs = NsPerCall([] { CopyTelemetry(record, telemetry); }, perBatch, cyclesPerNs);
    row.slotNs = NsPerCall([object] { object->UpdateTelemetry(telemetry); }, perBatch,
                           cyclesPerNs);
}

void MeasureScoring(InternalsPluginV3* object, double cyclesPerNs, int cars, const char* name,
                    CopyCost& row) {
    const int perBatch = cars > 20 ? 100 : 300;
    MakeHostScoring(scoring, cars);
    row.name = name;
    row.bytesRead = ScoringBytesRead(cars);
    row.bytesWritten = CountWritten(
        [](TelemetryRecord& r) { CopyScoring(r, scoring.record, Entries()); });
    row.copyBytes = std::max(row.bytesRead, row.bytesWritten);
    MeasurePlainCopy(row, perBatch, cyclesPerNs);
    row.copyNs = NsPerCall([] { CopyScoring(record, scoring.record, Entries()); }, perBatch,
                           cyclesPerNs);
    row.slotNs = NsPerCall([object] { object->UpdateScoring(scoring.record); }, perBatch,
                           cyclesPerNs);
}
CRITICAL_SECTION lock;

void LockPair() {
    EnterCriticalSection(&lock);
    LeaveCriticalSection(&lock);
}
}  // namespace

double LockPairNs(double cyclesPerNs) {
    InitializeCriticalSectionAndSpinCount(&lock, 1024);
    const double ns = NsPerCall(LockPair, 500, cyclesPerNs);
    DeleteCriticalSection(&lock);
    return ns;
}

void MeasureCopyCosts(InternalsPluginV3* object, double cyclesPerNs, CopyCost (&rows)[3]) {
    MeasureTelemetry(object, cyclesPerNs, rows[0]);
    MeasureScoring(object, cyclesPerNs, 20, "scoring_20", rows[1]);
    MeasureScoring(object, cyclesPerNs, 64, "scoring_64", rows[2]);
}
