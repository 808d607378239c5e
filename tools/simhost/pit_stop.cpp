/*
 * Works through the sorted stop requests one at a time, steering the car purely by the speed cap
 * returned each step. PitSpeedCap moves the phases on and settles the fuel wanted as the car
 * stops; Refuel then adds it step by step, and a later PitSpeedCap call lets the car go once it is
 * in. Finished and called-off stops both close through EndStop.
 */
#include "pit_stop.h"

#include <algorithm>
#include <cmath>

namespace {

void EndStop(PitStop& pit) {
    pit.made.push_back(pit.now);
    pit.now = PitStopTimes();
    pit.next += 1;
    pit.phase = pit.next < pit.asked.size() ? PitStop::waiting : PitStop::done;
}

}  // namespace

PitLane LayPitLane(double lapLength, double length, double speedLimit) {
    PitLane lane;
    lane.box = pitBoxShare * lapLength;
    lane.entry = lane.box - pitBoxAlongLane * length;
    // The exit lies beyond the line, so one lap comes off: a 5000 m lap with a 1100 m lane gives
    // box 4800, entry 4300, exit 400.
    lane.exit = lane.box + (1 - pitBoxAlongLane) * length - lapLength;
    lane.speedLimit = speedLimit;
    return lane;
}

PitStop PlanPitStops(std::vector<PitRequest> asked) {
    PitStop pit;
    std::sort(asked.begin(), asked.end(),
              [](const PitRequest& a, const PitRequest& b) { return a.lap < b.lap; });
    pit.asked = asked;
    pit.phase = asked.empty() ? PitStop::done : PitStop::waiting;
    return pit;
}

bool InPitLane(const PitStop& pit) {
    return pit.phase == PitStop::inLane || pit.phase == PitStop::stopped ||
           pit.phase == PitStop::leaving;
}

int PitStopsLeft(const PitStop& pit) {
    return static_cast<int>(pit.asked.size() - pit.next);
}

double PitSpeedCap(PitStop& pit, const PitLane& lane, const Car& car, Player& player,
                   const Track& track, double now, int carNumber) {
    double into = LapDistance(car, track);
    int lap = car.timing.lapNumber;
    if (pit.phase == PitStop::waiting && lap == pit.asked[pit.next].lap && into >= lane.entry) {
        pit.phase = PitStop::inLane;
        pit.now.car = carNumber;
        pit.now.lap = lap;
        pit.now.entered = now;
    }
    if (pit.phase == PitStop::inLane) {
        // Braking gently to a standstill at the box.
        double left = lane.box - into;
        // The lap test also stops a car that has crossed the line before coming within 0.3 m of
        // the box.
        if (lap != pit.now.lap || left < 0.3) {
            pit.phase = PitStop::stopped;
            pit.now.stopped = now;
            double room = std::max(0.0, tankCapacity - player.fuel);
            double asked = pit.asked[pit.next].litres;
            pit.now.litres = asked < 0 ? room : std::min(asked, room);
            FitNewTyres(player);
            return 0;
        }
        // From v² = 2·a·d at 5 m/s²; the added 0.3 keeps the car rolling up to the box. A 22 m/s
        // limit gives way about 47 m before it.
        return std::min(lane.speedLimit, std::sqrt(2 * 5.0 * left) + 0.3);
    }
    if (pit.phase == PitStop::stopped) {
        bool filled = pit.now.added >= pit.now.litres - 1e-9;
        // Fuel or tyres, whichever takes longer: 38 litres need 9.5 s, 10 litres still wait the
        // full 5 s.
        if (now - pit.now.stopped < pitStopSeconds || !filled) return 0;
        pit.phase = PitStop::leaving;
        pit.now.left = now;
    }
    if (pit.phase == PitStop::leaving) {
        // At the box the car is already past `exit` in metres, so the lap must have changed too.
        if (lap > pit.now.lap && into >= lane.exit && into < 0.5 * track.length) {
            pit.now.exit = now;
            EndStop(pit);
        } else {
            return lane.speedLimit;
        }
    }
    return 1e9;
}

void Refuel(PitStop& pit, Player& player, double dt) {
    if (pit.phase != PitStop::stopped) return;
    double litres = std::min(refuelRate * dt, pit.now.litres - pit.now.added);
    pit.now.added += litres;
    player.fuel = std::min(tankCapacity, player.fuel + litres);
}

void CallOffPitStop(PitStop& pit) {
    if (InPitLane(pit)) EndStop(pit);
}
