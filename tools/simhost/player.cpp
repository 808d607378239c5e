/*
 * Derives the player's inputs, engine, fluids, fuel and wheels from a motion already decided
 * elsewhere; the one thing that acts back on the motion is the clutch, through
 * PlayerAccelerationLimit. Each step UpdatePlayer turns the acceleration into throttle or brake,
 * picks the gear, works out engine speed and fuel, and then hands the fresh accelerations and
 * brake to UpdateWheels. Temperatures, wear and fuel carry over from step to step, so a Player has
 * to come from PreparePlayer or PrepareSecondCar first.
 */
#include "player.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double gravity = 9.81;
constexpr double mass = 1250;           // kg
constexpr double wheelRadius = 0.33;    // m
constexpr double finalDrive = 3.4;
// Indexed by the gear itself; gears start at 1, so slot 0 is a filler.
constexpr double gearRatios[] = {0, 3.00, 2.20, 1.75, 1.45, 1.23, 1.07};
constexpr int topGear = 6;
constexpr double idleRpm = 1100;
constexpr double upshiftRpm = 8450;
constexpr double downshiftRpm = 4900;
constexpr double launchSeconds = 0.9;   // for the clutch to bite fully
constexpr double frontBrakeShare = 0.62;
constexpr double coldPressure = 145;    // kPa at 20 °C
constexpr double frontWeightShare = 0.47;

// Newtons on one wheel at rest: about 2882 at the front and 3250 at the rear.
double StaticLoad(int wheel) {
    double share = wheel < 2 ? frontWeightShare : 1 - frontWeightShare;
    return mass * gravity * share / 2;
}

// Road speed to wheel rad/s, through both ratios, then to rpm: 20 m/s in first gives about 5900.
double WheelRpm(double speed, int gear) {
    return speed / wheelRadius * gearRatios[gear] * finalDrive * 60 / (2 * pi);
}

// First-order lag towards `target` with time constant `tau`.
double Approach(double value, double target, double tau, double dt) {
    // Capping the share at 1 lands a step longer than `tau` on the target instead of beyond it.
    return value + (target - value) * std::min(1.0, dt / tau);
}

// Moves at most one gear a step. The two thresholds lie far enough apart that a shift does not
// call for its own reverse: leaving first at 8450 rpm drops to about 6200 in second, well above
// 4900.
void ChooseGear(Player& p, double speed) {
    if (p.gear < topGear && WheelRpm(speed, p.gear) > upshiftRpm) {
        p.gear += 1;
    } else if (p.gear > 1 && WheelRpm(speed, p.gear) < downshiftRpm) {
        p.gear -= 1;
    }
}

void UpdateWheels(Player& p, const Car& car, double trackTemperature, double ambient,
                  double dt) {
    const CarLimits& limits = StandardCar();
    double v = car.speed;
    double along = p.forwardAcceleration, across = p.lateralAcceleration;
    double downforce = 1.0 * v * v;  // N
    double combined = std::hypot(along, across) / (limits.lateralGrip * 1.05);
    // The fourth power keeps sliding small until the grip is nearly used up: half of it gives
    // 0.06, all of it 0.9.
    double sliding = std::clamp(std::pow(combined, 4.0) * 0.9, 0.0, 1.0);
    for (int w = 0; w < 4; ++w) {
        Wheel& wheel = p.wheels[w];
        bool front = w < 2, left = w % 2 == 0;
        double load = StaticLoad(w) + downforce * (front ? 0.45 : 0.55) / 2;
        // What one axle loses the other gains, so the sum stays the same; braking at 10 m/s² puts
        // 810 N more on each front wheel.
        load += (front ? -1 : 1) * 81.0 * along;  // weight moves back under power
        load += (left ? -1 : 1) * 137.0 * across;  // and to the outside of a bend
        // The floor keeps a lightly loaded wheel from going to zero or below, which would turn its
        // heating and wear negative.
        wheel.load = std::max(50.0, load);
        wheel.lateralForce = wheel.load * across / gravity;
        wheel.gripFraction = sliding;
        wheel.rotation = v / wheelRadius;
        wheel.suspensionDeflection = 0.02 + wheel.load / 80000;
        wheel.rideHeight = 0.095 - 0.6 * wheel.suspensionDeflection;

        // A wheel carrying more load does more of the braking, and wears its tyre faster.
        double share = wheel.load / StaticLoad(w);
        // Dividing by 0.62, the front share, makes the front factor 1 and the rear about 0.61.
        double heat = 1.6 * p.brake * v * (front ? frontBrakeShare : 1 - frontBrakeShare) / 0.62 * share;
        double cooling = (0.006 + 0.0004 * v) * (wheel.brakeTemperature - ambient);
        wheel.brakeTemperature += (heat - cooling) * dt;

        // A worn tyre slides more for the same grip: it runs hotter as the stint goes on.
        double work = share - 1;
        double centre = trackTemperature + 42 + 22 * work + 35 * sliding + 40 * wheel.wear;
        // Camber works the inner shoulder harder: the right edge on the left-hand wheels.
        double inner = centre + 6, outer = centre - 4;
        // Stored left to right across the car, so the hotter inner shoulder comes last on left
        // wheels and first on right ones.
        double targets[3] = {left ? outer : inner, centre, left ? inner : outer};
        double tau = v > 1 ? 25.0 : 120.0;
        for (int zone = 0; zone < 3; ++zone)
            wheel.temperature[zone] = Approach(wheel.temperature[zone], targets[zone], tau, dt);
        double mean = (wheel.temperature[0] + wheel.temperature[1] + wheel.temperature[2]) / 3;
        // Pressure follows absolute temperature at fixed volume: 145 kPa at 20 °C becomes about
        // 166 at 62 °C.
        wheel.pressure = coldPressure * (mean + 273.15) / (20 + 273.15);
        // Scaled by speed, so a standing car wears nothing; full sliding wears eleven times as
        // fast as none. The result raises the centre target on the next step.
        wheel.wear = std::min(1.0, wheel.wear + dt * (1.5e-5 + 1.5e-4 * sliding) * v / 60 * share);
    }
}

}  // namespace

Player PreparePlayer(double ambientTemperature) {
    Player p;
    p.waterTemperature = 74;
    p.oilTemperature = 81;
    p.fuel = 62;
    p.engineRpm = idleRpm;
    for (int w = 0; w < 4; ++w) {
        Wheel& wheel = p.wheels[w];
        wheel.brakeTemperature = ambientTemperature + 60;
        wheel.load = StaticLoad(w);
    }
    FitNewTyres(p);
    return p;
}

// Also called at a pit stop, so it leaves brakes, loads, fuel and engine as they are.
void FitNewTyres(Player& p) {
    constexpr double warmers = 62;  // °C
    for (Wheel& wheel : p.wheels) {
        for (double& t : wheel.temperature) t = warmers;
        wheel.pressure = coldPressure * (warmers + 273.15) / (20 + 273.15);
        wheel.wear = 0;
    }
    p.tyreLaps = 0;
}

Player PrepareSecondCar(double ambientTemperature) {
    Player p = PreparePlayer(ambientTemperature);
    p.fuel = secondCarFuel;
    p.engineMaxRpm = secondCarMaxRpm;
    p.burn = secondCarBurn;
    return p;
}

double PlayerAccelerationLimit(const Player& player, double acceleration) {
    // With the clutch half released the ceiling is half the traction. Braking passes unchanged,
    // since a negative figure is below any ceiling.
    return std::min(acceleration, (1 - player.clutch) * StandardCar().traction);
}

void UpdatePlayer(Player& p, const Car& car, double acceleration, const Track& track,
                  bool racing, double trackTemperature, double ambient, double dt,
                  std::mt19937& random) {
    const CarLimits& limits = StandardCar();
    // Draws come from the caller's generator, so adding, dropping or reordering one changes
    // whatever is drawn from it afterwards.
    std::normal_distribution<double> jitter(0.0, 0.01);
    double v = car.speed;

    if (!racing) {
        // On the grid: first gear in, clutch down, holding the revs for the start.
        p.gear = 1;
        p.clutch = 1;
        p.throttle = std::clamp(0.38 + jitter(random), 0.0, 1.0);
        p.brake = 0;
    } else {
        p.clutch = std::max(0.0, p.clutch - dt / launchSeconds);
        double drag = DragDeceleration(limits, v);
        double drive = FullThrottleAcceleration(limits, v) + drag;
        // Drag alone slows the car by `drag`; anything above that needs throttle, anything below
        // needs the brake for the remainder.
        if (acceleration > -drag) {
            double wanted = std::clamp((acceleration + drag) / drive, 0.0, 1.0);
            if (p.clutch > 0) wanted = std::max(wanted, 0.7);  // launch revs
            // Full throttle gets no jitter, so it reads as exactly 1.
            p.throttle = std::clamp(wanted + (wanted < 1 ? jitter(random) : 0), 0.0, 1.0);
            p.brake = 0;
        } else {
            p.throttle = 0;
            p.brake = std::clamp((-acceleration - drag) / limits.braking, 0.0, 1.0);
        }
        ChooseGear(p, v);
    }

    double curvature = TrackAt(track, car.covered).curvature;
    p.lateralAcceleration = v * v * curvature;
    p.forwardAcceleration = acceleration;
    // About 2.7 m of wheelbase and 0.25 rad of lock at full steering; left is negative.
    p.steering = std::clamp(-std::atan(2.7 * curvature) / 0.25 + jitter(random) * 0.5, -1.0, 1.0);

    double connected = WheelRpm(v, p.gear);
    double revving = idleRpm + p.throttle * (0.72 * p.engineMaxRpm - idleRpm);
    p.clutchRpm = connected;
    // The clutch blends free revs with road-driven revs. On the grid, at 0.38 throttle and a limit
    // of 8800, the free side gives about 3090 rpm.
    p.engineRpm = p.clutch * std::max(revving, connected) +
                  (1 - p.clutch) * std::max(idleRpm, connected);
    p.engineRpm = std::min(p.engineRpm, p.engineMaxRpm);

    double load = p.throttle * p.engineRpm / p.engineMaxRpm;
    p.waterTemperature = Approach(p.waterTemperature, 80 + 12 * load + 4 * (v < 5), 45, dt);
    p.oilTemperature = Approach(p.oilTemperature, 88 + 20 * load, 90, dt);
    p.overheating = p.waterTemperature > 118;
    p.fuel = std::max(0.0, p.fuel - dt * (0.0009 + 0.055 * load) * p.burn);

    // Comes last because the wheels read the accelerations and brake set above.
    UpdateWheels(p, car, trackTemperature, ambient, dt);
}
