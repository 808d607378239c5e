#pragma once
// What truly happened in a run, for the tests and benches to compare with what a receiver made
// of the datagrams. CSV files, each optional:
//
// --truth: one line for every 4 ms step of the session clock the run simulated:
//   time,lap,lap_distance,fuel,x,y,z,speed,odometer,car,phase,run,sector_yellow
//   the session clock (s), the player's lap number, metres into it along the track (the
//   scoring's lap distance), litres in the tank, the position the telemetry shows (m), the
//   telemetry's speed (m/s, along the driven line), the metres that speed has covered since the
//   session began, the car (1; 2 after a return to the garage), what the player is doing
//   (PlayerPhaseName), the run's own clock at that moment (s since the host began to call
//   the plug-in: the session clock less --start-at, plus the pauses before it) and the sector
//   (1 to 3) whose flag in the scoring shows a local yellow (--sector-yellow-at), 0 for none.
//
// --truth-laps: one line for each lap of the player's under way during the run, when it ends:
//   car,lap,start,time,fuel_used,line,end,joined,first,out,pit,spin,pause,stall,yellow,clean,
//   tyre_laps,pace_loss
//   the car, the simulator's lap number, the session time it began at (the simulator's lap
//   start), the simulator's lap time (s; empty unless it ended at the line), litres burnt and
//   metres the telemetry's speed covered from its start to its end (empty for a lap under way
//   when the run began), how it ended (line, garage: the car was taken to the garage; run: the
//   run ended in it), then 0 or 1 for: the run began in it, it is the car's first lap (from the
//   grid or the garage), it began in the pit lane, the car stood at the pit box in it, spun in
//   it, the simulator was paused in it, scoring updates were held back in it, a full-course
//   yellow was out in it; clean: ended at the line and none of joined, first, out, pit, spin,
//   yellow (a pause or held scoring changes nothing the car did); then the laps its tyres had
//   done when it began (0 on the first lap of new tyres: the out lap after a stop, the car's
//   first lap) and the seconds --pace-loss made it slower for that (tyre_laps times the loss).
//
// --truth-cars: one line for each car, the player's included, in every scoring update the host
// makes (held back ones too, when made), as that update shows it:
//   time,run,car,name,player,place,lap,lap_distance,in_pits
//   the session clock the update shows (s), the run's clock when it was made (as --truth's
//   run), the car's vehicle entry index (the record's car arrays and playerIndex are indexed by
//   it; the record carries no driver names and no other cars' laps), the name the page gives
//   the car ("#" and that index), 1 on the player's line (else 0), its place (from 1), its lap
//   number (laps started, 0 on the grid, as --truth's lap: laps completed are one fewer once
//   it has started), metres into the lap (the scoring's lap distance, which the record
//   truncates to whole metres) and 1 while the car is in the pit lane or the garage (only the
//   player ever stops), else 0.
//
// --truth-stops: one line for each of the player's pit stops, when it ends at the lane's exit
// (or is called off by a return to the garage, or the run ends in it):
//   car,lap,entered,stopped,left,exit,fuel_added,lost
//   the car (as --truth-laps'), the lap it was asked for and made on, then on the session clock
//   (s) the moments it came into the pit lane, stood at the box, left the box and reached the
//   lane's exit (empty where it never did), the litres put in, and the seconds it lost from the
//   lane's entry to its exit against the car's clean lap over the same stretch (its own pace,
//   alone, with none of --pace-loss; empty unless it reached the exit). The lane's time is
//   exit - entered, of which left - stopped standing at the box.
#include <cstdio>
#include <string>

#include "session.h"

struct TruthLap {
    int car = 0, lap = 0;
    double start = 0;
    double fuelStart = 0, odometerStart = 0;
    bool joined = false, first = false, out = false, pit = false, spin = false, pause = false,
         stall = false, yellow = false;
    int tyreLaps = 0;
    double paceLoss = 0;  // s
};

// The files to write; an empty name: none.
struct TruthFiles {
    std::string steps, laps, cars, stops;
};

struct Truth {
    FILE* steps = nullptr;
    FILE* laps = nullptr;
    FILE* cars = nullptr;
    FILE* stops = nullptr;
    bool failed = false;
    double startAt = 0;    // s: --start-at
    const double* held = nullptr;  // s the session clock has stood still so far (pauses)
    // The step before, to find where in a step the car crossed the line.
    bool started = false;
    int car = 0, lap = 0;
    double time = 0, fuel = 0, odometer = 0;
    bool lapOpen = false;
    TruthLap open;
    size_t stopsWritten = 0;  // of the session's stops made
    bool stopUnderWay = false;
    PitStopTimes stop;        // the one under way
};

// Opens the files that are named and writes their headers; false with `error` when one cannot
// be written.
bool OpenTruth(Truth& truth, const TruthFiles& files, std::string& error);

// [every step of the session] a StepObserver: context is the Truth.
void WriteTruthStep(const Session& session, void* context);

// [every scoring update the host makes] every car as the update shows it.
void WriteTruthCars(Truth& truth, const Session& session);

// The host paused the simulator, or held scoring updates back, in the lap under way.
void NoteTruthPause(Truth& truth);
void NoteTruthStall(Truth& truth);

// Writes the lap under way and closes the files; false when writing failed.
bool CloseTruth(Truth& truth);
