// The simulated world: what a world file describes, and the moving state that
// the camera renderer and the viewer read. Metres and radians throughout; the
// arena's x axis points right and its y axis up, as seen from above, and a
// heading is measured anticlockwise from the x axis.
#ifndef VUWORLD_WORLD_H
#define VUWORLD_WORLD_H

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sensors/registry.h"

namespace vuworld {

inline constexpr double kPi = 3.14159265358979323846;

struct Vec2 {
    double x = 0, y = 0;
};

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
};

struct Pose {
    double x = 0, y = 0;
    double heading = 0;
};

// What a surface looks like to the camera and to the infrared sensors.
struct Material {
    Colour colour{200, 200, 200};
    double reflectivity = 1.0;  // infrared, relative to a white wall
};

// A wall: a vertical strip from a to b.
struct Wall {
    Vec2 a, b;
    double height = 0.3;
    double thickness = 0.02;
    Material material;
};

// A box standing on the floor, turned by angle about its centre.
struct Box {
    Vec2 centre;
    double width = 0.2, depth = 0.2, height = 0.2;
    double angle = 0;
    Material material;
    bool movable = false;
    double mass = 1.0;  // kg, when movable
};

// A ball resting on the floor; it can be pushed.
struct Ball {
    Vec2 centre;
    double radius = 0.03;
    Material material;
    double mass = 0.05;  // kg
};

// A light above the floor.
struct Light {
    Vec2 position;
    double height = 1.0;
    double intensity = 1.0;
};

// Where a sensor sits on the robot and where it looks, in the robot's frame
// (x forward, y to the left, angle anticlockwise from forward).
struct SensorPose {
    Vec2 position;
    double angle = 0;
};

inline std::array<std::vector<SensorPose>, kSensorKindCount> defaultSensorPoses() {
    std::array<std::vector<SensorPose>, kSensorKindCount> poses;
    for (size_t k = 0; k < kSensorKindCount; ++k) {
        if (kSensorKinds[k].defaultPoses) poses[k] = kSensorKinds[k].defaultPoses();
    }
    return poses;
}

struct RobotGeometry {
    double bodyRadius = 0.15;
    double wheelBase = 0.27;  // between the wheels' contact points
    double wheelRadius = 0.04;
    int countsPerRevolution = 1000;
    double metresPerSecondPerUnit = 0.001;  // one unit of a speed command
    int maxSpeed = 600;                     // speed units; commands beyond it are clamped
    double acceleration = 2000;             // speed units per second
    double slip = 0;  // 0: a blocked wheel counts nothing; 1: it counts as if free
    double mass = 2.5;  // kg
    // By sensor kind (sensors/registry.h); empty for a kind that places none.
    std::array<std::vector<SensorPose>, kSensorKindCount> sensorPoses = defaultSensorPoses();
    double cameraHeight = 0.25;
    Vec2 cameraOffset;  // from the robot's centre, in its frame
    double cameraFieldOfView = 1.05;  // horizontal, radians
};

// What a sensor reports for what it measures: a table of (measure, raw)
// points, linearly interpolated and held flat beyond its ends, then Gaussian
// noise and a fixed bias per sensor drawn once from its own seeded stream.
struct SensorModel {
    std::vector<std::pair<double, double>> table;
    double noise = 0;  // standard deviation of each reading, raw units
    double bias = 0;   // standard deviation of the per-sensor offset, raw units
    int rays = 1;
    double aperture = 0;  // the whole cone, radians
    double range = 0.2;   // metres
};

inline std::array<SensorModel, kSensorKindCount> defaultSensorModels() {
    std::array<SensorModel, kSensorKindCount> models;
    for (size_t k = 0; k < kSensorKindCount; ++k) models[k] = kSensorKinds[k].defaults();
    return models;
}

struct Sensors {
    // By sensor kind (sensors/registry.h).
    std::array<SensorModel, kSensorKindCount> models = defaultSensorModels();
    bool noise = true;  // false: every reading is exactly its table's value
};

// The battery and what the robot draws from it, in mA, mAh and mV.
struct Battery {
    double capacity = 1500;
    double charge = 1.0;  // at the start, of the capacity
    double fullVoltage = 8400, emptyVoltage = 6400;
    double idleCurrent = 180;
    double currentPerSpeed = 0.4;  // per wheel, per speed unit of actual motion
    double stallCurrent = 0.8;     // per wheel, per speed unit the load holds back
    double temperature = 25.4, batteryTemperature = 23.1;  // degrees Celsius
};

// One robot of a world of several, each run by a program of its own. A
// world without any has its one robot at start.
inline constexpr size_t kMaxRobots = 16;
// What the other robots' cameras and sensors see of a robot: an upright body
// and, above it, a square block of the marker's colour.
inline constexpr double kRobotBodyHeight = 0.2;
inline constexpr double kMarkerHeight = 0.1;
struct RobotEntry {
    std::string name;
    Pose start;
    Material body{{60, 60, 60}, 1.0};
    bool hasMarker = false;
    Colour marker{205, 30, 30};  // a block on top of the body, where the camera sees it
    // What runs it: a Java main class and its class path; empty: a program
    // that joins the world from a command of its own.
    std::string program;
    std::string classPath;
    std::vector<std::string> arguments;
};

struct World {
    std::string name;
    Colour floor{90, 90, 90};
    std::vector<Wall> walls;
    std::vector<Box> boxes;
    std::vector<Ball> balls;
    std::vector<Light> lights;
    RobotGeometry robot;
    Pose start;
    Sensors sensors;
    Battery battery;
    std::vector<RobotEntry> robots;  // empty: the one robot at start
};

// The ranges a world's numbers lie in (both ends included) and the counts of
// its objects. Box2D works in single precision, in centimetres, with
// tolerances of a fraction of a millimetre and assertions on: lengths from
// 1 mm to 1 km within a kilometre of the origin keep it well inside them. The
// counts keep a step, with its sensors read, within a few milliseconds even
// with every object piled on the robot (bench/world_bench.cpp).
struct Range {
    double low, high;
};
inline constexpr Range kCoordinateRange{-1000, 1000};  // m, in the arena or on the robot
inline constexpr Range kSizeRange{0.001, 1000};        // m
inline constexpr Range kMassRange{0.001, 1000};        // kg
inline constexpr Range kAngleRange{-3600, 3600};       // degrees in a file
inline constexpr Range kHeadingRange{-3600 * kPi / 180, 3600 * kPi / 180};  // radians
inline constexpr Range kReflectivityRange{0, 100};
inline constexpr Range kSpeedUnitRange{1e-6, 1};  // m/s for one unit of a speed command
inline constexpr Range kAccelerationRange{0.001, 1e7};  // speed units per second
inline constexpr Range kIntensityRange{0, 1e6};
inline constexpr Range kRawRange{-1e9, 1e9};   // sensor tables
inline constexpr Range kNoiseRange{0, 1e9};    // noise and bias, raw units
inline constexpr Range kElectricRange{0.001, 1e9};  // mAh and mV
inline constexpr Range kCurrentRange{0, 1e9};       // mA, and mA per speed unit
inline constexpr Range kTemperatureRange{-273.15, 1000};  // degrees Celsius
inline constexpr size_t kMaxWalls = 256;
inline constexpr size_t kMaxBoxes = 128;
inline constexpr size_t kMaxLights = 16;
inline constexpr size_t kMaxWorldFileBytes = size_t{16} << 20;

// What moves, as the camera needs it: the robot's true pose, the head's
// angles and the objects that can be pushed (in the order of the world's
// balls, then its movable boxes).
inline constexpr int kMaxMovables = 32;
struct View {
    Pose robot;
    double panDegrees = 90;  // 90: straight ahead; more turns the camera left
    double tiltDegrees = -30;  // -30: level; more tilts the camera up
    int movableCount = 0;
    std::array<Pose, kMaxMovables> movables{};
    // In a world of several robots: every robot's pose, and which is the
    // one this view looks from (the others are drawn).
    int robotCount = 0;
    int self = 0;
    std::array<Pose, kMaxRobots> robots{};
};

}  // namespace vuworld

#endif
