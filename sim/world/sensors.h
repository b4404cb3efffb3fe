// The sensor models: each looks at the arena from the robot's pose and gives
// the noiseless raw value of each of its sensors; response.h adds the noise.
#ifndef VUWORLD_SENSORS_H
#define VUWORLD_SENSORS_H

#include <array>

#include "physics.h"
#include "world.h"

namespace vuworld {

// Where a sensor sits in the arena, from its pose on the robot.
inline Pose sensorInArena(const Pose& robot, const SensorPose& s) {
    const double c = std::cos(robot.heading), si = std::sin(robot.heading);
    return {robot.x + c * s.position.x - si * s.position.y,
            robot.y + si * s.position.x + c * s.position.y, robot.heading + s.angle};
}

// Infrared proximity: a cone of rays, each return weighted by its angle off
// the axis and the reflectivity of what it hit.
std::array<double, 16> measureProximity(const World& world, Physics& physics, const Pose& robot);

// Ambient light from the lights, by distance, angle of incidence and
// whatever stands between.
std::array<double, 16> measureAmbient(const World& world, Physics& physics, const Pose& robot);

// Long range: one ray each.
std::array<double, 4> measureLongRange(const World& world, Physics& physics, const Pose& robot);

}  // namespace vuworld

#endif
