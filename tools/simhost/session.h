#pragma once
// One race session as the simulator would run it: a countdown on the grid, then the green flag
// and the field lapping the track, under a session clock and slowly changing weather.
#include <random>

#include "field.h"
#include "player.h"
#include "track.h"

struct SessionSettings {
    int cars = 20;
    double trackLength = 4200;  // m
    unsigned seed = 1;
    double length = 1800;       // s from the session's start to the end of its time
    int pitLap = 0;             // the player stops on this lap; 0: never
    double yellowAt = -1;       // s on the session clock a full-course yellow comes out; < 0: none
    double yellowSeconds = 60;  // s it stays out
};

// The player's pit stop: in at the pit lane's entry on its lap, down to the lane's speed
// limit, stopped at the box while the tank is filled, out through the line to the lane's exit
// on the next lap.
struct PitStop {
    enum Phase { waiting, inLane, stopped, leaving, done };
    int lap = 0;
    Phase phase = waiting;
    double stoppedSince = 0;  // s on the session clock
};
constexpr double pitLaneSpeed = 22;      // m/s, 79 km/h
constexpr double pitEntryShare = 0.86;   // of the lap, on the stop's lap
constexpr double pitBoxShare = 0.96;
constexpr double pitExitShare = 0.08;    // of the lap, on the lap after
constexpr double refuelRate = 4;         // litres a second
constexpr double tankCapacity = 100;     // litres
constexpr double pitStopSeconds = 5;     // at least, stationary

struct Weather {
    double cloudDarkness, rainSeverity;          // 0 to 1
    double ambientTemperature, trackTemperature; // °C
    double wind[3];
    double onPathWetness, offPathWetness;        // 0 to 1
};

struct Session {
    Track track;
    Field field;
    Player player;
    Weather weather;
    double time = 0;            // s on the session clock
    double greenFlagTime = 3;   // s: the countdown before it
    double endTime = 1800;      // s: the time runs out; each car finishes the lap under way
    double yellowFrom = -1, yellowUntil = -1;  // s: the full-course yellow
    PitStop pit;
    int sessionNumber = 10;     // the race, in the host's numbering
    std::mt19937 random;
};

Session StartSession(const SessionSettings& settings);

// Called after every step of the session, for a record of what truly happened.
using StepObserver = void (*)(const Session& session, void* context);

// Runs the session clock on by `seconds`, in small steps.
void AdvanceSession(Session& session, double seconds, StepObserver observer = nullptr,
                    void* context = nullptr);

// Host game phase code: 4 countdown, 5 green flag, 8 session over (the leader has finished).
int GamePhase(const Session& session);

// Host full-course yellow code: 0 none, 4 out (pits open).
int YellowFlagState(const Session& session);

// True once every car has finished and stands still.
bool SessionOver(const Session& session);

const Car& PlayerCar(const Session& session);
