#include <cmath>

#include "in_arena.h"
#include "response.h"
#include "world/physics.h"

namespace vuworld {

namespace {
// The ambient sensors' height above the floor.
constexpr double kSensorHeight = 0.03;
}  // namespace

// Dark gives 4000; the light of one lamp of intensity 1 at 1 m gives 1600.
SensorModel ambientDefaults() {
    SensorModel m;
    m.table = {{0, 4000}, {0.25, 3000}, {0.5, 2300}, {1, 1600},
               {2, 900},  {4, 450},     {8, 200},    {16, 80}};
    m.noise = 10;
    m.bias = 20;
    return m;
}

std::vector<int> ambientStandIn() {
    std::vector<int> v(kSensorKinds[kAmbientSensor].count);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 3000 + 25 * static_cast<int>(i);
    return v;
}

// The proximity sensors' receivers: they sit where those do.
static_assert(kSensorKinds[kAmbientSensor].count == kSensorKinds[kProximitySensor].count);

std::vector<double> measureAmbient(const World& world, Physics& physics, const Pose& robot) {
    const std::vector<SensorPose>& poses = world.robot.sensorPoses[kProximitySensor];
    std::vector<double> illuminance(poses.size());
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
        for (size_t i = 0; i < poses.size(); ++i) {
            const Pose s = sensorInArena(robot, poses[i]);
            const double sx = light.position.x - s.x, sy = light.position.y - s.y;
            const double distance2 = sx * sx + sy * sy + rise * rise;
            // Incidence on a sensor that looks out level along its axis.
            const double facing = (sx * std::cos(s.heading) + sy * std::sin(s.heading));
            if (facing <= 0) continue;
            illuminance[i] += light.intensity * facing / std::sqrt(distance2) / distance2;
        }
    }
    std::vector<double> raw(poses.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = lookup(world.sensors.models[kAmbientSensor].table, illuminance[i]);
    }
    return raw;
}

}  // namespace vuworld
