// corvantis_simhost: a stand-in for the simulator at the desk. It loads CorvantisPlugin.dll as
// the simulator does and feeds it a race: the player's car lapping a track, a field of cars
// with places, gaps and lap times, telemetry and scoring at their own rates. The plug-in then
// sends its datagrams exactly as it would from the simulator.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/command_line.h"
#include "common/interrupt.h"
#include "common/plugin_library.h"
#include "host_records.h"
#include "plugin_log.h"
#include "session.h"
#include "truth.h"
#include "x87_control.h"

namespace {

// Turns a command line into a timed run of a plug-in DLL. AddOptions binds the command line to an
// Options, and main checks the values that depend on each other, converts the units and hands the
// settings to StartSession. One loop then ties three clocks together: real time since the run
// began, the session clock (real time plus --start-at, less the pauses), and the due times of
// telemetry and scoring. Each pass sleeps until something is due, or advances the session to the
// present, writes host records from it and passes them to the plug-in. The working directory, the
// log mark and the session must be ready before the plug-in starts, and its calls run between
// switches of the x87 control word.
struct Options {
    std::string dll;
    std::string workdir;
    SessionSettings session;
    double seconds = 60;
    double startAt = 0;
    TruthFiles truth;
    double telemetryHz = 50;
    double scoringHz = 5;
    double lineExcess = 0;         // per cent
    double paceSpread = 0;         // per cent
    std::vector<std::string> pitAt;  // LAP[:LITRES]
    double pitSpeedLimit = defaultPitSpeedLimit * 3.6;  // km/h
    double pauseAt = -1, pauseSeconds = 30;
    double scoringJitter = 0;      // ms
    double burstAt = -1, burstSeconds = 1;
    unsigned x87Word = direct3dX87Word;
    bool verbose = false;
};

// A --pit-at value, LAP or LAP:LITRES; the mistake in words, or empty.
std::string ParsePitRequest(const std::string& text, PitRequest& request) {
    // "12:40.5" gives lap 12 and 40.5 litres, and "12" gives lap 12 and litres -1. Without a colon
    // substr(0, npos) takes the whole text as the lap.
    size_t colon = text.find(':');
    std::string lap = text.substr(0, colon);
    char* end = nullptr;
    long number = std::strtol(lap.c_str(), &end, 10);
    // strtol leaves end at the first character it could not use, so "12x" is refused here. An
    // empty lap needs its own test, because end then points at the terminator just as it does
    // after a good number.
    if (lap.empty() || *end != '\0') return "not LAP or LAP:LITRES: " + text;
    // A number too big for a long comes back from strtol as the largest or smallest long, so it
    // fails this range test too and the cast below cannot overflow.
    if (number < 1 || number > 10000) return "Value " + lap + " not in range 1 to 10000";
    request.lap = static_cast<int>(number);
    // -1 stands for "no litres given" and lies outside the range accepted below, so it cannot be
    // confused with a request for 0 litres.
    request.litres = -1;
    if (colon == std::string::npos) return "";
    std::string litres = text.substr(colon + 1);
    double value = std::strtod(litres.c_str(), &end);
    // Written as a negated range so that "nan", which strtod accepts, is refused as well: every
    // comparison with it is false. "12:" fails on the empty text after the colon.
    if (litres.empty() || *end != '\0' || !(value >= 0 && value <= tankCapacity))
        return "litres not a number from 0 to 100: " + text;
    request.litres = value;
    return "";
}

// Each option is bound to a field by reference, so o must outlive the parse, and the fields hold
// their defaults until ParseCommandLine runs. The checks here see one value at a time; rules that
// join two options are in main, apart from the needs() pair below. Percentages and km/h are stored
// as typed and converted in main.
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
    app.add_option("--pace-spread", o.paceSpread,
                   "the other cars' paces spread evenly from 1 - PERCENT/100 to 1 + PERCENT/100\n"
                   "times the player's, 0 to 40, so that the fastest lap the player and the\n"
                   "player laps the slowest within a few laps (default: each at random from\n"
                   "0.955 to 0.995 of the track's limit, the player 0.978)")
        ->option_text("PERCENT")
        ->check(Between(0, 40));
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
    // TakeAll keeps the value of each repeated --pit-at instead of settling on one. The vector
    // holds plain text, which main parses again into PitRequest entries once the whole command
    // line is known to be good.
    app.add_option("--pit-at", o.pitAt,
                   "the player stops in the pits on lap LAP, 1 to 10000, and LITRES go in,\n"
                   "0 to 100 (without them the tank is filled to its 100 l, at 4 l/s); new\n"
                   "tyres go on, and it stands at least 5 s. Given again, for more stops, each\n"
                   "on a lap of its own (default: no stop)")
        ->option_text("LAP[:LITRES]")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](std::string& text) {
                // Filled and thrown away: only the message matters here. An empty string tells
                // CLI11 that the value is valid, any other text is shown as the error, which is
                // why ParsePitRequest returns its result in that form.
                PitRequest request;
                return ParsePitRequest(text, request);
            },
            ""));
    app.add_option("--pace-loss", o.session.paceLoss,
                   "each lap of a stint S seconds slower than the one before, 0 to 10: the\n"
                   "player's lap on tyres that have done n laps is driven at the pace whose\n"
                   "clean lap takes n*S seconds longer; new tyres at a stop (or the garage's\n"
                   "car) start again from n = 0 on the out lap (default 0)")
        ->option_text("S")
        ->check(Between(0, 10));
    // 12500 m is half of the longest lap allowed, 25000 m, so this check only sets an outer bound.
    // The 10 % to 50 % rule needs the track length, which may come later on the command line, so
    // main applies it after parsing.
    app.add_option("--pit-lane-length", o.session.pitLaneLength,
                   "the pit lane's length in metres, 10 % to 50 % of the lap, the box 10/22 of\n"
                   "the way along it at 96 % of the lap (default: 22 % of the lap, from 86 %\n"
                   "to 8 % of the next)")
        ->option_text("M")
        ->check(Between(0, 12500));
    app.add_option("--pit-speed-limit", o.pitSpeedLimit,
                   "the pit lane's speed limit, 20 to 200 km/h (default 79.2, 22 m/s)")
        ->option_text("KMH")
        ->check(Between(20, 200));
    app.add_option("--yellow-at", o.session.yellowAt,
                   "a full-course yellow S seconds into the session: the field slows to\n"
                   "60 % of its pace (default: none)")
        ->option_text("S")
        ->check(Between(0, 1e6));
    app.add_option("--yellow-seconds", o.session.yellowSeconds,
                   "how long the yellow stays out, 1 to 3600 (default 60)")
        ->option_text("S")
        ->check(Between(1, 3600));
    CLI::Option* sectorYellowAt =
        app.add_option("--sector-yellow-at", o.session.sectorYellowAt,
                       "a local yellow in sector --sector from S on the session clock: the\n"
                       "scoring's flag of that sector reads 1 (the others 0) for\n"
                       "--sector-yellow-seconds; the field drives on at its pace (default: none)")
            ->option_text("S")
            ->check(Between(0, 1e6));
    CLI::Option* sector =
        app.add_option("--sector", o.session.sectorYellow,
                       "the sector of --sector-yellow-at, 1 to 3 (1 from the line, 3 to it)")
            ->option_text("N")
            ->check(CLI::Range(1, 3));
    // Each of the two needs the other, so giving only the time or only the sector is refused by
    // the parser. Their order on the command line does not matter.
    sectorYellowAt->needs(sector);
    sector->needs(sectorYellowAt);
    app.add_option("--sector-yellow-seconds", o.session.sectorYellowSeconds,
                   "how long the local yellow stays out, 1 to 3600 (default 30)")
        ->option_text("S")
        ->check(Between(1, 3600));
    app.add_option("--truth", o.truth.steps,
                   "write what truly happened to FILE, a CSV line for every 4 ms step of the\n"
                   "session clock: time,lap,lap_distance,fuel,x,y,z,speed,odometer,car,phase,run,\n"
                   "sector_yellow: the session clock (s), the player's lap, metres into it along\n"
                   "the track, litres, the position the telemetry shows (m), the telemetry's\n"
                   "speed (m/s, along the driven line), the metres it has covered since the\n"
                   "session began, the car (1, 2 after --garage-at), what the player does (grid,\n"
                   "race, pit, spin, garage, finished), the run's clock then (s since the first\n"
                   "update) and the sector a local yellow is out in (1 to 3; 0: none)")
        ->option_text("FILE");
    app.add_option("--truth-laps", o.truth.laps,
                   "write a CSV line to FILE for each of the player's laps, when it ends:\n"
                   "car,lap,start,time,fuel_used,line,end,joined,first,out,pit,spin,pause,stall,\n"
                   "yellow,clean,tyre_laps,pace_loss: the car, the simulator's lap number, its\n"
                   "start and lap time (s, session clock; the time empty unless it ended at the\n"
                   "line), litres burnt and metres the telemetry's speed covered in it (empty\n"
                   "for the lap the run began in), how it ended (line, garage or run), then 0 or\n"
                   "1: the run began in it, the car's first lap, began in the pit lane, stood at\n"
                   "the pit box, spun, paused, scoring held back, yellow, and clean (ended at\n"
                   "the line, none of joined, first, out, pit, spin, yellow); the laps its tyres\n"
                   "had done as it began and the seconds --pace-loss took from it")
        ->option_text("FILE");
    app.add_option("--truth-cars", o.truth.cars,
                   "write a CSV line to FILE for each car, the player's too, in every scoring\n"
                   "update the host makes: time,run,car,name,player,place,lap,lap_distance,\n"
                   "in_pits: the session clock it shows, the run's clock (as --truth), the car's\n"
                   "vehicle entry index (which the record's car arrays are indexed by), the\n"
                   "page's name for it (#index), 1 for the player (else 0), its place, its lap\n"
                   "number (laps started, as --truth's lap), metres into the lap (the scoring's\n"
                   "lap distance) and 1 while in the pit lane or the garage (only the player\n"
                   "stops), else 0")
        ->option_text("FILE");
    app.add_option("--truth-stops", o.truth.stops,
                   "write a CSV line to FILE for each of the player's pit stops, when it ends:\n"
                   "car,lap,entered,stopped,left,exit,fuel_added,lost: the car, its lap, the\n"
                   "session clock as it came into the lane, stood at the box, left it and\n"
                   "reached the lane's exit (empty where it never did), the litres put in and\n"
                   "the seconds lost from the lane's entry to its exit against the car's clean\n"
                   "lap (empty unless it reached the exit)")
        ->option_text("FILE");
    app.add_option("--seed", o.session.seed,
                   "seed for the grid, the drivers' paces and the weather: a seed gives the\n"
                   "same race on every run (default 1)")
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
    // The sine makes two full waves in a lap, so its sum over the lap is 0 and only e remains.
    // With 5 per cent on 4200 m the factor swings between 1.025 and 1.075 and the speed covers
    // 4410 m in a lap.
    app.add_option("--line-excess", o.lineExcess,
                   "the player drives a line PERCENT longer than the lap, -10 to 10 (negative:\n"
                   "shorter): the telemetry's speed is the track's times 1 + e*(1 + sin(4*pi*d/L)/2)\n"
                   "at d m into a lap of L m (e = PERCENT/100), so over a lap it covers (1 + e)*L;\n"
                   "the scoring's lap distance and the lap times stay the track's (default 0)")
        ->option_text("PERCENT")
        ->check(Between(-10, 10));
    app.add_option("--pause-at", o.pauseAt,
                   "the simulator pauses when its session clock reaches S: for --pause-seconds\n"
                   "of real time the host calls no update and the clock stands, so the plug-in\n"
                   "sends its last record again and again (default: none)")
        ->option_text("S")
        ->check(Between(0, 1e6));
    app.add_option("--pause-seconds", o.pauseSeconds,
                   "how long the pause lasts, 0.1 to 3600 s of real time (default 30)")
        ->option_text("S")
        ->check(Between(0.1, 3600));
    app.add_option("--spin-at", o.session.spinAt,
                   "the player spins at S on the session clock (or as soon after it as the car\n"
                   "is moving on the track, out of the pit lane): it slides to a standstill at\n"
                   "15 m/s2, stands for --spin-seconds, then drives on (default: none)")
        ->option_text("S")
        ->check(Between(0, 1e6));
    app.add_option("--spin-seconds", o.session.spinSeconds,
                   "how long the spun car stands, 0 to 600 s (default 2)")
        ->option_text("S")
        ->check(Between(0, 600));
    app.add_option("--garage-at", o.session.garageAt,
                   "the player returns to the garage at S on the session clock (once it has\n"
                   "started a lap): the car is taken back to the pit box (96 % of the lap), its\n"
                   "lap count starts from 0 again and a new car stands there for\n"
                   "--garage-seconds, its telemetry standing still: 45 l of fuel, an engine\n"
                   "limit of 9400 rpm (the first car: 62 l, 8800 rpm), burning 50 % more\n"
                   "fuel at the same throttle and engine speed, and 0.6 % slower; it drives\n"
                   "out through the pit lane and laps again. A stop\n"
                   "under way is called off; a --pit-at stop not yet made is made on that lap\n"
                   "of the new car (default: none)")
        ->option_text("S")
        ->check(Between(0, 1e6));
    app.add_option("--garage-seconds", o.session.garageSeconds,
                   "how long the new car stands in the garage, 1 to 3600 s (default 15)")
        ->option_text("S")
        ->check(Between(1, 3600));
    app.add_option("--scoring-jitter", o.scoringJitter,
                   "each scoring update comes up to MS milliseconds late, 0 to 1000, at random,\n"
                   "showing the session as it is when it comes (default 0)")
        ->option_text("MS")
        ->check(Between(0, 1000));
    app.add_option("--scoring-burst-at", o.burstAt,
                   "from S on the session clock, for --scoring-burst-seconds, the simulator\n"
                   "stalls its scoring: no scoring update comes; then the missed ones, each as\n"
                   "the session was when it was due, 10 ms apart (default: none)")
        ->option_text("S")
        ->check(Between(0, 1e6));
    app.add_option("--scoring-burst-seconds", o.burstSeconds,
                   "how long the scoring stalls, 0.1 to 60 s (default 1)")
        ->option_text("S")
        ->check(Between(0.1, 60));
    // The upper limit keeps the value within 16 bits, so main's cast to uint16_t loses nothing.
    app.add_option("--x87-word", o.x87Word,
                   "the x87 control word the plug-in's slots are called with, 0 to 0xFFFF\n"
                   "(default 0x007F, single precision, as the simulator's Direct3D leaves\n"
                   "it; 0x027F is the Windows default)")
        ->option_text("WORD")
        ->check(CLI::Range(0u, 0xFFFFu));
    app.add_flag("--verbose", o.verbose,
                 "one line for each lap the player starts, and for each pause, spin and\n"
                 "return to the garage");
}

// GetFullPathNameA returns the length without the terminator on success, 0 on failure, and the
// size it needs when the buffer is too small. Only a result from 1 to below the buffer size means
// that full was filled; otherwise the path is passed on as it came, and the load reports the
// trouble.
std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full) : path;
}

// Cuts the program's own path at its last slash, so the library is looked for beside the program
// whatever the current directory is: D:\sim\host.exe gives D:\sim\CorvantisPlugin.dll. If no path
// comes back, dir is empty, no slash is found and the current directory is used.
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
    // Adding the period to the due time, not to now, keeps a small delay from adding up. At 50 Hz
    // a tick due at 1.000 and served at 1.005 is followed by one at 1.020; served at 1.050, that
    // time has already passed, so the next is 1.070 and the ticks between are dropped.
    due += period;
    return due < now ? now + period : due;
}

void PrintLap(const Session& s) {
    const Car& car = PlayerCar(s);
    std::printf("%8.2f s  lap %d, place %d of %zu, last lap %.3f s, best %.3f s, fuel %.1f l\n",
                s.time, car.timing.lapNumber, car.place, s.field.cars.size(),
                car.timing.lastLapTime, car.timing.bestLapTime, s.player.fuel);
    // Flushed so that the line shows at once when the output goes to a pipe or a file, where
    // stdout is buffered in blocks.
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
    // With 45 lines the first 20 are shown, then "... and 25 more".
    if (lines.size() > shown) std::fprintf(stderr, "  ... and %zu more\n", lines.size() - shown);
    return true;
}

// An option that names a moment of the session before the run joins it.
bool BeforeStart(const char* option, double at, double startAt) {
    // A negative time means the option was not given. A time equal to startAt is allowed. An
    // earlier pause would upset the clock: joining at 300 with a 30 s pause at 200 puts its end at
    // -70 on the run's clock, so it would pass without a wait and still take 30 s off the session
    // time.
    if (at < 0 || at >= startAt) return false;
    std::fprintf(stderr, "corvantis_simhost: %s %g is before --start-at %g\n"
                 "Run with --help for more information.\n", option, at, startAt);
    return true;
}

}  // namespace

// Exit codes: 2 for options that do not fit together, a truth file that cannot be opened or a
// working directory that cannot be entered; 1 when the plug-in fails to load or start, the truth
// cannot be written, the plug-in logged something or an update changed the x87 word; 0 otherwise.
// ParseCommandLine supplies its own codes.
int main(int argc, char** argv) {
    CLI::App app{"Loads CorvantisPlugin.dll as the simulator does and drives it through a simulated race,\n"
                 "so the plug-in sends its datagrams to the devices in preferences.ini.",
                 "corvantis_simhost"};
    PrepareCommandLine(app);
    Options options;
    AddOptions(app, options);
    int parsed = ParseCommandLine(app, argc, argv);
    // A negative result means carry on; zero or more is the exit code to end with at once.
    if (parsed >= 0) return parsed;

    if (options.startAt >= options.session.length) {
        std::fprintf(stderr, "corvantis_simhost: --start-at %g is not before the session's end at %g s\n"
                     "Run with --help for more information.\n",
                     options.startAt, options.session.length);
        return 2;
    }
    if (BeforeStart("--pause-at", options.pauseAt, options.startAt) ||
        BeforeStart("--scoring-burst-at", options.burstAt, options.startAt))
        return 2;
    // From here on the session settings hold fractions and m/s, so these lines must run before
    // StartSession: 5 per cent becomes 0.05, and 79.2 km/h becomes 22 m/s.
    options.session.lineExcess = options.lineExcess / 100;
    options.session.paceSpread = options.paceSpread / 100;
    options.session.pitSpeedLimit = options.pitSpeedLimit / 3.6;
    for (const std::string& text : options.pitAt) {
        PitRequest request;
        // The result can be ignored because the option's validator has already accepted this same
        // text with the same function.
        ParsePitRequest(text, request);
        // Each request is compared with those accepted before it, so "--pit-at 5 --pit-at 5:40" is
        // refused, though the two texts differ.
        for (const PitRequest& asked : options.session.pits) {
            if (asked.lap == request.lap) {
                std::fprintf(stderr, "corvantis_simhost: --pit-at asks for two stops on lap %d\n"
                             "Run with --help for more information.\n", request.lap);
                return 2;
            }
        }
        options.session.pits.push_back(request);
    }
    const double laneLength = options.session.pitLaneLength;
    const double lapLength = options.session.trackLength;
    // The option takes no value below 0, so a negative length can only be the setting's own
    // default and skips the test. A typed 0 is refused here. On a 4200 m lap the lane may be 420
    // to 2100 m long.
    if (laneLength >= 0 && !(laneLength >= 0.1 * lapLength && laneLength <= 0.5 * lapLength)) {
        std::fprintf(stderr, "corvantis_simhost: --pit-lane-length %g is not from 10 %% to 50 %% "
                     "of the %g m lap (%g to %g m)\nRun with --help for more information.\n",
                     laneLength, lapLength, 0.1 * lapLength, 0.5 * lapLength);
        return 2;
    }
    Truth truth;
    // Shared with the truth writer through the pointer below, so it must live as long as truth
    // does. With startAt it links the two clocks: session time t falls at t - startAt + held in
    // the run. Joined at 300 and paused for 30 s, session time 350 is 80 s into the run.
    double held = 0;  // s the session clock has stood still: the pauses so far
    truth.startAt = options.startAt;
    truth.held = &held;
    std::string truthError;
    // Done before the change to --workdir, so relative file names count from the directory the
    // program was started in.
    if (!OpenTruth(truth, options.truth, truthError)) {
        std::fprintf(stderr, "corvantis_simhost: %s\nRun with --help for more information.\n",
                     truthError.c_str());
        return 2;
    }
    const bool truthKept = truth.steps || truth.laps || truth.cars || truth.stops;

    // Made absolute before the directory changes, or a relative --dll would be looked for under
    // --workdir.
    std::string dll = FullPath(options.dll.empty() ? DefaultDll() : options.dll);
    if (!options.workdir.empty() && !SetCurrentDirectoryA(options.workdir.c_str())) {
        std::fprintf(stderr, "corvantis_simhost: cannot change to %s (error %lu)\n",
                     options.workdir.c_str(), GetLastError());
        return 2;
    }
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    CatchInterrupts();
    // Taken after the directory change, because the log lies on the working directory's drive, and
    // before the load, so that whatever the plug-in logs from its first moment belongs to this
    // run.
    const PluginLogMark logMark = MarkPluginLog();

    PluginLibrary plugin;
    std::string error;
    if (!LoadPlugin(plugin, dll, error)) {
        std::fprintf(stderr, "corvantis_simhost: %s\n", error.c_str());
        // Also called after a failed load, so UnloadPlugin has to cope with a plugin that is only
        // partly filled in.
        UnloadPlugin(plugin);
        return 1;
    }
    std::printf("plug-in %s: \"%s\", version %u, %u object kind(s)\n", dll.c_str(), plugin.name,
                plugin.version, plugin.objectCount);
    std::printf("info: %s, type %u, subtype %s, interface version %u\n",
                plugin.info->GetFullName(), plugin.info->GetType(), plugin.info->GetSubType(),
                plugin.info->GetVersion());

    Session session = StartSession(options.session);
    // The race before the joining time is worked through here without an observer, so it leaves no
    // step lines in the truth. The run's clock has not started yet, so a long --start-at costs
    // nothing of --seconds.
    AdvanceSession(session, options.startAt);
    // From start-up to unloading, every slot call runs under the word Direct3D would have set
    // (or the one asked for). The host's own work between the calls runs at its own word: at
    // single precision the C runtime's sines and MinGW's printf (which converts through long
    // double) are off, a truth file held "1.:000" for 2.0000, and the 32-bit build's race was
    // not the 64-bit build's.
    const uint16_t ownWord = X87ControlWord();
    const uint16_t slotWord = static_cast<uint16_t>(options.x87Word);
    SetX87ControlWord(slotWord);
    if (!StartPlugin(plugin, error)) {
        // Restored before the message is printed, for the reason given above: printf is not
        // reliable at single precision.
        SetX87ControlWord(ownWord);
        std::fprintf(stderr, "corvantis_simhost: %s\n", error.c_str());
        UnloadPlugin(plugin);
        ReportPluginLog(logMark);
        return 1;
    }
    SetX87ControlWord(ownWord);
    std::printf("started in %s: %d cars, lap %.0f m, player is entry %d; telemetry %.1f Hz, "
                "scoring %.1f Hz, for %.1f s; x87 control word 0x%04X\n",
                cwd, options.session.cars, session.track.length, session.field.playerIndex,
                options.telemetryHz, options.scoringHz, options.seconds, slotWord);
    std::fflush(stdout);

    HostRecords records;
    const double telemetryPeriod = 1 / options.telemetryHz;
    const double scoringPeriod = 1 / options.scoringHz;
    // Due times are seconds on the run's clock, not the session's. Both start at 0, so the first
    // pass sends a telemetry and a scoring update at once. They stand still during a pause, and
    // NextTick then skips what was missed.
    double nextTelemetry = 0, nextScoring = 0;
    long telemetryCalls = 0, scoringCalls = 0, wordChanges = 0;
    // Scoring late by chance (--scoring-jitter), and held back while the simulator stalls then
    // given in a burst, each as it was made (--scoring-burst-at).
    std::mt19937 jitter(options.session.seed);
    std::uniform_real_distribution<double> lateness(0, options.scoringJitter / 1000);
    // Kept apart from nextScoring so that a late update does not move the ones after it. At 5 Hz
    // an update due at 1.0 with a delay of 0.08 comes at 1.08, and the next is still due at 1.2
    // plus a delay of its own.
    double scoringDelay = 0;
    // Whole copies, oldest first, each with its own vehicle entries. The pointer inside a copied
    // record still leads to the entries of the record it was copied from, so it has to be set
    // again before use.
    std::deque<HostRecords> heldScoring;
    // Shorter than the shortest scoring period, 20 ms at 50 Hz, so the queue empties faster than
    // new updates join it. That has to stay true if either number is changed.
    const double burstGap = 0.010;
    double nextHeld = 0;
    bool pausePending = options.pauseAt >= 0, pauseShown = false;
    int lapShown = 0, carShown = session.carNumber;
    bool spinShown = false;
    // With no truth file open the session is advanced without a callback for each step.
    StepObserver observer = truthKept ? WriteTruthStep : nullptr;
    // Used for fresh and held records alike, so both are counted and checked in the same way. The
    // word is read straight after the call, before the host puts its own back; the comparison adds
    // 1 when the plug-in left a different one.
    auto callScoring = [&](HostRecords& r) {
        SetX87ControlWord(slotWord);
        plugin.object->UpdateScoring(r.scoring);
        wordChanges += X87ControlWord() != slotWord;
        SetX87ControlWord(ownWord);
        ++scoringCalls;
    };
    // Asks Windows for a 1 ms timer. At the usual resolution of about 15.6 ms a short Sleep could
    // overrun most of a 20 ms telemetry period. Each call has to be matched by timeEndPeriod with
    // the same value, which follows the loop.
    timeBeginPeriod(1);
    Clock clock;
    // A pass ends the run, waits out a pause, sleeps until the next due time, or does the work
    // that is due. The sleeping branches go back to the top, so the time is read afresh and an
    // interrupt is noticed before anything is sent.
    for (;;) {
        double now = clock.Seconds();
        if (now >= options.seconds || Interrupted() || SessionOver(session)) break;
        if (pausePending && options.startAt + now - held >= options.pauseAt) {
            // A paused simulator calls nothing, and its clock stands.
            if (session.time < options.pauseAt)
                AdvanceSession(session, options.pauseAt - session.time, observer, &truth);
            // The pause's end on the run's clock. Joined at 300 with a 30 s pause at 320, it
            // begins at 20 s and ends at 50 s.
            double resume = options.pauseAt - options.startAt + held + options.pauseSeconds;
            if (now < resume) {
                // The loop comes through here many times during one pause; the flag lets it be
                // noted and printed once.
                if (!pauseShown) {
                    pauseShown = true;
                    NoteTruthPause(truth);
                    if (options.verbose) {
                        std::printf("%8.2f s  paused for %.1f s\n", session.time, options.pauseSeconds);
                        std::fflush(stdout);
                    }
                }
                // Sleeps at most 50 ms at a time, so that an interrupt or the end of --seconds is
                // noticed during a long pause. Sleep(0) would only yield and keep the processor
                // busy, hence at least 1 ms.
                double wait = std::min(resume - now, 0.05) * 1000;
                Sleep(wait < 1 ? 1 : static_cast<DWORD>(wait));
                continue;
            }
            // Adds the length asked for, not the time that really passed, so waking late loses
            // nothing. In the example above, waking at 50.003 s gives session time 300 + 50.003 -
            // 30 = 320.003.
            held += options.pauseSeconds;
            pausePending = false;
        }
        const double sessionNow = options.startAt + now - held;
        // Judged on the session clock, so a pause inside the stall does not use it up. The end is
        // exclusive: at burstAt + burstSeconds the held updates may go.
        const bool stalled = options.burstAt >= 0 && sessionNow >= options.burstAt &&
                             sessionNow < options.burstAt + options.burstSeconds;
        double due = std::min(nextTelemetry, nextScoring + scoringDelay);
        // Held updates set the wake-up time only once the stall is over. nextHeld is still 0 then,
        // so the first of them goes out without a further wait.
        if (!stalled && !heldScoring.empty()) due = std::min(due, nextHeld);
        if (now < due) {
            double wait = (due - now) * 1000;
            // The cast drops the fraction, so the loop wakes a little early and sleeps again
            // rather than waking late: 7.8 ms becomes Sleep(7), then short sleeps of 1 ms.
            Sleep(wait < 1 ? 1 : static_cast<DWORD>(wait));
            continue;
        }
        // Steps by the gap to the session's own clock, not by the time since the last pass, so a
        // shortfall in one pass is made up in the next. Advancing once, before both updates, makes
        // telemetry and scoring sent in the same pass show the same moment.
        AdvanceSession(session, sessionNow - session.time, observer, &truth);
        if (now >= nextTelemetry) {
            WriteHostTelemetry(session, records.telemetry);
            SetX87ControlWord(slotWord);
            plugin.object->UpdateTelemetry(records.telemetry);
            wordChanges += X87ControlWord() != slotWord;
            SetX87ControlWord(ownWord);
            ++telemetryCalls;
            nextTelemetry = NextTick(nextTelemetry, telemetryPeriod, now);
        }
        if (now >= nextScoring + scoringDelay) {
            WriteHostScoring(session, records);
            // Written when the record is made, even if it is then held back, so the truth keeps
            // the moment the record shows and not the moment it is delivered.
            WriteTruthCars(truth, session);
            // After the stall, new updates still join the queue until it is empty; sending them
            // directly would put them ahead of older ones and make the plug-in's session time jump
            // back. A 1 s stall at 5 Hz holds about five updates, which then take some 40 ms to
            // deliver.
            if (stalled || !heldScoring.empty()) {
                heldScoring.push_back(records);
                if (stalled) NoteTruthStall(truth);
            } else {
                callScoring(records);
            }
            // Counted from the due time without its delay, then a new delay is drawn for the next
            // update. A delay longer than the period makes NextTick drop the ticks that have gone
            // by.
            nextScoring = NextTick(nextScoring, scoringPeriod, now);
            scoringDelay = options.scoringJitter > 0 ? lateness(jitter) : 0;
        }
        if (!stalled && !heldScoring.empty() && now >= nextHeld) {
            // A reference into the queue, so the entry may be removed only after the call. One is
            // sent per pass, and the next waits for the gap counted from now, so a slow pass does
            // not send two together.
            HostRecords& made = heldScoring.front();
            PointAtVehicles(made);
            callScoring(made);
            heldScoring.pop_front();
            nextHeld = now + burstGap;
        }
        if (options.verbose) {
            // The flag follows the state on every pass, so a spin is printed as it begins and a
            // later one would be printed again.
            bool spinning = PlayerPhaseNow(session) == PlayerPhase::spin;
            if (spinning && !spinShown) {
                std::printf("%8.2f s  spin\n", session.time);
                std::fflush(stdout);
            }
            spinShown = spinning;
            if (session.carNumber != carShown) {
                carShown = session.carNumber;
                std::printf("%8.2f s  back to the garage: car %d, %.0f l, engine limit %.0f rpm\n",
                            session.time, carShown, session.player.fuel, session.player.engineMaxRpm);
                std::fflush(stdout);
            }
            // lapShown starts at 0, so a run that joins a race under way prints the current lap on
            // its first working pass.
            if (PlayerCar(session).timing.lapNumber != lapShown) {
                lapShown = PlayerCar(session).timing.lapNumber;
                PrintLap(session);
            }
        }
    }
    // Read before the shutdown, so that the time the plug-in takes to stop does not lower the
    // rates printed below.
    double ran = clock.Seconds();
    timeEndPeriod(1);
    // Unloading runs the plug-in's own shutdown code, which is to see the same word as its
    // updates; the host's word returns before the truth is closed and anything is printed.
    SetX87ControlWord(slotWord);
    UnloadPlugin(plugin);
    SetX87ControlWord(ownWord);

    // The closing result covers the files together, so the message names each one asked for, such
    // as "steps.csv, cars.csv", not just the one that failed.
    if (!CloseTruth(truth)) {
        std::string names;
        for (const std::string* name : {&options.truth.steps, &options.truth.laps,
                                        &options.truth.cars, &options.truth.stops})
            if (!name->empty()) names += (names.empty() ? "" : ", ") + *name;
        std::fprintf(stderr, "corvantis_simhost: writing the truth (%s) failed\n", names.c_str());
        return 1;
    }
    const Car& player = PlayerCar(session);
    // The rates are measured, not the ones asked for, so ticks dropped by NextTick or lost to a
    // pause show up as a lower figure.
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
    // The log is read after the unload, so lines written during shutdown count. ReportPluginLog
    // has to stay on the left of ||, or a changed word would skip it and the log would not be
    // shown.
    return ReportPluginLog(logMark) || wordChanges > 0 ? 1 : 0;
}
