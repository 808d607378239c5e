#pragma once
// A closed circuit of a given lap length and the fastest speed a car can carry at each point
// of it. The shape is fixed (a smooth loop with left and right bends, fast and slow ones); only
// its size follows the lap length, so every run of one length drives the same track.
#include <vector>

struct TrackPoint {
    double distance;   // m from the start line
    double x, z;       // m, world plane
    double curvature;  // 1/m; positive bends left
    double speed;      // m/s, the speed a car at the limit carries here
};

struct Track {
    double length;  // m
    double sector1End, sector2End;  // m from the start line
    std::vector<TrackPoint> points;  // evenly spaced, the first at distance 0
};

struct CarLimits {
    double topSpeed;       // m/s
    double lateralGrip;    // m/s² in a steady bend
    double braking;        // m/s²
    double powerPerMass;   // W/kg at the wheels
    double traction;       // m/s², the most the tyres put down from standstill
};

const CarLimits& StandardCar();

// Forward acceleration the car can make at `speed` with full throttle, after drag.
double FullThrottleAcceleration(const CarLimits& car, double speed);
// Deceleration from drag alone, with the throttle closed.
double DragDeceleration(const CarLimits& car, double speed);

Track BuildTrack(double length, const CarLimits& car);

// Interpolated point at `distance` (any real number: it wraps around the lap).
TrackPoint TrackAt(const Track& track, double distance);

// Elevation of the road at a lap distance, m.
double TrackElevation(const Track& track, double distance);
