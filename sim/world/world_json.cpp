/*
 * Reads world files into a checked World and writes a World back as JSON. loadWorldFile gets the
 * text from readText, hands it to the parser it was given and accepts the result only when
 * blockingStart finds the start free. parseWorld walks the JSON through Node: the readers refuse
 * unknown keys and overwrite only fields that are present, so the rest keep the defaults of their
 * structs. A broken rule throws an error with its place in the file, which parseWorld turns into
 * false and a message. Angles are degrees in the file and radians in memory, converted in both
 * directions here.
 */
#include "world_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vuworld {

using nlohmann::json;

namespace {

double degrees(double radians) { return radians * 180.0 / kPi; }
double radians(double degrees) { return degrees * kPi / 180.0; }

// The shortest text that reads back as the same number: "0.15", "1e+39".
std::string numberText(double v) {
    // The longest such text of a double has 24 characters, so the buffer is large enough. to_chars
    // writes no final zero, hence the string is built from two pointers.
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

}  // namespace

// An empty result means that the value is in range. Both bounds belong to the range.
std::string outOfRange(const std::string& what, double value, Range range) {
    // Asked this way round so that a NaN, for which both comparisons are false, is reported as out
    // of range.
    if (value >= range.low && value <= range.high) return "";
    return what + ": expected a number from " + numberText(range.low) + " to " +
           numberText(range.high) + ", not " + numberText(value);
}

namespace {

// Carries the finished message, place included; parseWorld catches it together with the JSON
// library's own exceptions.
struct WorldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A JSON value and where it lies in the file, for the messages.
class Node {
public:
    Node(const json& value, std::string path) : value_(value), path_(std::move(path)) {}

    // Never returns, so the readers can use it as a guard and go on below it as if the check had
    // passed. An empty path is the root of the file.
    [[noreturn]] void fail(const std::string& what) const {
        throw WorldError((path_.empty() ? std::string("the world") : path_) + ": " + what);
    }

    const json& value() const { return value_; }

    // An object whose keys are all among those named.
    const Node& object(std::initializer_list<const char*> keys) const {
        return object(std::vector<const char*>(keys));
    }
    // Takes a vector because the readers of robots and sensors put their key lists together at run
    // time.
    const Node& object(const std::vector<const char*>& keys) const {
        if (!value_.is_object()) fail("expected an object");
        for (const auto& item : value_.items()) {
            bool known = false;
            for (const char* k : keys) known = known || item.key() == k;
            // Without this a misspelt key such as "raduis" would go unnoticed and leave the
            // default in force.
            if (!known) fail("unknown key \"" + item.key() + "\"");
        }
        return *this;
    }

    // Also false when the value is no object at all.
    bool has(const char* key) const { return value_.contains(key); }

    // The key must exist: the library's exception for a missing one does not name the place in the
    // file. Callers ask has first. The path grows to "robot.camera", for example.
    Node at(const char* key) const {
        return Node(value_.at(key), path_.empty() ? key : path_ + "." + key);
    }

    Node at(size_t i) const { return Node(value_.at(i), path_ + "[" + std::to_string(i) + "]"); }

    bool isString() const { return value_.is_string(); }
    std::string string() const { return value_.get<std::string>(); }

    // Also the type check for arrays, so it comes before any access by index.
    size_t arraySize() const {
        if (!value_.is_array()) fail("expected an array");
        return value_.size();
    }

    double number() const {
        if (!value_.is_number()) fail("expected a number");
        return value_.get<double>();
    }

    // outOfRange already begins its text with the path, so the error is thrown directly; fail
    // would name the place twice.
    double within(Range range) const {
        const double v = number();
        const std::string error = outOfRange(path_, v, range);
        if (!error.empty()) throw WorldError(error);
        return v;
    }

    // An absent key leaves out untouched, which is how defaults survive. The other readers by key
    // below work the same way.
    void within(const char* key, double& out, Range range) const {
        if (has(key)) out = at(key).within(range);
    }

    // For limits that a Range cannot state, such as an open end. The text in expected completes
    // the sentence "expected ...".
    template <typename Check>
    void number(const char* key, double& out, Check ok, const char* expected) const {
        if (!has(key)) return;
        const Node n = at(key);
        const double v = n.number();
        if (!ok(v)) n.fail(std::string("expected ") + expected);
        out = v;
    }

    // The range applies to the degrees as written; only then is the value converted.
    void angle(const char* key, double& out) const {
        if (has(key)) out = radians(at(key).within(kAngleRange));
    }

    void integer(const char* key, int& out, int low, int high) const {
        if (!has(key)) return;
        const Node n = at(key);
        // A number written with a fraction or exponent, such as 3.0, is not an integer to the
        // library and is refused.
        if (!n.value_.is_number_integer()) n.fail("expected a whole number");
        // Read wider than int, so that 5000000000 fails the range check instead of being cut to
        // some smaller number.
        const auto v = n.value_.get<long long>();
        if (v < low || v > high) {
            n.fail("expected a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high));
        }
        out = static_cast<int>(v);
    }

    void boolean(const char* key, bool& out) const {
        if (!has(key)) return;
        const Node n = at(key);
        if (!n.value_.is_boolean()) n.fail("expected true or false");
        out = n.value_.get<bool>();
    }

    void text(const char* key, std::string& out) const {
        if (!has(key)) return;
        const Node n = at(key);
        if (!n.value_.is_string()) n.fail("expected a string");
        out = n.value_.get<std::string>();
    }

    void point(const char* key, Vec2& out) const {
        if (!has(key)) return;
        const Node n = at(key);
        // The size is tested first, because indexing past the end of a constant JSON array is
        // undefined.
        if (n.arraySize() != 2 || !n.value_[0].is_number() || !n.value_[1].is_number()) {
            n.fail("expected [x, y]");
        }
        // A bare 0 could also be a null pointer for at(const char*), and the call would be
        // ambiguous; 1 cannot.
        out = {n.at(size_t{0}).within(kCoordinateRange), n.at(1).within(kCoordinateRange)};
    }

    void colour(const char* key, Colour& out) const {
        if (!has(key)) return;
        const Node n = at(key);
        if (n.arraySize() != 3) n.fail("expected [r, g, b]");
        uint8_t c[3];
        for (size_t i = 0; i < 3; ++i) {
            const json& v = n.value_[i];
            // After this check the narrowing to a byte loses nothing. Distributions under "colour"
            // are rounded to integers in world_draw.cpp to get past it.
            if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255) {
                n.fail("expected [r, g, b], each from 0 to 255");
            }
            c[i] = static_cast<uint8_t>(v.get<int>());
        }
        out = {c[0], c[1], c[2]};
    }

    // Elements are read in file order, so an element appended by read has the same index in its
    // vector as in the file. Messages that say "walls[2]" rely on that.
    template <typename Read>
    void each(const char* key, Read read, size_t most = SIZE_MAX) const {
        if (!has(key)) return;
        const Node list = at(key);
        // The count is checked before the first element is read, so an overlong list costs no
        // work.
        if (list.arraySize() > most) {
            list.fail("expected at most " + std::to_string(most) + ", not " +
                      std::to_string(list.arraySize()));
        }
        for (size_t i = 0; i < list.arraySize(); ++i) read(list.at(i));
    }

private:
    // Only a reference: the parsed document must outlive every Node made from it. parseWorld keeps
    // it in a local for the whole read.
    const json& value_;
    std::string path_;
};

// Whether a disc overlaps a rectangle of half sizes hw and hd turned by angle
// about its centre; touching is not overlapping.
bool overlaps(Vec2 disc, double radius, Vec2 centre, double hw, double hd, double angle) {
    const double dx = disc.x - centre.x, dy = disc.y - centre.y;
    const double c = std::cos(angle), s = std::sin(angle);
    // The rectangle is symmetric, so absolute values fold all four quadrants into one.
    const double along = std::abs(dx * c + dy * s), across = std::abs(-dx * s + dy * c);
    // Distance from the disc's centre to the rectangle, 0 inside. With hw 2, hd 1, along 3 and
    // across 0.5 it is 1: a radius of 1 touches, 1.5 overlaps.
    return std::hypot(std::max(along - hw, 0.0), std::max(across - hd, 0.0)) < radius;
}

// The two keys stand in the object itself, not in one of their own, so each caller must list them
// among its allowed keys.
void readMaterial(const Node& n, Material& m) {
    n.colour("colour", m.colour);
    n.within("reflectivity", m.reflectivity, kReflectivityRange);
}

Wall readWall(const Node& n) {
    n.object({"from", "to", "height", "thickness", "colour", "reflectivity"});
    if (!n.has("from") || !n.has("to")) n.fail("a wall needs \"from\" and \"to\"");
    Wall w;
    n.point("from", w.a);
    n.point("to", w.b);
    // Equal ends would leave the wall without a length or a direction.
    if (w.a.x == w.b.x && w.a.y == w.b.y) n.fail("a wall's ends must differ");
    n.within("height", w.height, kSizeRange);
    n.within("thickness", w.thickness, kSizeRange);
    readMaterial(n, w.material);
    return w;
}

// Every key is optional, but a size must give all three numbers.
Box readBox(const Node& n) {
    n.object({"centre", "size", "angle", "colour", "reflectivity", "movable", "mass"});
    Box b;
    n.point("centre", b.centre);
    if (n.has("size")) {
        const Node s = n.at("size");
        if (s.arraySize() != 3) s.fail("expected [width, depth, height]");
        // The order is that of the array in the file, [width, depth, height]; worldToJson writes
        // it the same way.
        double* out[] = {&b.width, &b.depth, &b.height};
        for (size_t i = 0; i < 3; ++i) *out[i] = s.at(i).within(kSizeRange);
    }
    n.angle("angle", b.angle);
    readMaterial(n, b.material);
    n.boolean("movable", b.movable);
    n.within("mass", b.mass, kMassRange);
    return b;
}

// There is no "movable" key here: readWorld counts each ball as a movable.
Ball readBall(const Node& n) {
    n.object({"centre", "radius", "colour", "reflectivity", "mass"});
    Ball b;
    n.point("centre", b.centre);
    n.within("radius", b.radius, kSizeRange);
    readMaterial(n, b.material);
    n.within("mass", b.mass, kMassRange);
    return b;
}

Light readLight(const Node& n) {
    n.object({"position", "height", "intensity"});
    Light l;
    n.point("position", l.position);
    n.within("height", l.height, kSizeRange);
    n.within("intensity", l.intensity, kIntensityRange);
    return l;
}

// A list, when given, must cover every sensor of the kind, since an entry is matched to its sensor
// by position alone.
void readPoses(const Node& robot, const SensorKind& kind, std::vector<SensorPose>& poses) {
    if (!robot.has(kind.key)) return;
    const Node list = robot.at(kind.key);
    if (list.arraySize() != kind.count) {
        list.fail("expected " + std::to_string(kind.count) + " sensors");
    }
    // Poses already present keep their values, so an entry without "angle" keeps the angle the
    // sensor had.
    poses.resize(kind.count);
    for (size_t i = 0; i < kind.count; ++i) {
        const Node p = list.at(i);
        p.object({"position", "angle"});
        p.point("position", poses[i].position);
        p.angle("angle", poses[i].angle);
    }
}

// The kinds of sensor that the world file places, each under its key.
std::vector<size_t> placedKinds() {
    std::vector<size_t> kinds;
    for (size_t k = 0; k < kSensorKindCount; ++k) {
        // Collects indices rather than the kinds themselves, because the same index also selects
        // the robot's sensorPoses.
        if (kSensorKinds[k].defaultPoses) kinds.push_back(k);
    }
    return kinds;
}

void readRobot(const Node& n, RobotGeometry& r) {
    std::vector<const char*> keys({"bodyRadius", "wheelBase", "wheelRadius", "countsPerRevolution",
                                   "metresPerSecondPerUnit", "maxSpeed", "acceleration", "slip",
                                   "mass", "camera"});
    // The keys come from the table, so a kind with default poses is accepted, read and written
    // without a change to this reader.
    for (size_t k : placedKinds()) keys.push_back(kSensorKinds[k].key);
    n.object(keys);
    n.within("bodyRadius", r.bodyRadius, kSizeRange);
    n.within("wheelBase", r.wheelBase, kSizeRange);
    n.within("wheelRadius", r.wheelRadius, kSizeRange);
    // At least 1, so that neither this count nor maxSpeed below can be zero; the upper limit is
    // 1048576.
    n.integer("countsPerRevolution", r.countsPerRevolution, 1, 1 << 20);
    n.within("metresPerSecondPerUnit", r.metresPerSecondPerUnit, kSpeedUnitRange);
    n.integer("maxSpeed", r.maxSpeed, 1, 1 << 20);
    n.within("acceleration", r.acceleration, kAccelerationRange);
    n.number(
        "slip", r.slip, [](double v) { return v >= 0 && v <= 1; }, "a number from 0 to 1");
    n.within("mass", r.mass, kMassRange);
    for (size_t k : placedKinds()) readPoses(n, kSensorKinds[k], r.sensorPoses[k]);
    if (n.has("camera")) {
        const Node c = n.at("camera");
        c.object({"height", "offset", "fieldOfView"});
        c.within("height", r.cameraHeight, kSizeRange);
        c.point("offset", r.cameraOffset);
        double fov = 0;
        c.number(
            "fieldOfView", fov, [](double v) { return v > 0 && v < 180; },
            "an angle above 0 and below 180");
        // fov stays 0 when the key is absent. Converting it without this test would overwrite the
        // default with a zero angle.
        if (c.has("fieldOfView")) r.cameraFieldOfView = radians(fov);
    }
}

// geometry says whether the kind has rays, an aperture and a range. For a kind without them those
// keys are unknown and so an error.
void readModel(const Node& n, SensorModel& m, bool geometry) {
    if (geometry) {
        n.object({"table", "noise", "bias", "rays", "aperture", "range"});
    } else {
        n.object({"table", "noise", "bias"});
    }
    if (n.has("table")) {
        const Node t = n.at("table");
        if (t.arraySize() < 2) t.fail("expected at least two [measure, raw] points");
        // Built aside and moved in whole, so that a table from the file replaces the default one
        // instead of adding to it.
        std::vector<std::pair<double, double>> table;
        for (size_t i = 0; i < t.arraySize(); ++i) {
            const Node p = t.at(i);
            if (p.arraySize() != 2) p.fail("expected [measure, raw]");
            table.emplace_back(p.at(size_t{0}).within(kRawRange), p.at(1).within(kRawRange));
            // Strictly rising: [0, 10] followed by [0, 20] is refused, and the message points at
            // the second of them.
            if (i > 0 && table[i].first <= table[i - 1].first) {
                p.fail("the measures must rise from point to point");
            }
        }
        m.table = std::move(table);
    }
    n.within("noise", m.noise, kNoiseRange);
    n.within("bias", m.bias, kNoiseRange);
    if (geometry) {
        n.integer("rays", m.rays, 1, 64);
        double aperture = 0;
        n.number(
            "aperture", aperture, [](double v) { return v >= 0 && v < 180; },
            "an angle from 0 to below 180");
        // As with the camera's field of view, an absent key must not replace the default by 0.
        if (n.has("aperture")) m.aperture = radians(aperture);
        n.within("range", m.range, kSizeRange);
    }
}

// Fields left out keep what start held before: the defaults for the world's own start, the world's
// start for an entry of "robots".
void readStart(const Node& s, Pose& start) {
    s.object({"x", "y", "heading"});
    s.within("x", start.x, kCoordinateRange);
    s.within("y", start.y, kCoordinateRange);
    s.angle("heading", start.heading);
}

// A robot's name goes into messages, a trace and a command line: short and plain.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name) {
        // Spelled out instead of using isalnum, so the answer does not depend on the locale and
        // the bytes of accented letters are refused. "robot_1" passes, "robot 1" does not.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// w must already have its start, since the entry begins with a copy of it.
RobotEntry readRobotEntry(const Node& n, const World& w) {
    n.object(
        {"name", "start", "colour", "reflectivity", "marker", "program", "classPath", "arguments"});
    RobotEntry r;
    r.start = w.start;
    if (!n.has("name")) n.fail("each robot needs a name");
    n.text("name", r.name);
    if (!plainName(r.name)) {
        n.at("name").fail("expected 1 to 32 letters, digits, '-' or '_'");
    }
    if (n.has("start")) readStart(n.at("start"), r.start);
    readMaterial(n, r.body);
    if (n.has("marker")) {
        // A Colour cannot say that it is absent, so a flag does; worldToJson writes the marker
        // only when it is set.
        r.hasMarker = true;
        n.colour("marker", r.marker);
    }
    n.text("program", r.program);
    n.text("classPath", r.classPath);
    n.each("arguments", [&](const Node& a) {
        std::string text;
        // Checked here because string() on another type would throw the library's message, without
        // the place in the file.
        if (!a.isString()) a.fail("expected a string");
        r.arguments.push_back(a.string());
    });
    if (!r.arguments.empty() && r.program.empty()) n.fail("arguments without a program");
    return r;
}

// Expects a fresh World, because the lists are appended to. The order of reading matters too:
// "start" comes before "robots", whose entries inherit it.
void readWorld(const Node& root, World& w) {
    root.object({"name", "floor", "walls", "boxes", "balls", "lights", "start", "robot", "sensors",
                 "battery", "robots"});
    root.text("name", w.name);
    root.colour("floor", w.floor);
    root.each("walls", [&](const Node& n) { w.walls.push_back(readWall(n)); }, kMaxWalls);
    root.each("boxes", [&](const Node& n) { w.boxes.push_back(readBox(n)); }, kMaxBoxes);
    // No limit of their own: balls share one with the movable boxes, checked below once both lists
    // are read.
    root.each("balls", [&](const Node& n) { w.balls.push_back(readBall(n)); });
    root.each("lights", [&](const Node& n) { w.lights.push_back(readLight(n)); }, kMaxLights);
    // Three balls and five boxes, two of them movable, count as 5.
    int movables = static_cast<int>(w.balls.size());
    for (const Box& b : w.boxes) movables += b.movable ? 1 : 0;
    if (movables > kMaxMovables) {
        root.fail("at most " + std::to_string(kMaxMovables) + " balls and movable boxes");
    }
    if (root.has("start")) readStart(root.at("start"), w.start);
    if (root.has("robot")) readRobot(root.at("robot"), w.robot);
    if (root.has("robots")) {
        // Refused because an empty robots list in a World means a world of one robot, placed at
        // the world's start.
        if (root.at("robots").arraySize() == 0)
            root.at("robots").fail("expected at least one robot");
        root.each(
            "robots", [&](const Node& n) { w.robots.push_back(readRobotEntry(n, w)); }, kMaxRobots);
        for (size_t i = 0; i < w.robots.size(); ++i) {
            for (size_t j = 0; j < i; ++j) {
                // Names must be unique. Each is compared with the earlier ones, so the message
                // points at the later of the two.
                if (w.robots[i].name == w.robots[j].name) {
                    root.at("robots").at(i).fail("a second robot named " + w.robots[i].name);
                }
            }
        }
    }
    if (root.has("sensors")) {
        const Node s = root.at("sensors");
        std::vector<const char*> keys = {"noise"};
        // All kinds are allowed here, also those whose poses the file cannot place.
        for (const SensorKind& kind : kSensorKinds) keys.push_back(kind.key);
        s.object(keys);
        s.boolean("noise", w.sensors.noise);
        for (size_t k = 0; k < kSensorKindCount; ++k) {
            // The index ties the two together: models[k] belongs to kSensorKinds[k].
            const SensorKind& kind = kSensorKinds[k];
            if (s.has(kind.key)) readModel(s.at(kind.key), w.sensors.models[k], kind.geometry);
        }
    }
    if (root.has("battery")) {
        const Node b = root.at("battery");
        Battery& bat = w.battery;
        b.object({"capacity", "charge", "fullVoltage", "emptyVoltage", "idleCurrent",
                  "currentPerSpeed", "stallCurrent", "temperature", "batteryTemperature"});
        b.within("capacity", bat.capacity, kElectricRange);
        b.number(
            "charge", bat.charge, [](double v) { return v >= 0 && v <= 1; },
            "a number from 0 to 1");
        b.within("fullVoltage", bat.fullVoltage, kElectricRange);
        b.within("emptyVoltage", bat.emptyVoltage, kElectricRange);
        // Tested after both have been read, so a file that gives only one of them is held against
        // the default of the other.
        if (bat.emptyVoltage >= bat.fullVoltage) b.fail("emptyVoltage must lie below fullVoltage");
        b.within("idleCurrent", bat.idleCurrent, kCurrentRange);
        b.within("currentPerSpeed", bat.currentPerSpeed, kCurrentRange);
        b.within("stallCurrent", bat.stallCurrent, kCurrentRange);
        b.within("temperature", bat.temperature, kTemperatureRange);
        b.within("batteryTemperature", bat.batteryTemperature, kTemperatureRange);
    }
}

json pointJson(Vec2 p) { return json::array({p.x, p.y}); }
json colourJson(Colour c) { return json::array({c.r, c.g, c.b}); }

json posesJson(const std::vector<SensorPose>& poses) {
    json list = json::array();
    for (const SensorPose& p : poses) {
        list.push_back({{"position", pointJson(p.position)}, {"angle", degrees(p.angle)}});
    }
    return list;
}

// The counterpart of readModel. Geometry keys go out only for kinds that have them, or the text
// could not be read back.
json modelJson(const SensorModel& m, bool geometry) {
    json table = json::array();
    for (const auto& [x, raw] : m.table) table.push_back(json::array({x, raw}));
    json j = {{"table", table}, {"noise", m.noise}, {"bias", m.bias}};
    if (geometry) {
        j["rays"] = m.rays;
        j["aperture"] = degrees(m.aperture);
        j["range"] = m.range;
    }
    return j;
}

}  // namespace

namespace {
// Declared ahead because blockingStart, which outside callers use, comes before the definition.
std::string blockingPose(const World& w, const Pose& start);
}

// Names the first thing that blocks a start, or returns an empty string. In a world of several
// robots the world's own start is not tested.
std::string blockingStart(const World& w) {
    if (w.robots.empty()) return blockingPose(w, w.start);
    const double r = w.robot.bodyRadius;
    for (size_t i = 0; i < w.robots.size(); ++i) {
        const Pose& p = w.robots[i].start;
        std::string blocked = blockingPose(w, p);
        // Looks at earlier robots only, and stops at the first obstacle, so a wall, box or ball
        // already found is the one reported.
        for (size_t j = 0; j < i && blocked.empty(); ++j) {
            const Pose& q = w.robots[j].start;
            // All robots have the same radius. With r = 0.25, starts 0.4 apart block each other,
            // while 0.5 apart they only touch and pass.
            if (std::hypot(p.x - q.x, p.y - q.y) < 2 * r)
                blocked = "robots[" + std::to_string(j) + "]";
        }
        if (!blocked.empty())
            return blocked + " (robots[" + std::to_string(i) + "], " + w.robots[i].name + ")";
    }
    return "";
}

namespace {
std::string blockingPose(const World& w, const Pose& start) {
    const Vec2 at{start.x, start.y};
    const double r = w.robot.bodyRadius;
    for (size_t i = 0; i < w.walls.size(); ++i) {
        const Wall& x = w.walls[i];
        // A wall 2 long and 0.1 thick is tested with a half length of 1.05.
        const double length = std::hypot(x.b.x - x.a.x, x.b.y - x.a.y);
        // As long as the physics makes it: half its thickness beyond each end.
        if (overlaps(at, r, {(x.a.x + x.b.x) / 2, (x.a.y + x.b.y) / 2},
                     (length + x.thickness) / 2, x.thickness / 2,
                     std::atan2(x.b.y - x.a.y, x.b.x - x.a.x))) {
            return "walls[" + std::to_string(i) + "]";
        }
    }
    // Fixed and movable boxes count alike.
    for (size_t i = 0; i < w.boxes.size(); ++i) {
        const Box& x = w.boxes[i];
        if (overlaps(at, r, x.centre, x.width / 2, x.depth / 2, x.angle)) {
            return "boxes[" + std::to_string(i) + "]";
        }
    }
    for (size_t i = 0; i < w.balls.size(); ++i) {
        const Ball& x = w.balls[i];
        if (std::hypot(at.x - x.centre.x, at.y - x.centre.y) < r + x.radius) {
            return "balls[" + std::to_string(i) + "]";
        }
    }
    return "";
}
}  // namespace

// For poses that come from a caller, not a file. The heading is in radians here, hence another
// range than the one Node::angle applies to degrees. The first error in the order x, y, heading is
// returned.
std::string checkPose(const Pose& p) {
    for (const std::string& e : {outOfRange("x", p.x, kCoordinateRange),
                                 outOfRange("y", p.y, kCoordinateRange),
                                 outOfRange("heading", p.heading, kHeadingRange)}) {
        if (!e.empty()) return e;
    }
    return "";
}

std::string checkBall(const Ball& b) {
    // A ball has no heading, so 0 is passed and only the centre matters.
    std::string e = checkPose({b.centre.x, b.centre.y, 0});
    return e.empty() ? outOfRange("radius", b.radius, kSizeRange) : e;
}

// Lengths and angle are in the units of memory, so the angle is held to the heading's range in
// radians.
std::string checkBox(const Box& b) {
    for (const std::string& e : {checkPose({b.centre.x, b.centre.y, 0}),
                                 outOfRange("width", b.width, kSizeRange),
                                 outOfRange("depth", b.depth, kSizeRange),
                                 outOfRange("height", b.height, kSizeRange),
                                 outOfRange("angle", b.angle, kHeadingRange)}) {
        if (!e.empty()) return e;
    }
    return "";
}

// world changes only on success; error is written only on failure.
bool parseWorld(const std::string& text, World& world, std::string& error) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
        const std::string what = e.what();
        const size_t at = what.find("] ");
        error = "not JSON: " + (at == std::string::npos ? what : what.substr(at + 2));
        return false;
    }
    try {
        // A new World gives the readers their defaults and empty lists, and a failure halfway
        // leaves the caller's untouched.
        World w;
        readWorld(Node(root, ""), w);
        world = std::move(w);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Writes out defaults as well, so the text still describes the same world should the defaults
// change. Keys and units must match the readers above, which refuse any key they do not know.
std::string worldToJson(const World& w) {
    json walls = json::array(), boxes = json::array(), balls = json::array(),
         lights = json::array();
    for (const Wall& x : w.walls) {
        walls.push_back({{"from", pointJson(x.a)},
                         {"to", pointJson(x.b)},
                         {"height", x.height},
                         {"thickness", x.thickness},
                         {"colour", colourJson(x.material.colour)},
                         {"reflectivity", x.material.reflectivity}});
    }
    for (const Box& x : w.boxes) {
        boxes.push_back({{"centre", pointJson(x.centre)},
                         {"size", json::array({x.width, x.depth, x.height})},
                         {"angle", degrees(x.angle)},
                         {"colour", colourJson(x.material.colour)},
                         {"reflectivity", x.material.reflectivity},
                         {"movable", x.movable},
                         {"mass", x.mass}});
    }
    for (const Ball& x : w.balls) {
        balls.push_back({{"centre", pointJson(x.centre)},
                         {"radius", x.radius},
                         {"colour", colourJson(x.material.colour)},
                         {"reflectivity", x.material.reflectivity},
                         {"mass", x.mass}});
    }
    for (const Light& x : w.lights) {
        lights.push_back({{"position", pointJson(x.position)},
                          {"height", x.height},
                          {"intensity", x.intensity}});
    }
    const RobotGeometry& r = w.robot;
    const Battery& b = w.battery;
    json sensors = {{"noise", w.sensors.noise}};
    for (size_t k = 0; k < kSensorKindCount; ++k) {
        // Every kind is written, in the order of the table, with the model of the same index.
        sensors[kSensorKinds[k].key] = modelJson(w.sensors.models[k], kSensorKinds[k].geometry);
    }
    json root = {
        {"name", w.name},
        {"floor", colourJson(w.floor)},
        {"walls", walls},
        {"boxes", boxes},
        {"balls", balls},
        {"lights", lights},
        {"start", {{"x", w.start.x}, {"y", w.start.y}, {"heading", degrees(w.start.heading)}}},
        {"robot",
         {{"bodyRadius", r.bodyRadius},
          {"wheelBase", r.wheelBase},
          {"wheelRadius", r.wheelRadius},
          {"countsPerRevolution", r.countsPerRevolution},
          {"metresPerSecondPerUnit", r.metresPerSecondPerUnit},
          {"maxSpeed", r.maxSpeed},
          {"acceleration", r.acceleration},
          {"slip", r.slip},
          {"mass", r.mass},
          {"camera",
           {{"height", r.cameraHeight},
            {"offset", pointJson(r.cameraOffset)},
            {"fieldOfView", degrees(r.cameraFieldOfView)}}}}},
        {"sensors", sensors},
        {"battery",
         {{"capacity", b.capacity},
          {"charge", b.charge},
          {"fullVoltage", b.fullVoltage},
          {"emptyVoltage", b.emptyVoltage},
          {"idleCurrent", b.idleCurrent},
          {"currentPerSpeed", b.currentPerSpeed},
          {"stallCurrent", b.stallCurrent},
          {"temperature", b.temperature},
          {"batteryTemperature", b.batteryTemperature}}}};
    // Added afterwards because their keys come from the table, not from the literal above.
    for (size_t k : placedKinds()) {
        root["robot"][kSensorKinds[k].key] = posesJson(r.sensorPoses[k]);
    }
    // Only a world of several robots has the key: a world of one reads as it always did.
    if (!w.robots.empty()) {
        json robots = json::array();
        for (const RobotEntry& x : w.robots) {
            json j = {{"name", x.name},
                      {"start",
                       {{"x", x.start.x}, {"y", x.start.y}, {"heading", degrees(x.start.heading)}}},
                      {"colour", colourJson(x.body.colour)},
                      {"reflectivity", x.body.reflectivity}};
            // Optional entries are left out when unset. For the marker this matters: the key's
            // mere presence sets hasMarker on reading.
            if (x.hasMarker) j["marker"] = colourJson(x.marker);
            if (!x.program.empty()) j["program"] = x.program;
            if (!x.classPath.empty()) j["classPath"] = x.classPath;
            if (!x.arguments.empty()) j["arguments"] = x.arguments;
            robots.push_back(j);
        }
        root["robots"] = robots;
    }
    // Indented by two spaces. The keys of each object come out sorted by name, whatever the order
    // above.
    return root.dump(2);
}

namespace {

// A regular file's text, up to the limit. Opened without blocking, so that
// a FIFO with no writer does not hold the caller.
bool readText(const std::string& path, std::string& text, std::string& error) {
    // The close-on-exec flag keeps the descriptor out of programs started meanwhile by another
    // thread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // st starts zeroed, so after a failed fstat this test is false and the message is the
        // second one.
        error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        ::close(fd);
        return false;
    }
    const std::string tooLarge =
        "larger than " + std::to_string(kMaxWorldFileBytes >> 20) + " MiB";
    // Refuses a large file by its stated size, before any memory is set aside for it.
    if (static_cast<uint64_t>(st.st_size) > kMaxWorldFileBytes) {
        error = tooLarge;
        ::close(fd);
        return false;
    }
    // Read one byte beyond the limit to see a file that grew past it.
    text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    bool more = true;
    // The buffer has one byte to spare, so a file of unchanged size ends on a read of 0. For 100
    // bytes: a buffer of 101, a read of 100, then a read of 0.
    while (more && got < text.size()) {
        const ssize_t n = ::read(fd, &text[got], text.size() - got);
        // A signal interrupted the read before it delivered anything; nothing is lost by asking
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        got += static_cast<size_t>(n);
        more = n > 0;
        // A full buffer means the file has grown since fstat. It gets more room only while still
        // within the limit; beyond it the loop ends with the buffer full.
        if (more && got == text.size() && got <= kMaxWorldFileBytes) text.resize(got + 4096);
    }
    ::close(fd);
    // The size is checked again on what was really read, since the first check saw only the size
    // at opening.
    if (got > kMaxWorldFileBytes) {
        error = tooLarge;
        return false;
    }
    // Removes the spare zero bytes, which the JSON parser would otherwise meet after the document.
    text.resize(got);
    return true;
}

}  // namespace

// parse decides how text becomes a World, which is how drawn worlds get in. Each stage leaves its
// reason in error and this function puts the path in front.
bool loadWorldFile(const std::string& path, World& world, std::string& error,
                   const ParseWorld& parse) {
    std::string text;
    if (!readText(path, text, error)) {
        error = path + ": cannot read the world file: " + error;
        return false;
    }
    // Filled and checked aside, so world keeps its old contents whenever the result is false.
    World w;
    if (!parse(text, w, error)) {
        error = path + ": " + error;
        return false;
    }
    // Checked where a world is to run, not where a trace's is shown.
    if (const std::string blocked = blockingStart(w); !blocked.empty()) {
        // Reads, for example, "start: the robot starts inside walls[2]"; with several robots
        // blockingStart adds which one it is.
        error = path + ": start: the robot starts inside " + blocked;
        return false;
    }
    world = std::move(w);
    return true;
}

}  // namespace vuworld
