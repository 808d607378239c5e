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
//   4. Why: how long a pass holds the lock, and what one send and one pause cost the platform.
//   5. The slots under the simulator's x87 states: the conversions under four control words,
//      and the telemetry copy with every x87 register in use. Last, because a plug-in whose
//      updates run x87 code ends this process under the word with unmasked traps.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/plugin_library.h"
#include "copy_cost.h"
#include "cycle_clock.h"
#include "host_load.h"
#include "pass_anatomy.h"
#include "plugin_objects.h"
#include "wine_floor.h"
#include "x87_state.h"

namespace {
double cyclesPerSecond;

double CyclesPerNs() { return cyclesPerSecond * 1e-9; }

// Tells the driver where a measured stretch begins or ends and waits for its answer, so that
// its reading of every thread's CPU time from /proc (to the nanosecond, where GetThreadTimes
// under Wine counts 10 ms steps) falls exactly between the stretches.
void Mark(const char* what, const char* edge) {
    std::printf("mark %s %s\n", what, edge);
    std::fflush(stdout);
    char answer[16];
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return;
}

void MeasureUpdates(PluginObjectInfo* info) {
    // No preferences: start-up succeeds with nothing to send, so only the updates run.
    std::remove("preferences.ini");
    InternalsPluginV3* object = CreateObject(info);
    object->Startup();
    CopyCost rows[3];
    MeasureCopyCosts(object, CyclesPerNs(), rows);
    FreeObject(object);
    for (const CopyCost& r : rows)
        std::printf("copy %s read=%u written=%u copy_bytes=%u memcpy_ns=%.2f movs_ns=%.2f "
                    "plain_ns=%.2f copy_ns=%.2f slot_ns=%.2f\n",
                    r.name, r.bytesRead, r.bytesWritten, r.copyBytes, r.memcpyNs, r.movsNs,
                    r.plainCopyNs, r.copyNs, r.slotNs);
    std::printf("lock pair_ns=%.2f\n", LockPairNs(CyclesPerNs()));
    std::fflush(stdout);
}

void PrintDistribution(const char* prefix, const std::vector<uint32_t>& cycles) {
    const Distribution d = Summarise(cycles, CyclesPerNs());
    std::printf(" %s_median_ns=%.1f %s_p99_ns=%.1f %s_p999_ns=%.1f %s_max_ns=%.1f", prefix,
                d.medianNs, prefix, d.p99Ns, prefix, d.p999Ns, prefix, d.maxNs);
}

// Without preferences (port 0 here) the object starts with nothing to send: its thread still
// pauses and takes the lock every 25 ms, so the calls show this machine's own tail.
bool MeasureUnderSender(PluginObjectInfo* info, const char* phase, unsigned port,
                        double seconds, bool withPreferences = true) {
    if (!withPreferences) {
        std::remove("preferences.ini");
    } else if (!WritePreferences(port)) {
        std::fprintf(stderr, "cannot write preferences.ini\n");
        return false;
    }
    Mark(phase, "startup");
    const auto before = ThreadIds();
    InternalsPluginV3* object = CreateObject(info);
    object->Startup();
    const auto sender = NewThreads(before, ThreadIds());
    const double cpuBefore = ThreadCpuSeconds(sender);
    Mark(phase, "begin");
    CallTimes times = RunHostLoad(object, seconds, cyclesPerSecond);
    const double cpu = ThreadCpuSeconds(sender) - cpuBefore;
    Mark(phase, "end");
    FreeObject(object);
    const Distribution d = Summarise(times.cycles, CyclesPerNs());
    std::printf("load %s calls=%u seconds=%.3f median_ns=%.1f p99_ns=%.1f p999_ns=%.1f "
                "max_ns=%.1f over5us=%u sender_threads=%u sender_cpu_s=%.4f\n",
                phase, static_cast<unsigned>(times.cycles.size()), times.seconds, d.medianNs,
                d.p99Ns, d.p999Ns, d.maxNs, d.over5us, static_cast<unsigned>(sender.size()),
                cpu);
    std::fflush(stdout);
    return true;
}

const int sendFloorCount = 3000;
const int pauseFloorCount = 200;
const int passFloorCount = 400;  // 10 s

void MeasureWhy(unsigned port) {
    WritePreferences(port);
    const PassTimes passes = TimePasses(10);
    std::printf("passes sends=%u passes=%u locked=%u",
                static_cast<unsigned>(passes.sendCycles.size()),
                static_cast<unsigned>(passes.sendsCycles.size()),
                static_cast<unsigned>(passes.lockedCycles.size()));
    PrintDistribution("send", passes.sendCycles);
    PrintDistribution("pass", passes.sendsCycles);
    PrintDistribution("locked", passes.lockedCycles);
    std::printf("\n");
    std::fflush(stdout);
    Mark("send_floor", "begin");
    const SendFloor send = MeasureSendFloor(port, sendFloorCount, cyclesPerSecond);
    Mark("send_floor", "end");
    Mark("sleep_floor", "begin");
    const PauseFloor sleep = MeasurePauseFloor(false, pauseFloorCount, cyclesPerSecond);
    Mark("sleep_floor", "end");
    Mark("wait_floor", "begin");
    const PauseFloor wait = MeasurePauseFloor(true, pauseFloorCount, cyclesPerSecond);
    Mark("wait_floor", "end");
    Mark("pass_floor", "begin");
    RunPassFloor(port, passFloorCount);
    Mark("pass_floor", "end");
    std::printf("floor send_count=%d pause_count=%d pass_count=%d send_cpu_us=%.1f "
                "send_wall_us=%.1f sleep_ms=%.3f wait_ms=%.3f\n",
                sendFloorCount, pauseFloorCount, passFloorCount, send.cpuUs, send.wallMedianUs,
                sleep.wallMedianMs, wait.wallMedianMs);
    std::fflush(stdout);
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
    PluginLibrary plugin;
    std::string error;
    if (!LoadPlugin(plugin, argv[1], error)) {
        std::fprintf(stderr, "corvantis_bench: %s\n", error.c_str());
        return 1;
    }
    PluginObjectInfo* info = plugin.info;
    MeasureUpdates(info);
    if (!MeasureUnderSender(info, "healthy", port, paceSeconds)) return 1;
    if (failingSeconds > 0 && !MeasureUnderSender(info, "failing", 0, failingSeconds)) return 1;
    if (failingSeconds > 0 && !MeasureUnderSender(info, "idle", 0, failingSeconds, false)) return 1;
    MeasureWhy(port);
    std::remove("preferences.ini");
    InternalsPluginV3* object = CreateObject(info);
    object->Startup();
    MeasureX87State(object);
    FreeObject(object);
    std::printf("done\n");
    return 0;
}
