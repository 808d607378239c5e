#pragma once
// What the player's telemetry shows beyond the car's progress: the driver's inputs, the engine
// and gearbox, fuel, the temperatures and the four wheels. Each figure follows the car's motion
// step by step: the engine speed from the road speed and the gear, brake and tyre temperatures
// from the work they do and the air that cools them, fuel from throttle and engine speed.
#include <random>

#include "field.h"
#include "track.h"

struct Wheel {
    double rotation = 0;              // rad/s
    double suspensionDeflection = 0;  // m
    double rideHeight = 0;            // m
    double load = 0;                  // N
    double lateralForce = 0;          // N
    double gripFraction = 0;          // share of the contact patch sliding
    double brakeTemperature = 0;      // °C
    double pressure = 0;              // kPa
    double temperature[3] = {};       // °C: left, centre, right
    double wear = 0;                  // 0 new, growing towards 1
};

struct Player {
    int gear = 1;
    double engineRpm = 0, clutchRpm = 0;
    double throttle = 0, brake = 0, steering = 0, clutch = 1;  // unfiltered inputs
    double waterTemperature = 0, oilTemperature = 0;           // °C
    double fuel = 0;                                           // litres
    double forwardAcceleration = 0, lateralAcceleration = 0;   // m/s²; lateral positive left
    bool overheating = false;
    Wheel wheels[4];  // front left, front right, rear left, rear right
    double engineMaxRpm = 8800;  // the car's engine speed limit, rpm
    double burn = 1;             // the car's fuel use, a share of the first car's
    int tyreLaps = 0;            // laps begun on these tyres
};

// The car the player takes after a return to the garage: another engine and another tank.
constexpr double secondCarMaxRpm = 9400;
constexpr double secondCarFuel = 45;   // litres
constexpr double secondCarBurn = 1.5;
constexpr double secondCarPace = 0.972;

Player PreparePlayer(double ambientTemperature);

// The second car as it stands in the garage: fresh tyres, a cold engine, its own tank.
Player PrepareSecondCar(double ambientTemperature);

// A new set of tyres, out of the tyre warmers: unworn, at 62 °C, their pressure from that, no
// laps on them.
void FitNewTyres(Player& player);

// The most the car can accelerate right now: a car leaving the grid is held back by its
// clutch while it bites.
double PlayerAccelerationLimit(const Player& player, double acceleration);

// One step of the player's car. `car` has already moved by `dt` with `acceleration`; `racing`
// is false while the field waits on the grid.
void UpdatePlayer(Player& player, const Car& car, double acceleration, const Track& track,
                  bool racing, double trackTemperature, double ambientTemperature, double dt,
                  std::mt19937& random);
