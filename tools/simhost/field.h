#pragma once
// The field: every car's progress round the track, its lap and sector times, the running order
// and the time gaps. The player's car moves like the others; player.h adds what only the
// player's telemetry shows (engine, inputs, temperatures, tyres).
#include <random>
#include <vector>

#include "track.h"

// Lap and sector times as the host reports them: -1.0 where no time has been set yet.
struct LapTiming {
    int lapNumber = 0;        // laps started; 0 on the grid, before the first crossing
    double lapStartTime = 0;  // session time of the last crossing of the line, s
    double currentSector1 = -1, currentSector2 = -1;  // this lap; sector 2 includes sector 1
    double lastSector1 = -1, lastSector2 = -1, lastLapTime = -1;
    double bestSector1 = -1, bestSector2 = -1, bestLapTime = -1;
};

struct Car {
    double covered = 0;  // m since the green flag; negative on the grid behind the line
    double speed = 0;    // m/s
    double pace = 1;     // share of the track's limit speed this driver carries
    double lapPace = 1;  // pace on the current lap, a touch off `pace` by chance
    LapTiming timing;
    // Session time at which the car reached each 10 m mark (from gridOrigin): the time gap to
    // the car ahead is how long ago that car passed where this one is now.
    std::vector<double> markTimes;
    bool finished = false;      // has crossed the line after the session's time ran out
    int place = 0;              // from 1
    double timeBehindNext = 0;  // s behind the car one place ahead
};

struct Field {
    std::vector<Car> cars;
    int playerIndex = 0;
};

// s: the session clock moves on in steps of this, and every car with it.
constexpr double stepSeconds = 0.004;

// The player's pace: a share of the track's limit speed.
constexpr double playerPace = 0.978;

// Puts the cars on a grid behind the start line in a random order with random paces: each
// other car's between 0.955 and 0.995, or, for a `paceSpread` above 0, the others' spread
// evenly from (1 - paceSpread) to (1 + paceSpread) times the player's, in the entries' order.
Field LineUp(int carCount, std::mt19937& random, double paceSpread = 0);

// The acceleration a driver asks for at this instant: up to the speed that the track allows a
// little way ahead at `paceShare` of the driver's pace (less under a full-course yellow), never
// above `speedCap` m/s (the pit lane), within what the car can do.
double DriverAcceleration(const Car& car, const Track& track, const CarLimits& limits,
                          double paceShare = 1, double speedCap = 1e9);

// Moves a car on by `dt` with `acceleration`; crossing the line or a sector end sets its times.
void MoveCar(Car& car, const Track& track, double acceleration, double now, double dt,
             std::mt19937& random);

// Puts a car back to `covered` (behind where it is), as the simulator does when it takes a car
// to its garage: the marks it passed beyond there are forgotten, and it was at the last one `now`.
void PlaceCarBack(Car& car, double covered, double now);

// Places by distance covered and the time gaps to the car ahead.
void RankField(Field& field, double now);

// Distance into the current lap, m, in [0, length).
double LapDistance(const Car& car, const Track& track);

// Host sector code for a lap distance: 1 first, 2 second, 0 third.
int HostSector(const Track& track, double lapDistance);
