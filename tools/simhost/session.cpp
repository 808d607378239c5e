#include "session.h"

#include <algorithm>
#include <cmath>

namespace {

// Moves the spin on from phase to phase; the acceleration it forces on the player (sliding:
// braking hard; standing: none, with the speed held at 0), or NaN when it forces none.
double SpinAcceleration(Session& s, Car& car) {
    Spin& spin = s.spin;
    bool onTrack = !InPitLane(s.pit) &&
                   (s.garage.phase == GarageReturn::waiting || s.garage.phase == GarageReturn::done);
    if (spin.phase == Spin::waiting && s.time >= spin.at && onTrack && car.speed > 5)
        spin.phase = Spin::sliding;
    if (spin.phase == Spin::sliding) {
        if (car.speed > spinDeceleration * stepSeconds) return -spinDeceleration;
        spin.phase = Spin::standing;
        spin.stoppedSince = s.time;
    }
    if (spin.phase == Spin::standing) {
        if (s.time - spin.stoppedSince < spin.seconds) {
            car.speed = 0;
            return 0;
        }
        spin.phase = Spin::done;
    }
    return std::nan("");
}

// Takes the player's car to the pit box behind it, with the lap count at 0 again, and puts the
// second car there.
void EnterGarage(Session& s, Car& car) {
    const double length = s.track.length, box = s.lane.box;
    PlaceCarBack(car, std::floor((car.covered - box) / length) * length + box, s.time);
    car.speed = 0;
    car.timing = LapTiming();
    car.timing.lapStartTime = s.time;
    car.pace = car.lapPace = secondCarPace;
    s.player = PrepareSecondCar(s.weather.ambientTemperature);
    s.carNumber += 1;
    s.lapTyreLaps = 0;
    if (s.spin.phase == Spin::sliding || s.spin.phase == Spin::standing) s.spin.phase = Spin::done;
    CallOffPitStop(s.pit);
    s.garage.phase = GarageReturn::standing;
    s.garage.since = s.time;
}

// The player has just crossed the line: the new lap is driven at the pace its tyres have left
// (the chance that MoveCar gave it stays), and they have one more lap on them.
void StartPlayerLap(Session& s, Car& car) {
    s.lapTyreLaps = s.player.tyreLaps;
    car.lapPace *= StintPace(s.stint, s.track, car.pace, s.player.tyreLaps) / car.pace;
    s.player.tyreLaps += 1;
}

// The most the player may drive at on the way out of the garage, as PitSpeedCap.
double GarageSpeedCap(Session& s, Car& car) {
    GarageReturn& garage = s.garage;
    if (garage.phase == GarageReturn::waiting && s.time >= garage.at && car.timing.lapNumber >= 1)
        EnterGarage(s, car);
    if (garage.phase == GarageReturn::standing) {
        if (s.time - garage.since < garage.seconds) return 0;
        garage.phase = GarageReturn::leaving;
    }
    if (garage.phase == GarageReturn::leaving) {
        double into = LapDistance(car, s.track);
        if (car.timing.lapNumber >= 1 && into >= s.lane.exit &&
            into < 0.5 * s.track.length)
            garage.phase = GarageReturn::done;
        else
            return s.lane.speedLimit;
    }
    return 1e9;
}

void Step(Session& s, double dt) {
    bool green = s.time >= s.greenFlagTime;
    double paceShare = YellowFlagState(s) > 0 ? 0.6 : 1.0;
    const CarLimits& limits = StandardCar();
    for (size_t i = 0; i < s.field.cars.size(); ++i) {
        Car& car = s.field.cars[i];
        bool isPlayer = static_cast<int>(i) == s.field.playerIndex;
        bool racing = green && !car.finished;
        double acceleration = 0;
        bool inGarage = false;
        if (racing) {
            double cap = 1e9;
            if (isPlayer) {
                cap = std::min(GarageSpeedCap(s, car), PitSpeedCap(s.pit, s.lane, car, s.player,
                                                                   s.track, s.time, s.carNumber));
                inGarage = s.garage.phase == GarageReturn::standing;
            }
            acceleration = DriverAcceleration(car, s.track, limits, paceShare, cap);
            if (isPlayer) {
                acceleration = PlayerAccelerationLimit(s.player, acceleration);
                double spin = SpinAcceleration(s, car);
                if (!std::isnan(spin)) acceleration = spin;
            }
            if (cap == 0) {
                acceleration = 0;
                car.speed = 0;
            }
        } else if (car.speed > 0) {
            acceleration = -limits.braking * 0.3;  // after the flag: slow down and stop
        }
        int lap = car.timing.lapNumber;
        MoveCar(car, s.track, acceleration, s.time, dt, s.random);
        if (car.timing.lapNumber != lap && isPlayer) StartPlayerLap(s, car);
        if (car.timing.lapNumber != lap && s.time >= s.endTime && green) car.finished = true;
        if (isPlayer) {
            // In the garage the new car's telemetry stands still, as it stands.
            if (!inGarage)
                UpdatePlayer(s.player, car, acceleration, s.track, racing,
                             s.weather.trackTemperature, s.weather.ambientTemperature, dt, s.random);
            Refuel(s.pit, s.player, dt);
            s.odometer += PlayerLineSpeed(s) * dt;
        }
    }
    s.time += dt;
    // The sun warms the track a little through the session; the wind veers slowly.
    s.weather.trackTemperature += dt * 0.002;
    s.weather.wind[0] = 1.6 * std::cos(s.time / 300);
    s.weather.wind[2] = 1.6 * std::sin(s.time / 300);
}

}  // namespace

Session StartSession(const SessionSettings& settings) {
    Session s;
    s.random.seed(settings.seed);
    s.track = BuildTrack(settings.trackLength, StandardCar());
    s.field = LineUp(settings.cars, s.random, settings.paceSpread);
    std::uniform_real_distribution<double> spread(0.0, 1.0);
    s.weather.cloudDarkness = 0.2 + 0.3 * spread(s.random);
    s.weather.rainSeverity = 0;
    s.weather.ambientTemperature = 18 + 8 * spread(s.random);
    s.weather.trackTemperature = s.weather.ambientTemperature + 6 + 8 * spread(s.random);
    s.weather.wind[0] = 1.6;
    s.weather.wind[1] = 0;
    s.weather.wind[2] = 0;
    s.weather.onPathWetness = 0;
    s.weather.offPathWetness = 0.05 * spread(s.random);
    s.player = PreparePlayer(s.weather.ambientTemperature);
    s.endTime = settings.length;
    s.lane = LayPitLane(s.track.length,
                        settings.pitLaneLength < 0 ? defaultPitLaneShare * s.track.length
                                                   : settings.pitLaneLength,
                        settings.pitSpeedLimit);
    s.pit = PlanPitStops(settings.pits);
    s.stint.perLap = settings.paceLoss;
    s.lineExcess = settings.lineExcess;
    if (settings.spinAt >= 0) {
        s.spin.phase = Spin::waiting;
        s.spin.at = settings.spinAt;
        s.spin.seconds = settings.spinSeconds;
    }
    if (settings.garageAt >= 0) {
        s.garage.phase = GarageReturn::waiting;
        s.garage.at = settings.garageAt;
        s.garage.seconds = settings.garageSeconds;
    }
    if (settings.yellowAt >= 0) {
        s.yellowFrom = settings.yellowAt;
        s.yellowUntil = settings.yellowAt + settings.yellowSeconds;
    }
    if (settings.sectorYellowAt >= 0) {
        s.sectorYellowFrom = settings.sectorYellowAt;
        s.sectorYellowUntil = settings.sectorYellowAt + settings.sectorYellowSeconds;
        s.sectorYellow = settings.sectorYellow;
    }
    return s;
}

// Only whole steps: the chance the drivers and the tyres draw at each step then comes in the
// same order however the host's loop happens to be woken, and a seed gives the same race on
// every run. The part of a step left over is taken with the next call.
void AdvanceSession(Session& session, double seconds, StepObserver observer, void* context) {
    const long steps = static_cast<long>(std::floor(seconds / stepSeconds + 1e-6));
    for (long i = 0; i < steps; ++i) {
        Step(session, stepSeconds);
        if (observer) observer(session, context);
    }
    RankField(session.field, session.time);
}

int GamePhase(const Session& session) {
    if (session.time < session.greenFlagTime) return 4;
    for (const Car& car : session.field.cars)
        if (car.finished) return 8;
    return 5;
}

int YellowFlagState(const Session& session) {
    return session.time >= session.yellowFrom && session.time < session.yellowUntil ? 4 : 0;
}

int SectorYellowNow(const Session& session) {
    bool out = session.time >= session.sectorYellowFrom && session.time < session.sectorYellowUntil;
    return out ? session.sectorYellow : 0;
}

int SectorFlag(const Session& session, int sector) {
    return SectorYellowNow(session) == sector ? 1 : 0;
}

bool SessionOver(const Session& session) {
    for (const Car& car : session.field.cars)
        if (!car.finished || car.speed > 0) return false;
    return true;
}

const Car& PlayerCar(const Session& session) {
    return session.field.cars[session.field.playerIndex];
}

double PlayerLineSpeed(const Session& session) {
    constexpr double pi = 3.14159265358979323846;
    const Car& car = PlayerCar(session);
    if (session.lineExcess == 0) return car.speed;
    double phase = 4 * pi * LapDistance(car, session.track) / session.track.length;
    return car.speed * (1 + session.lineExcess * (1 + 0.5 * std::sin(phase)));
}

PlayerPhase PlayerPhaseNow(const Session& session) {
    if (session.time < session.greenFlagTime) return PlayerPhase::grid;
    if (PlayerCar(session).finished) return PlayerPhase::finished;
    if (session.garage.phase == GarageReturn::standing) return PlayerPhase::garage;
    if (session.spin.phase == Spin::sliding || session.spin.phase == Spin::standing)
        return PlayerPhase::spin;
    if (session.garage.phase == GarageReturn::leaving || InPitLane(session.pit))
        return PlayerPhase::pit;
    return PlayerPhase::race;
}

const char* PlayerPhaseName(PlayerPhase phase) {
    switch (phase) {
        case PlayerPhase::grid: return "grid";
        case PlayerPhase::race: return "race";
        case PlayerPhase::pit: return "pit";
        case PlayerPhase::spin: return "spin";
        case PlayerPhase::garage: return "garage";
        case PlayerPhase::finished: return "finished";
    }
    return "race";
}
