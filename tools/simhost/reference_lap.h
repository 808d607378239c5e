#pragma once
// The player's clean lap: its car alone on the track at its own pace, from a flying start, and
// never held up (no pit lane, no yellow, no loss of pace over a stint). It is the host's
// yardstick for what a pit stop costs and for the pace that gives a stint's slower laps.
// Driven step by step as the session drives its cars, so it is what the session's car would do.
#include <vector>

#include "track.h"

// Seconds the clean car at `pace` takes over the `metres` (up to a lap) that follow `from` m
// into its lap.
double CleanSeconds(const Track& track, double pace, double from, double metres);

double CleanLapSeconds(const Track& track, double pace);

// The pace, below `pace`, at which the clean lap takes `seconds` (more than at `pace`).
double PaceForCleanLap(const Track& track, double pace, double seconds);

// The paces that make each lap of a stint `perLap` seconds slower than the one before, from
// the car's own on the first lap of new tyres; worked out once for each lap of the stint.
struct StintPaces {
    double perLap = 0;          // s
    double basePace = 0;        // the car's, which the paces below were worked out from
    std::vector<double> paces;  // by laps the tyres had done when the lap began
};

// The pace for a lap begun on tyres that had done `tyreLaps` laps.
double StintPace(StintPaces& stint, const Track& track, double basePace, int tyreLaps);
