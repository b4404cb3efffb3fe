// What the sensor models share: where a sensor sits in the arena.
#ifndef VUWORLD_SENSORS_IN_ARENA_H
#define VUWORLD_SENSORS_IN_ARENA_H

#include <cmath>

#include "world/world.h"

namespace vuworld {

// Where a sensor sits in the arena, from its pose on the robot.
inline Pose sensorInArena(const Pose& robot, const SensorPose& s) {
    const double c = std::cos(robot.heading), si = std::sin(robot.heading);
    return {robot.x + c * s.position.x - si * s.position.y,
            robot.y + si * s.position.x + c * s.position.y, robot.heading + s.angle};
}

}  // namespace vuworld

#endif
