// corvantis_bench DLL PORT PACE_SECONDS FAILING_SECONDS
//
// Drives the real plug-in library from this process, as the simulator would, and prints one
// line of results per measurement for bench/bench.py, which plays the three receiving devices
// on PORT and prints the table. Runs in a scratch folder: start-up reads preferences.ini from
// the current directory (written here) and logs to the root of the current drive.
//
//   1. Update cost: the record code alone and the DLL's slots, against a plain copy.
//   2. The host thread's call times while the sender serves 127.0.0.1, .2 and .3 on PORT for
//      PACE_SECONDS (the receivers time the datagrams meanwhile), then with port 0, where
//      every send of every pass fails and is logged, for FAILING_SECONDS.
//   3. The sender thread's CPU time in both phases.
#include <cstdio>
#include <cstdlib>

#include "copy_cost.h"
#include "cycle_clock.h"
#include "host_load.h"
#include "plugin_library.h"

namespace {
double cyclesPerSecond;

void Say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

void MeasureUpdates(PluginObjectInfo* info) {
    // No preferences: start-up succeeds with nothing to send, so only the updates run.
    std::remove("preferences.ini");
    InternalsPluginV3* object = CreateObject(info);
    object->Startup();
    CopyCost rows[3];
    MeasureCopyCosts(object, cyclesPerSecond * 1e-9, rows);
    FreeObject(object);
    for (const CopyCost& r : rows)
        std::printf("copy %s read=%u written=%u copy_bytes=%u plain_ns=%.2f copy_ns=%.2f "
                    "slot_ns=%.2f\n",
                    r.name, r.bytesRead, r.bytesWritten, r.copyBytes, r.plainCopyNs, r.copyNs,
                    r.slotNs);
    std::fflush(stdout);
}

bool MeasureUnderSender(PluginObjectInfo* info, const char* phase, unsigned port,
                        double seconds) {
    if (!WritePreferences(port)) {
        std::fprintf(stderr, "cannot write preferences.ini\n");
        return false;
    }
    const auto before = ThreadIds();
    InternalsPluginV3* object = CreateObject(info);
    object->Startup();
    const auto sender = NewThreads(before, ThreadIds());
    const double cpuBefore = ThreadCpuSeconds(sender);
    std::printf("phase %s begin\n", phase);
    std::fflush(stdout);
    CallTimes times = RunHostLoad(object, seconds, cyclesPerSecond);
    const double cpu = ThreadCpuSeconds(sender) - cpuBefore;
    std::printf("phase %s end\n", phase);
    std::fflush(stdout);
    FreeObject(object);
    const Distribution d = Summarise(times.cycles, cyclesPerSecond * 1e-9);
    std::printf("load %s calls=%u seconds=%.3f median_ns=%.1f p99_ns=%.1f p999_ns=%.1f "
                "max_ns=%.1f over5us=%u sender_threads=%u sender_cpu_s=%.4f\n",
                phase, static_cast<unsigned>(times.cycles.size()), times.seconds, d.medianNs,
                d.p99Ns, d.p999Ns, d.maxNs, d.over5us, static_cast<unsigned>(sender.size()),
                cpu);
    std::fflush(stdout);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: corvantis_bench DLL PORT PACE_SECONDS FAILING_SECONDS\n");
        return 2;
    }
    const unsigned port = static_cast<unsigned>(std::atoi(argv[2]));
    const double paceSeconds = std::atof(argv[3]);
    const double failingSeconds = std::atof(argv[4]);
    cyclesPerSecond = CyclesPerSecond(500);
    std::printf("clock cycles_per_second=%.0f\n", cyclesPerSecond);
    PluginObjectInfo* info = LoadPlugin(argv[1]);
    if (info == nullptr) return 1;
    MeasureUpdates(info);
    if (!MeasureUnderSender(info, "healthy", port, paceSeconds)) return 1;
    if (failingSeconds > 0 && !MeasureUnderSender(info, "failing", 0, failingSeconds)) return 1;
    Say("done\n");
    return 0;
}
