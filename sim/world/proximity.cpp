#include <algorithm>
#include <cmath>

#include "response.h"
#include "sensors.h"

namespace vuworld {

std::array<double, 16> measureProximity(const World& world, Physics& physics, const Pose& robot) {
    const SensorModel& m = world.sensors.proximity;
    const double background = m.table.empty() ? 0 : m.table.back().second;
    std::array<double, 16> raw;
    raw.fill(background);
    // Nearly always nothing lies within reach: then no ray need be cast.
    const double reach = world.robot.bodyRadius + m.range;
    if (!physics.anythingNearRobot(reach)) return raw;
    for (size_t i = 0; i < 16; ++i) {
        const Pose s = sensorInArena(robot, world.robot.proximity[i]);
        double strongest = 0;
        for (int k = 0; k < m.rays; ++k) {
            const double off = m.rays == 1 ? 0 : m.aperture * (k / (m.rays - 1.0) - 0.5);
            // Half the sensitivity at the edge of the cone.
            const double edge = m.aperture > 0 ? off / (m.aperture / 2) : 0;
            const double weight = 1 - 0.5 * edge * edge;
            const double a = s.heading + off;
            const Vec2 to{s.x + m.range * std::cos(a), s.y + m.range * std::sin(a)};
            const auto hit = physics.castNear({s.x, s.y}, to);
            if (!hit) continue;
            const double signal = lookup(m.table, hit->distance) - background;
            strongest = std::max(strongest, weight * hit->reflectivity * signal);
        }
        raw[i] = background + strongest;
    }
    return raw;
}

}  // namespace vuworld
