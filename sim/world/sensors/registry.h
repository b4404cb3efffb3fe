// The robot's sensor rows, one entry each: what the world file, the
// simulation, the board's replies and the trace know of a sensor. A new
// sensor is a file of its own in this folder and one entry here, at the end.
#ifndef VUWORLD_SENSORS_REGISTRY_H
#define VUWORLD_SENSORS_REGISTRY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vuworld {

struct World;
struct Pose;
struct SensorModel;
struct SensorPose;
class Physics;

struct SensorKind {
    const char* key;  // under "sensors" (and "robot") in the world file; in the trace
    char command;     // the robot's command that reads the row, answered by its lower case
    size_t count;
    // Sensor i draws its noise from stream firstStream + i: a seed gives
    // every run the same readings, so these never change.
    uint64_t firstStream;
    bool geometry;  // the world file gives its rays, aperture and range
    bool traced;    // each trace line holds the row
    SensorModel (*defaults)();
    // Where the sensors sit by default; null for a kind that reads the
    // poses of another (the ambient sensors are the proximity sensors).
    std::vector<SensorPose> (*defaultPoses)();
    // The noiseless raw value of each sensor, from the robot's pose.
    std::vector<double> (*measure)(const World&, Physics&, const Pose&);
    // What the board reports without a world.
    std::vector<int> (*standIn)();
};

// Infrared proximity: a cone of rays, each return weighted by its angle off
// the axis and the reflectivity of what it hit (proximity.cpp).
SensorModel proximityDefaults();
std::vector<SensorPose> proximityPoses();
std::vector<double> measureProximity(const World& world, Physics& physics, const Pose& robot);
std::vector<int> proximityStandIn();

// Ambient light from the lights, by distance, angle of incidence and
// whatever stands between (ambient.cpp).
SensorModel ambientDefaults();
std::vector<double> measureAmbient(const World& world, Physics& physics, const Pose& robot);
std::vector<int> ambientStandIn();

// Long range: one ray each (long_range.cpp).
SensorModel longRangeDefaults();
std::vector<SensorPose> longRangePoses();
std::vector<double> measureLongRange(const World& world, Physics& physics, const Pose& robot);
std::vector<int> longRangeStandIn();

enum SensorId : size_t { kProximitySensor, kAmbientSensor, kLongRangeSensor, kSensorKindCount };

inline constexpr std::array<SensorKind, kSensorKindCount> kSensorKinds{{
    {"proximity", 'N', 16, 0, true, true, proximityDefaults, proximityPoses, measureProximity,
     proximityStandIn},
    {"ambient", 'O', 16, 16, false, false, ambientDefaults, nullptr, measureAmbient,
     ambientStandIn},
    {"longRange", 'V', 4, 32, true, false, longRangeDefaults, longRangePoses, measureLongRange,
     longRangeStandIn},
}};

namespace detail {
constexpr bool streamsApart() {
    for (size_t a = 0; a < kSensorKinds.size(); ++a) {
        for (size_t b = 0; b < kSensorKinds.size(); ++b) {
            const SensorKind &x = kSensorKinds[a], &y = kSensorKinds[b];
            if (a != b && x.firstStream < y.firstStream + y.count &&
                y.firstStream < x.firstStream + x.count) {
                return false;
            }
        }
    }
    return true;
}
}  // namespace detail
static_assert(detail::streamsApart(), "each sensor draws from noise streams of its own");

// The row that the robot's command letter reads, if any.
constexpr std::optional<size_t> sensorForCommand(char command) {
    for (size_t k = 0; k < kSensorKinds.size(); ++k) {
        if (kSensorKinds[k].command == command) return k;
    }
    return std::nullopt;
}

}  // namespace vuworld

#endif
