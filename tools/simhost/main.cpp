// corvantis_simhost: a stand-in for the simulator at the desk. It loads CorvantisPlugin.dll as
// the simulator does and feeds it a race: the player's car lapping a track, a field of cars
// with places, gaps and lap times, telemetry and scoring at their own rates. The plug-in then
// sends its datagrams exactly as it would from the simulator.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/command_line.h"
#include "common/interrupt.h"
#include "common/plugin_library.h"
#include "host_records.h"
#include "plugin_log.h"
#include "session.h"
#include "x87_control.h"

namespace {

struct Options {
    std::string dll;
    std::string workdir;
    SessionSettings session;
    double seconds = 60;
    double startAt = 0;
    std::string truth;
    double telemetryHz = 50;
    double scoringHz = 5;
    unsigned x87Word = direct3dX87Word;
    bool verbose = false;
};

void AddOptions(CLI::App& app, Options& o) {
    app.add_option("--dll", o.dll,
                   "the plug-in library (default: CorvantisPlugin.dll beside this program)")
        ->option_text("PATH");
    app.add_option("--workdir", o.workdir,
                   "the plug-in's working directory: it reads preferences.ini there and\n"
                   "writes its log under \\ri1_plugins_out on that drive (default: the\n"
                   "current directory)")
        ->option_text("DIR");
    app.add_option("--cars", o.session.cars, "cars in the field, 1 to 100 (default 20)")
        ->option_text("N")
        ->check(CLI::Range(1, 100));
    app.add_option("--seconds", o.seconds,
                   "how long to run; the program then ends by itself (default 60)")
        ->option_text("S")
        ->check(Between(0, 1e6));
    app.add_option("--start-at", o.startAt,
                   "join the race S seconds after the start of the session: the field\n"
                   "has been racing that long (default 0: the grid, a countdown, the start)")
        ->option_text("S")
        ->check(Between(0, 1e6));
    app.add_option("--session-length", o.session.length,
                   "the session's time in seconds, 30 to 1000000: then each car finishes\n"
                   "the lap under way, slows and stops, and the run ends (default 1800)")
        ->option_text("S")
        ->check(Between(30, 1e6));
    app.add_option("--pit-at", o.session.pitLap,
                   "the player stops in the pits on lap LAP, 1 to 10000, and the tank is\n"
                   "filled (default: no stop)")
        ->option_text("LAP")
        ->check(CLI::Range(1, 10000));
    app.add_option("--yellow-at", o.session.yellowAt,
                   "a full-course yellow S seconds into the session: the field slows to\n"
                   "60 % of its pace (default: none)")
        ->option_text("S")
        ->check(Between(0, 1e6));
    app.add_option("--yellow-seconds", o.session.yellowSeconds,
                   "how long the yellow stays out, 1 to 3600 (default 60)")
        ->option_text("S")
        ->check(Between(1, 3600));
    app.add_option("--truth", o.truth,
                   "write what truly happened to FILE, a CSV line for every 4 ms step of the\n"
                   "run: session time, the player's lap, metres into it, fuel, position")
        ->option_text("FILE");
    app.add_option("--seed", o.session.seed,
                   "seed for the grid, the drivers' paces and the weather (default 1)")
        ->option_text("N");
    app.add_option("--track-length", o.session.trackLength,
                   "lap length in metres, 1000 to 25000 (default 4200)")
        ->option_text("M")
        ->check(Between(1000, 25000));
    app.add_option("--telemetry-hz", o.telemetryHz,
                   "telemetry updates a second, 1 to 400 (default 50)")
        ->option_text("HZ")
        ->check(Between(1, 400));
    app.add_option("--scoring-hz", o.scoringHz, "scoring updates a second, 0.2 to 50 (default 5)")
        ->option_text("HZ")
        ->check(Between(0.2, 50));
    app.add_option("--x87-word", o.x87Word,
                   "the x87 control word the plug-in's slots are called with, 0 to 0xFFFF\n"
                   "(default 0x007F, single precision, as the simulator's Direct3D leaves\n"
                   "it; 0x027F is the Windows default)")
        ->option_text("WORD")
        ->check(CLI::Range(0u, 0xFFFFu));
    app.add_flag("--verbose", o.verbose, "one line for each lap the player starts");
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full) : path;
}

std::string DefaultDll() {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string dir(self, n);
    size_t slash = dir.find_last_of("\\/");
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "\\CorvantisPlugin.dll";
}

// Next due time after `due`, skipping ticks missed while the program was held up, as a
// simulator under load drops updates instead of bunching them.
double NextTick(double due, double period, double now) {
    due += period;
    return due < now ? now + period : due;
}

void PrintLap(const Session& s) {
    const Car& car = PlayerCar(s);
    std::printf("%8.2f s  lap %d, place %d of %zu, last lap %.3f s, best %.3f s, fuel %.1f l\n",
                s.time, car.timing.lapNumber, car.place, s.field.cars.size(),
                car.timing.lastLapTime, car.timing.bestLapTime, s.player.fuel);
    std::fflush(stdout);
}

// Shows on stderr what the plug-in logged since the mark; true when it logged anything.
bool ReportPluginLog(const PluginLogMark& mark) {
    const size_t shown = 20;  // a failing send logs once per datagram: 40 lines a second
    std::vector<std::string> lines = LinesSince(mark);
    if (lines.empty()) return false;
    std::fprintf(stderr, "corvantis_simhost: the plug-in logged %zu line%s during this run, in %s:\n",
                 lines.size(), lines.size() == 1 ? "" : "s", mark.path.c_str());
    for (size_t i = 0; i < lines.size() && i < shown; ++i)
        std::fprintf(stderr, "  %s\n", lines[i].c_str());
    if (lines.size() > shown) std::fprintf(stderr, "  ... and %zu more\n", lines.size() - shown);
    return true;
}

struct Truth {
    FILE* file = nullptr;
    bool failed = false;
};

// [every step of the session] one line; the position is the one the telemetry shows.
void WriteTruth(const Session& s, void* context) {
    Truth& truth = *static_cast<Truth*>(context);
    const Car& car = PlayerCar(s);
    TrackPoint here = TrackAt(s.track, car.covered);
    if (std::fprintf(truth.file, "%.4f,%d,%.3f,%.5f,%.3f,%.3f,%.3f\n", s.time,
                     car.timing.lapNumber, LapDistance(car, s.track), s.player.fuel, here.x,
                     TrackElevation(s.track, car.covered), here.z) < 0)
        truth.failed = true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Loads CorvantisPlugin.dll as the simulator does and drives it through a simulated race,\n"
                 "so the plug-in sends its datagrams to the devices in preferences.ini.",
                 "corvantis_simhost"};
    PrepareCommandLine(app);
    Options options;
    AddOptions(app, options);
    int parsed = ParseCommandLine(app, argc, argv);
    if (parsed >= 0) return parsed;

    if (options.startAt >= options.session.length) {
        std::fprintf(stderr, "corvantis_simhost: --start-at %g is not before the session's end at %g s\n"
                     "Run with --help for more information.\n",
                     options.startAt, options.session.length);
        return 2;
    }
    Truth truth;
    if (!options.truth.empty()) {
        truth.file = std::fopen(options.truth.c_str(), "w");
        if (!truth.file) {
            std::fprintf(stderr, "corvantis_simhost: cannot write %s\nRun with --help for more information.\n",
                         options.truth.c_str());
            return 2;
        }
        std::fprintf(truth.file, "time,lap,lap_distance,fuel,x,y,z\n");
    }

    std::string dll = FullPath(options.dll.empty() ? DefaultDll() : options.dll);
    if (!options.workdir.empty() && !SetCurrentDirectoryA(options.workdir.c_str())) {
        std::fprintf(stderr, "corvantis_simhost: cannot change to %s (error %lu)\n",
                     options.workdir.c_str(), GetLastError());
        return 2;
    }
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    CatchInterrupts();
    const PluginLogMark logMark = MarkPluginLog();

    PluginLibrary plugin;
    std::string error;
    if (!LoadPlugin(plugin, dll, error)) {
        std::fprintf(stderr, "corvantis_simhost: %s\n", error.c_str());
        UnloadPlugin(plugin);
        return 1;
    }
    std::printf("plug-in %s: \"%s\", version %u, %u object kind(s)\n", dll.c_str(), plugin.name,
                plugin.version, plugin.objectCount);
    std::printf("info: %s, type %u, subtype %s, interface version %u\n",
                plugin.info->GetFullName(), plugin.info->GetType(), plugin.info->GetSubType(),
                plugin.info->GetVersion());

    Session session = StartSession(options.session);
    AdvanceSession(session, options.startAt);
    // From start-up to unloading, this thread is the simulator's: its own work and every slot
    // call run under the word Direct3D would have set (or the one asked for).
    const uint16_t ownWord = X87ControlWord();
    const uint16_t slotWord = static_cast<uint16_t>(options.x87Word);
    SetX87ControlWord(slotWord);
    if (!StartPlugin(plugin, error)) {
        SetX87ControlWord(ownWord);
        std::fprintf(stderr, "corvantis_simhost: %s\n", error.c_str());
        UnloadPlugin(plugin);
        ReportPluginLog(logMark);
        return 1;
    }
    std::printf("started in %s: %d cars, lap %.0f m, player is entry %d; telemetry %.1f Hz, "
                "scoring %.1f Hz, for %.1f s; x87 control word 0x%04X\n",
                cwd, options.session.cars, session.track.length, session.field.playerIndex,
                options.telemetryHz, options.scoringHz, options.seconds, slotWord);
    std::fflush(stdout);

    HostRecords records;
    const double telemetryPeriod = 1 / options.telemetryHz;
    const double scoringPeriod = 1 / options.scoringHz;
    double nextTelemetry = 0, nextScoring = 0;
    long telemetryCalls = 0, scoringCalls = 0, wordChanges = 0;
    int lapShown = 0;
    timeBeginPeriod(1);
    Clock clock;
    for (;;) {
        double now = clock.Seconds();
        if (now >= options.seconds || Interrupted() || SessionOver(session)) break;
        double due = nextTelemetry < nextScoring ? nextTelemetry : nextScoring;
        if (now < due) {
            double wait = (due - now) * 1000;
            Sleep(wait < 1 ? 1 : static_cast<DWORD>(wait));
            continue;
        }
        AdvanceSession(session, options.startAt + now - session.time,
                       truth.file ? WriteTruth : nullptr, &truth);
        if (now >= nextTelemetry) {
            WriteHostTelemetry(session, records.telemetry);
            plugin.object->UpdateTelemetry(records.telemetry);
            ++telemetryCalls;
            wordChanges += X87ControlWord() != slotWord;
            nextTelemetry = NextTick(nextTelemetry, telemetryPeriod, now);
        }
        if (now >= nextScoring) {
            WriteHostScoring(session, records);
            plugin.object->UpdateScoring(records.scoring);
            ++scoringCalls;
            wordChanges += X87ControlWord() != slotWord;
            nextScoring = NextTick(nextScoring, scoringPeriod, now);
        }
        if (options.verbose && PlayerCar(session).timing.lapNumber != lapShown) {
            lapShown = PlayerCar(session).timing.lapNumber;
            PrintLap(session);
        }
    }
    double ran = clock.Seconds();
    timeEndPeriod(1);
    UnloadPlugin(plugin);
    SetX87ControlWord(ownWord);

    if (truth.file && (std::fclose(truth.file) != 0 || truth.failed)) {
        std::fprintf(stderr, "corvantis_simhost: writing %s failed\n", options.truth.c_str());
        return 1;
    }
    const Car& player = PlayerCar(session);
    std::printf("ran %.1f s: %ld telemetry updates (%.1f Hz), %ld scoring updates (%.1f Hz)\n",
                ran, telemetryCalls, ran > 0 ? telemetryCalls / ran : 0.0, scoringCalls,
                ran > 0 ? scoringCalls / ran : 0.0);
    std::printf("player: lap %d, place %d of %zu, %.0f m into the lap, best lap %.3f s\n",
                player.timing.lapNumber, player.place, session.field.cars.size(),
                LapDistance(player, session.track), player.timing.bestLapTime);
    std::printf("plug-in shut down, destroyed, freed and unloaded\n");
    std::fflush(stdout);
    // A slot that leaves another word behind changes the simulator's own arithmetic.
    if (wordChanges > 0)
        std::fprintf(stderr, "corvantis_simhost: %ld update call%s left another x87 control word\n",
                     wordChanges, wordChanges == 1 ? "" : "s");
    return ReportPluginLog(logMark) || wordChanges > 0 ? 1 : 0;
}
