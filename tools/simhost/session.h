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
};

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
    double endTime = 1800;      // s
    int sessionNumber = 10;     // the race, in the host's numbering
    std::mt19937 random;
};

Session StartSession(const SessionSettings& settings);

// Runs the session clock on by `seconds`, in small steps.
void AdvanceSession(Session& session, double seconds);

// Host game phase code: 4 countdown, 5 green flag, 8 session over.
int GamePhase(const Session& session);

const Car& PlayerCar(const Session& session);
