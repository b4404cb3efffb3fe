/*
 * Builds the JSON values for drawing from plain structs and keeps no state between calls.
 * sceneJson walks the world once, writing each kind of thing to its own array and widening one
 * Bounds as it goes, so the bounds are complete only after the robot's start has gone in.
 * seriesJson turns a list of samples into parallel columns, while stateJson writes a single sample
 * as one object.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vuview {
namespace {

using nlohmann::json;

std::string hex(vuworld::Colour c) {
    // Room for '#', six digits and the terminator, which is enough while each channel stays within
    // 0 to 255.
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", c.r, c.g, c.b);
    return s;
}

json point(vuworld::Vec2 p) { return json::array({p.x, p.y}); }

// Grows to take in every point it is shown.
struct Bounds {
    // The inverted infinities make the first point added set all four sides.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    // With r the point counts as a disc: x 2 and r 0.5 widen the range to 1.5 and 2.5.
    void add(vuworld::Vec2 p, double r = 0) {
        minX = std::min(minX, p.x - r), maxX = std::max(maxX, p.x + r);
        minY = std::min(minY, p.y - r), maxY = std::max(maxY, p.y + r);
    }
};

json sensors(const std::vector<vuworld::SensorPose>& poses) {
    json out = json::array();
    for (const vuworld::SensorPose& p : poses)
        out.push_back(json::array({p.position.x, p.position.y, p.angle}));
    return out;
}

}  // namespace

json sceneJson(const vuworld::World& world) {
    Bounds bounds;
    // Made as arrays from the start, because a default json is null and a world without balls must
    // still give an empty list.
    json walls = json::array(), boxes = json::array(), balls = json::array(),
         lights = json::array();
    for (const vuworld::Wall& w : world.walls) {
        walls.push_back({{"a", point(w.a)},
                         {"b", point(w.b)},
                         {"thickness", w.thickness},
                         {"colour", hex(w.material.colour)}});
        // Both ends grow by the full thickness: a wall from x 0 to 2 that is 0.1 thick reaches
        // from -0.1 to 2.1.
        bounds.add(w.a, w.thickness), bounds.add(w.b, w.thickness);
    }
    for (const vuworld::Box& b : world.boxes) {
        boxes.push_back({{"centre", point(b.centre)},
                         {"width", b.width},
                         {"depth", b.depth},
                         {"angle", b.angle},
                         {"movable", b.movable},
                         {"colour", hex(b.material.colour)}});
        // Half the diagonal covers the box at any angle, so the angle needn't be looked at: 6 by 8
        // gives a radius of 5.
        bounds.add(b.centre, std::hypot(b.width, b.depth) / 2);
    }
    for (const vuworld::Ball& b : world.balls) {
        balls.push_back({{"centre", point(b.centre)},
                         {"radius", b.radius},
                         {"colour", hex(b.material.colour)}});
        bounds.add(b.centre, b.radius);
    }
    for (const vuworld::Light& l : world.lights) {
        lights.push_back({{"position", point(l.position)}, {"intensity", l.intensity}});
        bounds.add(l.position);
    }
    const vuworld::RobotGeometry& r = world.robot;
    // Added whatever else the world holds, so an empty arena still gets bounds round the robot
    // instead of infinities.
    bounds.add({world.start.x, world.start.y}, r.bodyRadius);
    const json robot = {{"radius", r.bodyRadius},
                        {"wheelBase", r.wheelBase},
                        {"proximity", sensors(r.sensorPoses[vuworld::kProximitySensor])},
                        {"longRange", sensors(r.sensorPoses[vuworld::kLongRangeSensor])},
                        {"camera", point(r.cameraOffset)},
                        {"fieldOfView", r.cameraFieldOfView}};
    // The rays' colours run over the proximity table's raw values.
    const vuworld::SensorModel& proximity = world.sensors.models[vuworld::kProximitySensor];
    double low = INFINITY, high = -INFINITY;
    for (const auto& [distance, raw] : proximity.table)
        low = std::min(low, raw), high = std::max(high, raw);
    // An empty table leaves low above high, and a table with one repeated value leaves them equal.
    // Neither gives a scale with any width, so a fixed range takes over.
    if (!(low < high)) low = 0, high = 1023;
    // From here on this name hides the sensors() helper, so calls to the helper must stay above
    // it.
    const json sensors = {{"range", proximity.range}, {"rawLow", low}, {"rawHigh", high}};
    return {{"name", world.name},
            {"floor", hex(world.floor)},
            {"bounds", json::array({bounds.minX, bounds.minY, bounds.maxX, bounds.maxY})},
            {"walls", walls},
            {"boxes", boxes},
            {"balls", balls},
            {"lights", lights},
            {"robot", robot},
            {"proximity", sensors}};
}

json seriesJson(const std::vector<Sample>& samples, size_t first) {
    std::vector<double> t, x, y, heading, left, right, battery;
    // Entry k of every column is samples[first + k]; a first at or past the end gives empty
    // columns.
    for (size_t i = first; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        t.push_back(s.t), x.push_back(s.x), y.push_back(s.y), heading.push_back(s.heading);
        left.push_back(s.speed[0]), right.push_back(s.speed[1]), battery.push_back(s.battery);
    }
    return {{"first", first},
            {"t", t},
            {"x", x},
            {"y", y},
            {"heading", heading},
            {"speedLeft", left},
            {"speedRight", right},
            {"battery", battery}};
}

json stateJson(const Sample& s, long frameIndex) {
    json movables = json::array();
    // Three bare numbers in braces become an array, the same [x, y, heading] form the trace reader
    // accepts.
    for (const vuworld::Pose& p : s.movables) movables.push_back({p.x, p.y, p.heading});
    // A sample without measured speeds gets null there, so the key is present either way.
    return {{"t", s.t},
            {"x", s.x},
            {"y", s.y},
            {"heading", s.heading},
            {"contact", s.contact},
            {"speed", s.speed},
            {"measured", s.measured ? json(*s.measured) : json()},
            {"position", s.position},
            {"proximity", s.proximity},
            {"pan", s.pan},
            {"tilt", s.tilt},
            {"battery", s.battery},
            {"frame", s.frame},
            {"frameIndex", frameIndex},
            {"movables", movables}};
}

}  // namespace vuview
