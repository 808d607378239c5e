/*
 * Moves the cars round the track in small time steps and derives lap times, sector times, places
 * and gaps from one running distance per car, `covered`, which is not reset at the line. LineUp
 * sets the distances, paces and mark times; then DriverAcceleration gives an acceleration for
 * MoveCar to apply, and RankField compares the cars where they stand. The gaps rest on
 * `markTimes`: MoveCar appends to it, PlaceCarBack cuts it and TimeAt reads it, so its size must
 * stay in step with `covered`.
 */
#include "field.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Mark 0 lies here. Slots stand at -(6 + 8 * slot) m, so slot 124, at -998 m, is the last one in
// front of it.
constexpr double gridOrigin = -1000.0;  // m: behind the last grid slot of the largest field
constexpr double markSpacing = 10.0;    // m
constexpr double gridSpacing = 8.0;     // m between grid slots

// Rounds down below zero too: -6 m gives 99.4 and so mark 99, the one at -10 m. The start line is
// mark 100.
int MarkIndex(double covered) {
    return static_cast<int>(std::floor((covered - gridOrigin) / markSpacing));
}

// Session time at which `car` was at `covered` (not past where it is `now`), or a negative
// number if it never was there.
double TimeAt(const Car& car, double covered, double now) {
    double at = (covered - gridOrigin) / markSpacing;
    int i = static_cast<int>(std::floor(at));
    int marks = static_cast<int>(car.markTimes.size());
    if (i < 0 || i >= marks) return -1;
    double from = gridOrigin + i * markSpacing;
    // Past the last mark the stretch ends at the car itself, now. With the 40 m mark reached at
    // 20.0 s and the car at 47 m at 20.2 s, 43.5 m gives 20.0 + 3.5 / 7 * 0.2 = 20.1 s.
    double to = i + 1 < marks ? from + markSpacing : car.covered;
    double toTime = i + 1 < marks ? car.markTimes[i + 1] : now;
    // A car exactly on its last mark leaves a stretch of no length, which would divide by zero
    // below.
    if (to <= from) return car.markTimes[i];
    return car.markTimes[i] + (covered - from) / (to - from) * (toTime - car.markTimes[i]);
}

// Closes the running lap at `when` and opens the next. The first crossing, from the grid, finds
// lap number 0 and has no lap to close.
void CrossLine(Car& car, double when) {
    LapTiming& t = car.timing;
    if (t.lapNumber >= 1) {
        t.lastLapTime = when - t.lapStartTime;
        t.lastSector1 = t.currentSector1;
        t.lastSector2 = t.currentSector2;
        if (t.bestLapTime < 0 || t.lastLapTime < t.bestLapTime) t.bestLapTime = t.lastLapTime;
        if (t.lastSector1 > 0 && (t.bestSector1 < 0 || t.lastSector1 < t.bestSector1))
            t.bestSector1 = t.lastSector1;
        if (t.lastSector2 > 0 && (t.bestSector2 < 0 || t.lastSector2 < t.bestSector2))
            t.bestSector2 = t.lastSector2;
    }
    t.lapNumber += 1;
    t.lapStartTime = when;
    t.currentSector1 = -1;
    t.currentSector2 = -1;
}

}  // namespace

Field LineUp(int carCount, std::mt19937& random, double paceSpread) {
    Field field;
    field.cars.resize(carCount);
    std::uniform_real_distribution<double> pace(0.955, 0.995);
    std::vector<int> grid(carCount);
    std::iota(grid.begin(), grid.end(), 0);
    std::shuffle(grid.begin(), grid.end(), random);
    field.playerIndex = static_cast<int>(random() % carCount);
    for (int slot = 0; slot < carCount; ++slot) {
        Car& car = field.cars[grid[slot]];
        car.covered = -(6.0 + gridSpacing * slot);
        car.pace = pace(random);
        car.lapPace = car.pace;
        // It has stood at every mark up to its grid slot since the session began.
        car.markTimes.assign(MarkIndex(car.covered) + 1, 0.0);
    }
    if (paceSpread > 0) {
        // Evenly, so that some cars surely lap the player and the player laps some; in the
        // entries' order, which the shuffled grid leaves unrelated to the grid's. The draws
        // above are made all the same, for a seed to give the same grid and weather.
        int others = carCount - 1, k = 0;
        for (int i = 0; i < carCount; ++i) {
            if (i == field.playerIndex) continue;
            // `k` counts the other cars only. Four of them get shares -1, -1/3, 1/3 and 1; a
            // single one gets 0, as the division would be by zero.
            double share = others > 1 ? -1 + 2.0 * k++ / (others - 1) : 0;
            field.cars[i].pace = field.cars[i].lapPace = playerPace * (1 + paceSpread * share);
        }
    }
    field.cars[field.playerIndex].pace = playerPace;
    field.cars[field.playerIndex].lapPace = playerPace;
    RankField(field, 0);
    return field;
}

double DriverAcceleration(const Car& car, const Track& track, const CarLimits& limits,
                          double paceShare, double speedCap) {
    // The driver looks further ahead the faster the car goes: 22 m at 50 m/s.
    double ahead = car.covered + 2.0 + 0.4 * car.speed;
    double target = std::min(speedCap, TrackAt(track, ahead).speed * car.lapPace * paceShare);
    // Aims to close the difference in 0.4 s: 50 m/s with a target of 48 asks for -5 m/s².
    double wanted = (target - car.speed) / 0.4;
    return std::clamp(wanted, -limits.braking, FullThrottleAcceleration(limits, car.speed));
}

void MoveCar(Car& car, const Track& track, double acceleration, double now, double dt,
             std::mt19937& random) {
    double before = car.covered;
    car.speed = std::max(0.0, car.speed + acceleration * dt);
    car.covered += car.speed * dt;
    double step = car.covered - before;
    // `now` is the start of the step and the speed is constant within it, so the share of the
    // distance is the share of the time. At 50 m/s a 0.004 s step covers 0.2 m; from 99.95 m the
    // 100 m mark is reached a quarter of the way through, 0.001 s after `now`.
    auto crossing = [&](double at) { return now + dt * (step > 0 ? (at - before) / step : 1.0); };

    for (int mark = static_cast<int>(car.markTimes.size()); mark <= MarkIndex(car.covered);
         ++mark) {
        car.markTimes.push_back(crossing(gridOrigin + mark * markSpacing));
    }

    // Rounding down also serves the grid: from -6 m the lap starts one length behind the line, so
    // the next line is at 0. At most one crossing is handled, so a step must be shorter than a
    // lap.
    double lapStart = std::floor(before / track.length) * track.length;
    double line = lapStart + track.length;
    if (car.covered >= line) {
        CrossLine(car, crossing(line));
        std::uniform_real_distribution<double> off(0.0, 0.010);
        car.lapPace = car.pace * (1.0 - off(random));
        lapStart = line;
    }
    LapTiming& t = car.timing;
    if (t.lapNumber >= 1) {
        // After a crossing `lapStart` is already the new lap's. Each sector time is set once a
        // lap, while it is still negative.
        double s1 = lapStart + track.sector1End, s2 = lapStart + track.sector2End;
        if (t.currentSector1 < 0 && before < s1 && car.covered >= s1)
            t.currentSector1 = crossing(s1) - t.lapStartTime;
        if (t.currentSector2 < 0 && before < s2 && car.covered >= s2)
            t.currentSector2 = crossing(s2) - t.lapStartTime;
    }
}

void PlaceCarBack(Car& car, double covered, double now) {
    car.covered = covered;
    size_t marks = static_cast<size_t>(std::max(0, MarkIndex(covered) + 1));
    if (car.markTimes.size() > marks) car.markTimes.resize(marks);
    // The last mark kept may have been passed long ago; setting it to `now` stops TimeAt from
    // spreading that old time over the stretch up to the car.
    if (!car.markTimes.empty()) car.markTimes.back() = now;
}

// `now` must be the time the positions stand for, which is the end of a MoveCar step, not its
// start. Cars level on distance keep the order of their entries.
void RankField(Field& field, double now) {
    std::vector<int> order(field.cars.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return field.cars[a].covered > field.cars[b].covered;
    });
    for (size_t place = 0; place < order.size(); ++place) {
        Car& car = field.cars[order[place]];
        car.place = static_cast<int>(place) + 1;
        if (place == 0) {
            car.timeBehindNext = 0;
            continue;
        }
        double passed = TimeAt(field.cars[order[place - 1]], car.covered, now);
        car.timeBehindNext = passed >= 0 ? std::max(0.0, now - passed) : 0.0;
    }
}

double LapDistance(const Car& car, const Track& track) {
    // fmod keeps the sign, so a car at -6 m on a 5000 m lap gives -6 and is moved to 4994, in the
    // third sector.
    double d = std::fmod(car.covered, track.length);
    return d < 0 ? d + track.length : d;
}

int HostSector(const Track& track, double lapDistance) {
    if (lapDistance < track.sector1End) return 1;
    if (lapDistance < track.sector2End) return 2;
    return 0;
}
