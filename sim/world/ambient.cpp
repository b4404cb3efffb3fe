#include <algorithm>
#include <cmath>

#include "response.h"
#include "sensors.h"

namespace vuworld {

namespace {
// The ambient sensors' height above the floor.
constexpr double kSensorHeight = 0.03;
}  // namespace

std::array<double, 16> measureAmbient(const World& world, Physics& physics, const Pose& robot) {
    std::array<double, 16> illuminance{};
    for (const Light& light : world.lights) {
        const double dx = light.position.x - robot.x, dy = light.position.y - robot.y;
        const double across = std::hypot(dx, dy);
        const double rise = light.height - kSensorHeight;
        // The sensors lie close together: one look from the robot's centre
        // says whether something taller than the line of sight stands between.
        bool shaded = false;
        if (across > 1e-6) {
            for (const Hit& h : physics.castAll({robot.x, robot.y}, light.position)) {
                shaded = shaded || h.height > kSensorHeight + rise * (h.distance / across);
            }
        }
        if (shaded) continue;
        for (size_t i = 0; i < 16; ++i) {
            const Pose s = sensorInArena(robot, world.robot.proximity[i]);
            const double sx = light.position.x - s.x, sy = light.position.y - s.y;
            const double distance2 = sx * sx + sy * sy + rise * rise;
            // Incidence on a sensor that looks out level along its axis.
            const double facing = (sx * std::cos(s.heading) + sy * std::sin(s.heading));
            if (facing <= 0) continue;
            illuminance[i] += light.intensity * facing / std::sqrt(distance2) / distance2;
        }
    }
    std::array<double, 16> raw;
    for (size_t i = 0; i < 16; ++i) raw[i] = lookup(world.sensors.ambient.table, illuminance[i]);
    return raw;
}

}  // namespace vuworld
