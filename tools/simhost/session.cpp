#include "session.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double stepSeconds = 0.004;

void Step(Session& s, double dt) {
    bool racing = s.time >= s.greenFlagTime && s.time < s.endTime;
    const CarLimits& limits = StandardCar();
    for (size_t i = 0; i < s.field.cars.size(); ++i) {
        Car& car = s.field.cars[i];
        double acceleration = 0;
        if (racing) {
            acceleration = DriverAcceleration(car, s.track, limits);
            if (static_cast<int>(i) == s.field.playerIndex)
                acceleration = PlayerAccelerationLimit(s.player, acceleration);
        } else if (car.speed > 0) {
            acceleration = -limits.braking * 0.3;  // after the flag: slow down and stop
        }
        MoveCar(car, s.track, acceleration, s.time, dt, s.random);
        if (static_cast<int>(i) == s.field.playerIndex) {
            UpdatePlayer(s.player, car, acceleration, s.track, racing,
                         s.weather.trackTemperature, s.weather.ambientTemperature, dt, s.random);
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
    return s;
}

void AdvanceSession(Session& session, double seconds) {
    while (seconds > 1e-9) {
        double dt = std::min(stepSeconds, seconds);
        Step(session, dt);
        seconds -= dt;
    }
    RankField(session.field, session.time);
}

int GamePhase(const Session& session) {
    if (session.time < session.greenFlagTime) return 4;
    if (session.time >= session.endTime) return 8;
    return 5;
}

const Car& PlayerCar(const Session& session) {
    return session.field.cars[session.field.playerIndex];
}
