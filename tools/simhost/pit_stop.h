#pragma once
// The player's pit stops, each asked for on a lap of its own (--pit-at LAP[:LITRES]) and made
// in the order of their laps: on its lap the car turns into the pit lane at the lane's entry,
// slows to the lane's speed limit, stops at its box while new tyres go on and the fuel asked
// for goes in, and drives out through the line to the lane's exit on the next lap. Owned by
// the session and moved on once a step; what each stop took is kept for the truth.
#include <vector>

#include "field.h"
#include "player.h"

struct PitRequest {
    int lap = 0;         // the simulator's lap number the stop is made on
    double litres = -1;  // to put in; < 0: fill the tank
};

// Where the lane runs, m into the lap: in at `entry` on the stop's lap, the box at `box` on the
// same lap, out at `exit` on the next lap.
struct PitLane {
    double entry = 0, box = 0, exit = 0;  // m
    double speedLimit = 22;               // m/s
};
constexpr double pitBoxShare = 0.96;           // of the lap
constexpr double defaultPitLaneShare = 0.22;   // of the lap: from 86 % to 8 % of the next
constexpr double pitBoxAlongLane = 10.0 / 22;  // share of the lane before the box
constexpr double defaultPitSpeedLimit = 22;    // m/s, 79.2 km/h
constexpr double refuelRate = 4;               // litres a second
constexpr double tankCapacity = 100;           // litres
constexpr double pitStopSeconds = 5;           // at least, stationary: the tyres

// A lane of `length` m (at most half the lap) with the box where it always is.
PitLane LayPitLane(double lapLength, double length, double speedLimit);

// One stop's moments on the session clock (s; < 0: not reached) and its fuel.
struct PitStopTimes {
    int car = 0, lap = 0;  // the player's car (1, 2 after the garage) and the stop's lap
    double entered = -1, stopped = -1, left = -1, exit = -1;
    double litres = 0;     // to put in, settled as the car stops
    double added = 0;      // litres put in so far
};

struct PitStop {
    enum Phase { waiting, inLane, stopped, leaving, done };
    Phase phase = done;              // waiting: for the next stop asked; done: none is left
    std::vector<PitRequest> asked;   // by lap
    size_t next = 0;                 // the stop waited for or under way
    PitStopTimes now;                // the stop under way
    std::vector<PitStopTimes> made;  // made or called off, in turn
};

// The stops asked for, sorted by lap (each lap at most once).
PitStop PlanPitStops(std::vector<PitRequest> asked);

// True from the lane's entry to its exit.
bool InPitLane(const PitStop& pit);

// Stops asked for and not yet made, the one under way included: the host's scheduled stops.
int PitStopsLeft(const PitStop& pit);

// [every step, before the car moves] moves the stop on from phase to phase and gives the most
// the player may drive at (0: standing at the box, 1e9: no cap). New tyres go on as it stops.
double PitSpeedCap(PitStop& pit, const PitLane& lane, const Car& car, Player& player,
                   const Track& track, double now, int carNumber);

// [every step, after the car moved] the fuel that goes in while it stands.
void Refuel(PitStop& pit, Player& player, double dt);

// The stop under way, if any, ends where it is (the car is taken to the garage); the next one
// asked for is waited for.
void CallOffPitStop(PitStop& pit);
