#pragma once
// One race session as the simulator would run it: a countdown on the grid, then the green flag
// and the field lapping the track, under a session clock and slowly changing weather.
#include <random>
#include <vector>

#include "field.h"
#include "pit_stop.h"
#include "player.h"
#include "reference_lap.h"
#include "track.h"

struct SessionSettings {
    int cars = 20;
    double paceSpread = 0;      // share the others' paces spread round the player's; 0: at random
    double trackLength = 4200;  // m
    unsigned seed = 1;
    double length = 1800;       // s from the session's start to the end of its time
    std::vector<PitRequest> pits;  // the player's stops, each on a lap of its own
    double pitLaneLength = -1;  // m; < 0: defaultPitLaneShare of the lap
    double pitSpeedLimit = defaultPitSpeedLimit;  // m/s
    double paceLoss = 0;        // s each lap of a stint is slower than the one before
    double yellowAt = -1;       // s on the session clock a full-course yellow comes out; < 0: none
    double yellowSeconds = 60;  // s it stays out
    double sectorYellowAt = -1;       // s on the session clock a local yellow comes out; < 0: none
    double sectorYellowSeconds = 30;  // s it stays out
    int sectorYellow = 0;             // the sector it is in, 1 to 3
    double lineExcess = 0;      // share the player's driven line is longer than the lap (-0.03: shorter)
    double spinAt = -1;         // s on the session clock the player spins to a standstill; < 0: never
    double spinSeconds = 2;     // s it stands
    double garageAt = -1;       // s on the session clock the player returns to the garage; < 0: never
    double garageSeconds = 15;  // s the new car stands in the garage
};

// The player's spin: sliding to a standstill on the track (never in the pit lane), standing,
// then driving on.
struct Spin {
    enum Phase { waiting, sliding, standing, done };
    Phase phase = done;
    double at = 0;            // s on the session clock, at the soonest
    double seconds = 2;       // s standing
    double stoppedSince = 0;  // s on the session clock
};
constexpr double spinDeceleration = 15;  // m/s² while sliding

// The player's return to the garage: the car is taken to the pit box, the lap count starts
// again from 0 and a new car (player.h) stands there, then drives out through the pit lane.
struct GarageReturn {
    enum Phase { waiting, standing, leaving, done };
    Phase phase = done;
    double at = 0;        // s on the session clock, at the soonest
    double seconds = 15;  // s standing
    double since = 0;     // s on the session clock
};

// What the player is doing, for the truth: the words of PlayerPhaseName.
enum class PlayerPhase { grid, race, pit, spin, garage, finished };
const char* PlayerPhaseName(PlayerPhase phase);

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
    double sectorYellowFrom = -1, sectorYellowUntil = -1;  // s: the local yellow
    int sectorYellow = 0;       // its sector, 1 to 3
    PitLane lane;
    PitStop pit;
    StintPaces stint;           // the player's pace over a stint (--pace-loss)
    int lapTyreLaps = 0;        // laps the player's tyres had done when its lap under way began
    Spin spin;
    GarageReturn garage;
    int carNumber = 1;          // the player's car: 2 after a return to the garage
    double lineExcess = 0;      // SessionSettings::lineExcess
    double odometer = 0;        // m the player's telemetry speed has covered since the start
    int sessionNumber = 10;     // the race, in the host's numbering
    std::mt19937 random;
};

Session StartSession(const SessionSettings& settings);

// Called after every step of the session, for a record of what truly happened.
using StepObserver = void (*)(const Session& session, void* context);

// Runs the session clock on by the whole steps in `seconds`; the rest is left for later.
void AdvanceSession(Session& session, double seconds, StepObserver observer = nullptr,
                    void* context = nullptr);

// Host game phase code: 4 countdown, 5 green flag, 8 session over (the leader has finished).
int GamePhase(const Session& session);

// Host full-course yellow code: 0 none, 4 out (pits open).
int YellowFlagState(const Session& session);

// Host local yellow code of a sector (1 to 3): 1 a yellow in it, 0 none. The field drives on
// at its pace through it.
int SectorFlag(const Session& session, int sector);

// The sector (1 to 3) a local yellow is out in, or 0.
int SectorYellowNow(const Session& session);

// True once every car has finished and stands still.
bool SessionOver(const Session& session);

const Car& PlayerCar(const Session& session);

// The player's speed as the telemetry shows it, m/s: along the driven line, which is
// (1 + e·(1 + ½·sin(4π·d/L))) times the track's length at d metres into a lap of L metres, for
// the line excess e: over a whole lap the speed integrates to (1 + e)·L.
double PlayerLineSpeed(const Session& session);

PlayerPhase PlayerPhaseNow(const Session& session);
