/*
 * Models sixteen proximity sensors, each casting a fan of rays and reporting the strongest
 * weighted reflection on top of the background reading. anythingNearRobot gathers what castNear
 * then tests, and does so around the physics' own robot, so the pose passed in has to agree with
 * that body.
 */
#include <algorithm>
#include <cmath>

#include "response.h"
#include "sensors.h"

namespace vuworld {

std::array<double, 16> measureProximity(const World& world, Physics& physics, const Pose& robot) {
    const SensorModel& m = world.sensors.proximity;
    // The table's last entry serves as the reading when nothing is met.
    const double background = m.table.empty() ? 0 : m.table.back().second;
    std::array<double, 16> raw;
    raw.fill(background);
    // Nearly always nothing lies within reach: then no ray need be cast.
    const double reach = world.robot.bodyRadius + m.range;
    if (!physics.anythingNearRobot(reach)) return raw;
    // Each ray's turn from its sensor's axis, and its weight: half the
    // sensitivity at the edge of the cone.
    struct Ray {
        double cos, sin, weight;
    };
    std::array<Ray, 64> rays;
    // Keeps at least one ray and no more than the array holds.
    const size_t count = static_cast<size_t>(std::clamp(m.rays, 1, 64));
    for (size_t k = 0; k < count; ++k) {
        const double off =
            count == 1
                ? 0
                : m.aperture * (static_cast<double>(k) / static_cast<double>(count - 1) - 0.5);
        // Runs from -1 to 1 across the cone: five rays get the weights 0.5, 0.875, 1, 0.875 and
        // 0.5.
        const double edge = m.aperture > 0 ? off / (m.aperture / 2) : 0;
        rays[k] = {std::cos(off), std::sin(off), 1 - 0.5 * edge * edge};
    }
    const double c = std::cos(robot.heading), si = std::sin(robot.heading);
    for (size_t i = 0; i < 16; ++i) {
        const SensorPose& pose = world.robot.proximity[i];
        const Vec2 at{robot.x + c * pose.position.x - si * pose.position.y,
                      robot.y + si * pose.position.x + c * pose.position.y};
        const double axis = robot.heading + pose.angle;
        const double ac = std::cos(axis), as = std::sin(axis);
        // Starting from zero, no reading falls below the background.
        double strongest = 0;
        for (size_t k = 0; k < count; ++k) {
            const Ray& r = rays[k];
            const Vec2 to{at.x + m.range * (ac * r.cos - as * r.sin),
                          at.y + m.range * (as * r.cos + ac * r.sin)};
            const auto hit = physics.castNear(at, to, m.range);
            if (!hit) continue;
            // With background 50, a lookup of 450, weight 0.875 and reflectivity 0.5, the ray adds
            // 175 and the reading is 225.
            const double signal = lookup(m.table, hit->distance) - background;
            strongest = std::max(strongest, r.weight * hit->reflectivity * signal);
        }
        raw[i] = background + strongest;
    }
    return raw;
}

}  // namespace vuworld
