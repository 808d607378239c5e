#include "track.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double spacing = 2.0;  // m between track points

// The circuit as a driver would describe it: straights and bends, each bend by the angle it
// turns through (left positive) and its radius. The bends keep their radii at any lap length,
// so they are driven at the same speeds; the straights stretch or shrink to fill the lap.
struct Piece {
    double straight;  // m at the standard length; 0 for a bend
    double angle;     // degrees
    double radius;    // m
};
const Piece circuit[] = {
    {450, 0, 0},  {0, 90, 45},  {250, 0, 0}, {0, 60, 120}, {150, 0, 0}, {0, -45, 60},
    {0, 75, 35},  {400, 0, 0},  {0, 120, 28}, {300, 0, 0}, {0, -60, 90}, {0, 60, 90},
    {200, 0, 0},  {0, 60, 70},  {350, 0, 0},
};
constexpr double smoothing = 24.0;  // m over which a bend's curvature builds up

double Wrap(double distance, double length) {
    double d = std::fmod(distance, length);
    return d < 0 ? d + length : d;
}

}  // namespace

const CarLimits& StandardCar() {
    static const CarLimits car = {80.0, 16.0, 14.0, 330.0, 10.5};
    return car;
}

double FullThrottleAcceleration(const CarLimits& car, double speed) {
    double drive = std::min(car.traction, car.powerPerMass / std::max(speed, 1.0));
    return drive - DragDeceleration(car, speed);
}

double DragDeceleration(const CarLimits& car, double speed) {
    // Chosen so that full power and drag balance at the top speed.
    double k = car.powerPerMass / (car.topSpeed * car.topSpeed * car.topSpeed);
    return k * speed * speed;
}

Track BuildTrack(double length, const CarLimits& car) {
    double straights = 0, bends = 0;
    for (const Piece& p : circuit) {
        straights += p.straight;
        bends += std::fabs(p.angle) * pi / 180 * p.radius;
    }
    double stretch = std::max(0.05, (length - bends) / straights);

    Track track;
    track.length = length;
    track.sector1End = 0.34 * length;
    track.sector2End = 0.69 * length;
    int count = std::max(64, static_cast<int>(length / spacing));
    double step = length / count;

    // Curvature along the lap, each piece laid end to end and the whole scaled to the length.
    std::vector<double> bend(count, 0.0);
    double natural = straights * stretch + bends, at = 0;
    for (const Piece& p : circuit) {
        double span = p.straight > 0 ? p.straight * stretch : std::fabs(p.angle) * pi / 180 * p.radius;
        double curvature = p.straight > 0 ? 0 : (p.angle > 0 ? 1 : -1) / p.radius;
        int from = static_cast<int>(at / natural * count);
        at += span;
        int to = std::min(count, static_cast<int>(at / natural * count));
        for (int i = from; i < to; ++i) bend[i] = curvature;
    }
    // Spread each change of curvature over a short run, as a real road eases into a bend, and
    // keep the total turn at exactly one full circle so that the lap closes.
    int half = std::max(1, static_cast<int>(smoothing / step / 2));
    double turned = 0;
    std::vector<double> eased(count, 0.0);
    for (int i = 0; i < count; ++i) {
        double sum = 0;
        for (int k = -half; k <= half; ++k) sum += bend[(i + k + count) % count];
        eased[i] = sum / (2 * half + 1);
        turned += eased[i] * step;
    }
    for (double& k : eased) k *= 2 * pi / turned;

    track.points.resize(count);
    double heading = 0, x = 0, z = 0;
    for (int i = 0; i < count; ++i) {
        TrackPoint& p = track.points[i];
        p.distance = i * step;
        p.x = x;
        p.z = z;
        p.curvature = eased[i];
        double bendSpeed = std::sqrt(car.lateralGrip / std::max(std::fabs(p.curvature), 1e-6));
        p.speed = std::min(car.topSpeed * 0.995, bendSpeed);
        heading += eased[i] * step;
        x += std::cos(heading) * step;
        z += std::sin(heading) * step;
    }
    // What is left of the gap at the line after a whole lap is spread evenly along it.
    for (int i = 0; i < count; ++i) {
        track.points[i].x -= x * i / count;
        track.points[i].z -= z * i / count;
    }

    // Where the car cannot brake or accelerate hard enough to reach a point's cornering
    // speed, the limit is lower. Twice around the loop settles the wrap at the start line.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 1; i <= count; ++i) {
            TrackPoint& now = track.points[i % count];
            const TrackPoint& before = track.points[i - 1];
            double reach = before.speed * before.speed +
                           2 * step * std::max(0.0, FullThrottleAcceleration(car, before.speed));
            now.speed = std::min(now.speed, std::sqrt(reach));
        }
        for (int i = count - 1; i >= 0; --i) {
            TrackPoint& now = track.points[i];
            const TrackPoint& after = track.points[(i + 1) % count];
            double reach = after.speed * after.speed + 2 * step * car.braking;
            now.speed = std::min(now.speed, std::sqrt(reach));
        }
    }
    return track;
}

TrackPoint TrackAt(const Track& track, double distance) {
    int count = static_cast<int>(track.points.size());
    double d = Wrap(distance, track.length);
    double at = d / track.length * count;
    int i = std::min(static_cast<int>(at), count - 1);
    double f = at - i;
    const TrackPoint& a = track.points[i];
    const TrackPoint& b = track.points[(i + 1) % count];
    TrackPoint p;
    p.distance = d;
    p.x = a.x + f * (b.x - a.x);
    p.z = a.z + f * (b.z - a.z);
    p.curvature = a.curvature + f * (b.curvature - a.curvature);
    p.speed = a.speed + f * (b.speed - a.speed);
    return p;
}

double TrackElevation(const Track& track, double distance) {
    double phase = 2 * pi * Wrap(distance, track.length) / track.length;
    return 6.0 * std::sin(phase) + 2.5 * std::sin(3 * phase + 0.7);
}
