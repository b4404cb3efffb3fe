#include <cmath>

#include "response.h"
#include "sensors.h"

namespace vuworld {

std::array<double, 4> measureLongRange(const World& world, Physics& physics, const Pose& robot) {
    const SensorModel& m = world.sensors.longRange;
    std::array<double, 4> raw;
    for (size_t i = 0; i < 4; ++i) {
        const Pose s = sensorInArena(robot, world.robot.longRange[i]);
        const Vec2 to{s.x + m.range * std::cos(s.heading), s.y + m.range * std::sin(s.heading)};
        const auto hit = physics.cast({s.x, s.y}, to);
        // Triangulation measures distance whatever the surface, unless it
        // returns no light at all.
        const bool seen = hit && hit->reflectivity > 0;
        raw[i] = lookup(m.table, seen ? hit->distance : m.range);
    }
    return raw;
}

}  // namespace vuworld
