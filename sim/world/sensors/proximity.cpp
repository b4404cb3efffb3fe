#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "response.h"
#include "world/physics.h"
#include "world/world.h"

namespace vuworld {

// A smooth inverse-square fall from 1000 against a touching white wall to the
// background of 40 that the robot reports with nothing within its 15 cm.
SensorModel proximityDefaults() {
    SensorModel m;
    const auto law = [](double x) { return 1.0 / ((x + 0.02) * (x + 0.02)); };
    for (double d :
         {0.0, 0.005, 0.01, 0.015, 0.02, 0.03, 0.04, 0.05, 0.06, 0.08, 0.1, 0.12, 0.15}) {
        m.table.emplace_back(d, 40.0 + 960.0 * (law(d) - law(0.15)) / (law(0) - law(0.15)));
    }
    m.noise = 4;
    m.bias = 3;
    m.rays = 5;
    m.aperture = 30 * kPi / 180.0;
    m.range = 0.15;
    return m;
}

// The ring: eight sensors down each side of the body, from the front round
// to the back; the first eight are the left side, as the robot reports them.
std::vector<SensorPose> proximityPoses() {
    static_assert(kSensorKinds[kProximitySensor].count == 16, "eight a side");
    constexpr double kRadius = 0.15;
    std::vector<SensorPose> poses(16);
    for (int i = 0; i < 8; ++i) {
        const double angle = (10.0 + 160.0 * i / 7.0) * kPi / 180.0;
        for (int side = 0; side < 2; ++side) {
            const double a = side == 0 ? angle : -angle;
            poses[static_cast<size_t>(side * 8 + i)] = {
                {kRadius * std::cos(a), kRadius * std::sin(a)}, a};
        }
    }
    return poses;
}

// Two in front see something near; the rest, nothing.
std::vector<int> proximityStandIn() {
    std::vector<int> v(kSensorKinds[kProximitySensor].count);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = i == 3 || i == 4 ? 900 : 40 + 3 * static_cast<int>(i);
    return v;
}

std::vector<double> measureProximity(const World& world, Physics& physics, const Pose& robot) {
    const SensorModel& m = world.sensors.models[kProximitySensor];
    const std::vector<SensorPose>& poses = world.robot.sensorPoses[kProximitySensor];
    const double background = m.table.empty() ? 0 : m.table.back().second;
    std::vector<double> raw(poses.size(), background);
    // Nearly always nothing lies within reach: then no ray need be cast.
    const double reach = world.robot.bodyRadius + m.range;
    if (!physics.anythingNearRobot(reach)) return raw;
    // Each ray's turn from its sensor's axis, and its weight: half the
    // sensitivity at the edge of the cone.
    struct Ray {
        double cos, sin, weight;
    };
    std::array<Ray, 64> rays;
    const size_t count = static_cast<size_t>(std::clamp(m.rays, 1, 64));
    for (size_t k = 0; k < count; ++k) {
        const double off =
            count == 1
                ? 0
                : m.aperture * (static_cast<double>(k) / static_cast<double>(count - 1) - 0.5);
        const double edge = m.aperture > 0 ? off / (m.aperture / 2) : 0;
        rays[k] = {std::cos(off), std::sin(off), 1 - 0.5 * edge * edge};
    }
    const double c = std::cos(robot.heading), si = std::sin(robot.heading);
    for (size_t i = 0; i < poses.size(); ++i) {
        const SensorPose& pose = poses[i];
        const Vec2 at{robot.x + c * pose.position.x - si * pose.position.y,
                      robot.y + si * pose.position.x + c * pose.position.y};
        const double axis = robot.heading + pose.angle;
        const double ac = std::cos(axis), as = std::sin(axis);
        double strongest = 0;
        for (size_t k = 0; k < count; ++k) {
            const Ray& r = rays[k];
            const Vec2 to{at.x + m.range * (ac * r.cos - as * r.sin),
                          at.y + m.range * (as * r.cos + ac * r.sin)};
            const auto hit = physics.castNear(at, to, m.range);
            if (!hit) continue;
            const double signal = lookup(m.table, hit->distance) - background;
            strongest = std::max(strongest, r.weight * hit->reflectivity * signal);
        }
        raw[i] = background + strongest;
    }
    return raw;
}

}  // namespace vuworld
