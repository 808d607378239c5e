#include "session.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double stepSeconds = 0.004;

// The most the player may drive at on the way through the pits, m/s (0: standing at the box,
// 1e9: no cap). Called once a step, it also moves the stop on from phase to phase.
double PitSpeedCap(Session& s, const Car& car) {
    PitStop& pit = s.pit;
    const double length = s.track.length;
    double into = LapDistance(car, s.track);
    int lap = car.timing.lapNumber;
    if (pit.phase == PitStop::waiting && lap == pit.lap && into >= pitEntryShare * length)
        pit.phase = PitStop::inLane;
    if (pit.phase == PitStop::inLane) {
        // Braking gently to a standstill at the box.
        double left = pitBoxShare * length - into;
        if (lap != pit.lap || left < 0.3) {
            pit.phase = PitStop::stopped;
            pit.stoppedSince = s.time;
            return 0;
        }
        return std::min(pitLaneSpeed, std::sqrt(2 * 5.0 * left) + 0.3);
    }
    if (pit.phase == PitStop::stopped) {
        double filling = (tankCapacity - s.player.fuel) / refuelRate;
        if (s.time - pit.stoppedSince >= std::max(pitStopSeconds, filling)) pit.phase = PitStop::leaving;
        else return 0;
    }
    if (pit.phase == PitStop::leaving) {
        if (lap > pit.lap && into >= pitExitShare * length && into < 0.5 * length) {
            pit.phase = PitStop::done;
        } else {
            return pitLaneSpeed;
        }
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
        if (racing) {
            double cap = isPlayer ? PitSpeedCap(s, car) : 1e9;
            acceleration = DriverAcceleration(car, s.track, limits, paceShare, cap);
            if (isPlayer) acceleration = PlayerAccelerationLimit(s.player, acceleration);
            if (cap == 0) {
                acceleration = 0;
                car.speed = 0;
            }
        } else if (car.speed > 0) {
            acceleration = -limits.braking * 0.3;  // after the flag: slow down and stop
        }
        int lap = car.timing.lapNumber;
        MoveCar(car, s.track, acceleration, s.time, dt, s.random);
        if (car.timing.lapNumber != lap && s.time >= s.endTime && green) car.finished = true;
        if (isPlayer) {
            UpdatePlayer(s.player, car, acceleration, s.track, racing,
                         s.weather.trackTemperature, s.weather.ambientTemperature, dt, s.random);
            if (s.pit.phase == PitStop::stopped)
                s.player.fuel = std::min(tankCapacity, s.player.fuel + refuelRate * dt);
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
    s.field = LineUp(settings.cars, s.random);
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
    s.pit.lap = settings.pitLap;
    if (settings.pitLap <= 0) s.pit.phase = PitStop::done;
    if (settings.yellowAt >= 0) {
        s.yellowFrom = settings.yellowAt;
        s.yellowUntil = settings.yellowAt + settings.yellowSeconds;
    }
    return s;
}

void AdvanceSession(Session& session, double seconds, StepObserver observer, void* context) {
    while (seconds > 1e-9) {
        double dt = std::min(stepSeconds, seconds);
        Step(session, dt);
        if (observer) observer(session, context);
        seconds -= dt;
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

bool SessionOver(const Session& session) {
    for (const Car& car : session.field.cars)
        if (!car.finished || car.speed > 0) return false;
    return true;
}

const Car& PlayerCar(const Session& session) {
    return session.field.cars[session.field.playerIndex];
}
