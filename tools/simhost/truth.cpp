/*
 * Turns the session's state after each step into CSV rows for steps, laps, cars and stops.
 * WriteTruthStep compares the player's car and lap number with the ones Truth kept from the step
 * before: a change closes the open lap, and crossing the line opens the next. Flags gather in that
 * open lap until its row is written. OpenTruth has to come first and CloseTruth last, since the
 * lap and the stop still under way are written only there. A failed write doesn't stop the run; it
 * raises one flag that CloseTruth reports.
 */
#include "truth.h"

#include <algorithm>
#include <utility>

#include "reference_lap.h"

namespace {

// fprintf returns a negative number on an error. The flag is only ever raised here, so a later
// write that succeeds can't hide an earlier failure.
void Put(Truth& truth, int written) {
    if (written < 0) truth.failed = true;
}

// Never below 0: the steps to --start-at may end a rounding short of it.
double RunClock(const Truth& truth, const Session& s) {
    // With startAt 600, a clock at 612.5 and 4 s of pauses, the run's clock reads 16.5. A null
    // `held` counts as no pauses.
    return std::max(0.0, s.time - truth.startAt + (truth.held ? *truth.held : 0));
}

// `end`: "line", "garage" or "run"; `time` < 0 and `fuelEnd` unused where none is known.
void WriteLap(Truth& truth, const char* end, double time, double fuelEnd, double odometerEnd) {
    const TruthLap& l = truth.open;
    // Cleared before the check for a file, so the lap bookkeeping runs the same whether or not
    // laps are written.
    truth.lapOpen = false;
    if (!truth.laps) return;
    char timeText[32] = "", fuelText[32] = "", lineText[32] = "";
    if (time >= 0) std::snprintf(timeText, sizeof timeText, "%.4f", time);
    // A joined lap's starting values were taken somewhere along it, so differences from them would
    // pass for a whole lap's.
    if (!l.joined) {
        std::snprintf(fuelText, sizeof fuelText, "%.5f", l.fuelStart - fuelEnd);
        std::snprintf(lineText, sizeof lineText, "%.3f", odometerEnd - l.odometerStart);
    }
    // A time of 0 or more stands for an end at the line: the garage and run endings pass -1.
    bool clean = time >= 0 && !(l.joined || l.first || l.out || l.pit || l.spin || l.yellow);
    Put(truth,
        std::fprintf(truth.laps, "%d,%d,%.4f,%s,%s,%s,%s,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%.4f\n",
                     l.car, l.lap, l.start, timeText, fuelText, lineText, end, l.joined, l.first,
                     l.out, l.pit, l.spin, l.pause, l.stall, l.yellow, clean, l.tyreLaps,
                     l.paceLoss));
}

// Fuel and odometer are passed in, not read from the session, because at the line they are worked
// out for the moment of crossing, while the session already stands at the end of the step.
void OpenLap(Truth& truth, const Session& s, bool joined, double fuel, double odometer) {
    const Car& car = PlayerCar(s);
    TruthLap& l = truth.open;
    l = TruthLap();
    l.car = s.carNumber;
    l.lap = car.timing.lapNumber;
    l.start = car.timing.lapStartTime;
    l.fuelStart = fuel;
    l.odometerStart = odometer;
    l.joined = joined;
    l.first = car.timing.lapNumber == 1;
    // Settled once, from the step that opens the lap; pit, spin and yellow are gathered over all
    // its steps instead.
    l.out = PlayerPhaseNow(s) == PlayerPhase::pit;
    l.tyreLaps = s.lapTyreLaps;
    l.paceLoss = s.stint.perLap * s.lapTyreLaps;
    truth.lapOpen = true;
}

// Moments < 0 (never reached) and a loss < 0 (none known) are left empty.
void WriteStop(Truth& truth, const PitStopTimes& stop, double lost) {
    if (!truth.stops) return;
    char moments[4][32], lostText[32] = "";
    const double at[4] = {stop.entered, stop.stopped, stop.left, stop.exit};
    for (int i = 0; i < 4; ++i) {
        moments[i][0] = '\0';
        if (at[i] >= 0) std::snprintf(moments[i], sizeof moments[i], "%.4f", at[i]);
    }
    if (lost >= 0) std::snprintf(lostText, sizeof lostText, "%.4f", lost);
    Put(truth, std::fprintf(truth.stops, "%d,%d,%s,%s,%s,%s,%.4f,%s\n", stop.car, stop.lap,
                            moments[0], moments[1], moments[2], moments[3], stop.added, lostText));
}

// The stops the session has ended since the last step; the one under way kept for the end.
void WriteStops(Truth& truth, const Session& s) {
    // stopsWritten carries on from step to step, so each finished stop gets one row. This relies
    // on `made` only growing at its end.
    for (; truth.stopsWritten < s.pit.made.size(); ++truth.stopsWritten) {
        const PitStopTimes& stop = s.pit.made[truth.stopsWritten];
        double lost = -1;
        if (stop.exit >= 0) {
            const PitLane& lane = s.lane;
            // The lane runs across the start line, so its exit counts in the next lap: entry at
            // 4000 m and exit at 200 m on a 4200 m lap make a stretch of 400 m. A stop of 35 s
            // there against 8 clean seconds has lost 27.
            double clean = CleanSeconds(s.track, PlayerCar(s).pace, lane.entry,
                                        lane.exit + s.track.length - lane.entry);
            lost = stop.exit - stop.entered - clean;
        }
        WriteStop(truth, stop, lost);
    }
    truth.stopUnderWay = InPitLane(s.pit);
    // Copied because CloseTruth is given no session to read the stop from.
    if (truth.stopUnderWay) truth.stop = s.pit.now;
}

}  // namespace

bool OpenTruth(Truth& truth, const TruthFiles& files, std::string& error) {
    const std::pair<FILE**, const std::string*> named[] = {
        {&truth.steps, &files.steps}, {&truth.laps, &files.laps}, {&truth.cars, &files.cars},
        {&truth.stops, &files.stops}};
    for (const auto& [file, name] : named) {
        // An empty name leaves its pointer null, which the writers take as that file being
        // switched off.
        if (!name->empty() && !(*file = std::fopen(name->c_str(), "w"))) {
            error = "cannot write " + *name;
            return false;
        }
    }
    // The columns of each header must stay in the order of the fprintf that writes that file's
    // rows.
    if (truth.steps)
        Put(truth, std::fprintf(truth.steps,
            "time,lap,lap_distance,fuel,x,y,z,speed,odometer,car,phase,run,sector_yellow\n"));
    if (truth.laps)
        Put(truth, std::fprintf(truth.laps,
            "car,lap,start,time,fuel_used,line,end,joined,first,out,pit,spin,pause,stall,yellow,clean,"
            "tyre_laps,pace_loss\n"));
    if (truth.cars)
        Put(truth, std::fprintf(truth.cars, "time,run,car,name,player,place,lap,lap_distance,in_pits\n"));
    if (truth.stops)
        Put(truth, std::fprintf(truth.stops, "car,lap,entered,stopped,left,exit,fuel_added,lost\n"));
    return true;
}

void WriteTruthStep(const Session& s, void* context) {
    Truth& truth = *static_cast<Truth*>(context);
    const Car& car = PlayerCar(s);
    const double fuel = s.player.fuel;
    if (truth.steps) {
        // The position is the one the telemetry shows.
        TrackPoint here = TrackAt(s.track, car.covered);
        double run = RunClock(truth, s);
        Put(truth, std::fprintf(truth.steps, "%.4f,%d,%.3f,%.5f,%.3f,%.3f,%.3f,%.4f,%.3f,%d,%s,%.4f,%d\n",
                         s.time, car.timing.lapNumber, LapDistance(car, s.track), fuel, here.x,
                         TrackElevation(s.track, car.covered), here.z, PlayerLineSpeed(s),
                         s.odometer, s.carNumber, PlayerPhaseName(PlayerPhaseNow(s)), run,
                         SectorYellowNow(s)));
    }
    const int lap = car.timing.lapNumber;
    // The first call has no earlier step to compare with. On the grid the lap number is 0 and
    // nothing opens, so lap 1 starts later at the line and isn't marked as joined.
    if (!truth.started) {
        truth.started = true;
        if (lap >= 1) OpenLap(truth, s, true, fuel, s.odometer);
    } else if (s.carNumber != truth.car) {
        // The session already holds the new car, so the old lap ends with the values of the step
        // before. The next one opens when the new car's lap number goes from 0 to 1.
        if (truth.lapOpen) WriteLap(truth, "garage", -1, truth.fuel, truth.odometer);
    } else if (lap == truth.lap + 1) {
        // Fuel and distance at the line, shared by the time before it in this step.
        double crossed = car.timing.lapStartTime;
        // A step from 100.000 to 100.004 s with the line crossed at 100.001 gives a share of 0.25,
        // so a quarter of the step's fuel and distance goes to the old lap and the rest to the new
        // one. The 1 avoids dividing by zero when the clock hasn't moved.
        double share = s.time > truth.time ? (crossed - truth.time) / (s.time - truth.time) : 1;
        double fuelThen = truth.fuel + share * (fuel - truth.fuel);
        double odometerThen = truth.odometer + share * (s.odometer - truth.odometer);
        if (truth.lapOpen) WriteLap(truth, "line", car.timing.lastLapTime, fuelThen, odometerThen);
        OpenLap(truth, s, false, fuelThen, odometerThen);
    }
    // Comes after the lap change, so a step that crosses the line marks the new lap.
    if (truth.lapOpen) {
        TruthLap& l = truth.open;
        PlayerPhase phase = PlayerPhaseNow(s);
        l.pit = l.pit || s.pit.phase == PitStop::stopped;
        l.spin = l.spin || phase == PlayerPhase::spin;
        l.yellow = l.yellow || YellowFlagState(s) > 0;
    }
    WriteStops(truth, s);
    // Stored last, because everything above still needs the values of the step before.
    truth.car = s.carNumber;
    truth.lap = lap;
    truth.time = s.time;
    truth.fuel = fuel;
    truth.odometer = s.odometer;
}

// Leaves the lap bookkeeping alone, so it can be called between any two steps.
void WriteTruthCars(Truth& truth, const Session& s) {
    if (!truth.cars) return;
    const double run = RunClock(truth, s);
    const PlayerPhase phase = PlayerPhaseNow(s);
    const bool playerInPits = phase == PlayerPhase::pit || phase == PlayerPhase::garage;
    for (size_t i = 0; i < s.field.cars.size(); ++i) {
        const Car& car = s.field.cars[i];
        bool player = static_cast<int>(i) == s.field.playerIndex;
        Put(truth, std::fprintf(truth.cars, "%.4f,%.4f,%zu,#%zu,%d,%d,%d,%.3f,%d\n", s.time, run, i,
                                i, player, car.place, car.timing.lapNumber,
                                LapDistance(car, s.track), player && playerInPits));
    }
}

void NoteTruthPause(Truth& truth) {
    // With no lap open, as on the grid, the pause is not recorded against any lap.
    if (truth.lapOpen) truth.open.pause = true;
}

void NoteTruthStall(Truth& truth) {
    if (truth.lapOpen) truth.open.stall = true;
}

bool CloseTruth(Truth& truth) {
    if (truth.lapOpen) WriteLap(truth, "run", -1, truth.fuel, truth.odometer);
    if (truth.stopUnderWay) WriteStop(truth, truth.stop, -1);
    // fclose writes out what is still buffered, so a full disk may show up only here.
    for (FILE* file : {truth.steps, truth.laps, truth.cars, truth.stops})
        if (file && std::fclose(file) != 0) truth.failed = true;
    // With the pointers null, a second call closes nothing twice.
    truth.steps = truth.laps = truth.cars = truth.stops = nullptr;
    return !truth.failed;
}
