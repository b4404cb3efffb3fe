/*
 * Supplies the defaults, the mounting and the measurement of the long range row. Each measurement
 * places a sensor in the arena from the robot's pose, casts a single ray along its axis as far as
 * the model's range, and turns the distance to the hit into a raw value through the model's table.
 */
#include <cmath>

#include "in_arena.h"
#include "response.h"
#include "world/physics.h"

namespace vuworld {

SensorModel longRangeDefaults() {
    SensorModel m;
    // Distance in metres against raw value, falling as distance grows: 0.5 lies midway between 0.4
    // and 0.6 and gives 680.
    m.table = {{0.1, 1900}, {0.2, 1250}, {0.3, 950}, {0.4, 780},
               {0.6, 580},  {0.8, 470},  {1.0, 400}, {1.5, 300}};
    m.noise = 8;
    m.bias = 5;
    m.range = 1.5;
    return m;
}

// Two a side, the first of each pair nearer the front.
std::vector<SensorPose> longRangePoses() {
    static_assert(kSensorKinds[kLongRangeSensor].count == 4);
    constexpr double kRadius = 0.15;
    std::vector<SensorPose> poses;
    for (const double degrees : {15, 60, -15, -60}) {
        const double a = degrees * kPi / 180.0;
        poses.push_back({{kRadius * std::cos(a), kRadius * std::sin(a)}, a});
    }
    return poses;
}

std::vector<int> longRangeStandIn() {
    static_assert(kSensorKinds[kLongRangeSensor].count == 4);
    return {1200, 1150, 800, 760};
}

std::vector<double> measureLongRange(const World& world, Physics& physics, const Pose& robot) {
    const SensorModel& m = world.sensors.models[kLongRangeSensor];
    const std::vector<SensorPose>& poses = world.robot.sensorPoses[kLongRangeSensor];
    std::vector<double> raw(poses.size());
    for (size_t i = 0; i < poses.size(); ++i) {
        const Pose s = sensorInArena(robot, poses[i]);
        const Vec2 to{s.x + m.range * std::cos(s.heading), s.y + m.range * std::sin(s.heading)};
        const auto hit = physics.cast({s.x, s.y}, to);
        // Triangulation measures distance whatever the surface, unless it
        // returns no light at all.
        const bool seen = hit && hit->reflectivity > 0;
        // A miss reads as a surface at full range, so with the defaults it gives 300, the table's
        // last value.
        raw[i] = lookup(m.table, seen ? hit->distance : m.range);
    }
    return raw;
}

}  // namespace vuworld
