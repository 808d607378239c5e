/*
 * Simulates one car alone on the track to time a lap or part of one, and inverts that to find the
 * pace for a wanted time. StintPace builds on both, keeping its results in the caller's StintPaces
 * because each new entry costs several simulated laps.
 */
#include "reference_lap.h"

#include <algorithm>
#include <cmath>

#include "field.h"

double CleanSeconds(const Track& track, double pace, double from, double metres) {
    // From a standstill a whole lap before the line, so that it comes to the line at speed.
    Car car;
    car.covered = -track.length;
    car.pace = car.lapPace = pace;
    const double start = std::max(0.0, from), end = start + std::min(metres, track.length);
    double time = 0, startTime = -1;
    while (time < 1e5) {
        double before = car.covered;
        double acceleration = DriverAcceleration(car, track, StandardCar());
        car.speed = std::max(0.0, car.speed + acceleration * stepSeconds);
        car.covered += car.speed * stepSeconds;
        auto crossing = [&](double at) {
            // Interpolates within the step: going from -1 m to 3 m, the line is crossed a quarter
            // of the way through.
            return time + stepSeconds * (at - before) / (car.covered - before);
        };
        if (startTime < 0 && car.covered >= start) startTime = crossing(start);
        if (car.covered >= end) return crossing(end) - startTime;
        time += stepSeconds;
    }
    // Reached when the car has not covered the distance within 1e5 simulated seconds.
    return 0;
}

double CleanLapSeconds(const Track& track, double pace) {
    return CleanSeconds(track, pace, 0, track.length);
}

double PaceForCleanLap(const Track& track, double pace, double seconds) {
    // A lap's time goes nearly as the inverse of the pace, so each try corrects by the ratio.
    double tried = pace;
    for (int i = 0; i < 8; ++i) {
        double lap = CleanLapSeconds(track, tried);
        if (std::fabs(lap - seconds) < 1e-4) break;
        // A lap of 100 s where 101 is wanted scales the pace by 100/101.
        tried *= lap / seconds;
    }
    return tried;
}

double StintPace(StintPaces& stint, const Track& track, double basePace, int tyreLaps) {
    if (stint.perLap <= 0 || tyreLaps <= 0) return basePace;
    // Another base pace makes the stored ones useless, so the list restarts with entry 0 as the
    // new base.
    if (stint.basePace != basePace) {
        stint.basePace = basePace;
        stint.paces.assign(1, basePace);
    }
    if (static_cast<int>(stint.paces.size()) <= tyreLaps) {
        const double clean = CleanLapSeconds(track, basePace);
        while (static_cast<int>(stint.paces.size()) <= tyreLaps) {
            double seconds = clean + stint.perLap * static_cast<double>(stint.paces.size());
            // Starting from the previous lap's pace, already close, keeps the tries few.
            stint.paces.push_back(PaceForCleanLap(track, stint.paces.back(), seconds));
        }
    }
    return stint.paces[tyreLaps];
}
