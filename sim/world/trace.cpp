#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "trace_format.h"
#include "world_json.h"

namespace vuworld {

using nlohmann::json;

TraceWriter::TraceWriter(const std::string& path, int every)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
      openError_(fd_.get() < 0 ? errno : 0),
      every_(every < 1 ? 1 : every) {}

TraceWriter::~TraceWriter() = default;

namespace {
// One write a line, unbuffered: a forked child holds no copy of a buffer
// that it could write out again.
void writeText(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
}  // namespace

void TraceWriter::header(const World& world, ClockMode clock, uint64_t seed) {
    if (fd_.get() < 0) return;
    json h;
    h[trace::kVersionKey] = trace::kVersion;
    h[trace::kWorld] = json::parse(worldToJson(world));
    h[trace::kClock] = clock == ClockMode::kRealtime ? trace::kRealtime : trace::kDeterministic;
    h[trace::kSeed] = seed;
    h[trace::kStep] = kStepSeconds;
    // A world of several robots names them; a world of one has no such key.
    if (!world.robots.empty()) {
        json names = json::array();
        for (const RobotEntry& r : world.robots) names.push_back(r.name);
        h[trace::kRobots] = names;
    }
    writeText(fd_.get(), h.dump() + "\n");
}

bool TraceWriter::step(Simulation& sim, std::optional<uint64_t> frame) {
    if (fd_.get() < 0 || sim.steps() % static_cast<uint64_t>(every_) != 0) return false;
    line(sim, frame);
    return true;
}

namespace {
// A line's text is made by hand, as a trace has a line for every step: a
// JSON object built and dumped for each cost a run more than its steps. The
// numbers are written by the JSON library's own conversion and the keys in
// its order, so that a line reads as the library would dump it.
void put(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[64];
    out.append(text, nlohmann::detail::to_chars(text, text + sizeof text, v));
}

void put(std::string& out, long v) {
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
}

void put(std::string& out, int v) { put(out, static_cast<long>(v)); }

void put(std::string& out, bool v) { out += v ? "true" : "false"; }

template <typename List>
void putList(std::string& out, const List& values) {
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        put(out, values[i]);
    }
    out += ']';
}

// A key of the line; each but the first after a comma.
void key(std::string& out, const char* name) {
    out += out.empty() ? "{\"" : ",\"";
    out += name;
    out += "\":";
}

// The keys come in the library's order, the sensor rows' among them: a row
// newly traced needs its place in line().
constexpr bool onlyProximityTraced() {
    for (size_t k = 0; k < kSensorKindCount; ++k) {
        if (kSensorKinds[k].traced != (k == kProximitySensor)) return false;
    }
    return true;
}
static_assert(onlyProximityTraced());
}  // namespace

namespace {

void putMovables(std::string& s, const View& v) {
    s += '[';
    for (int i = 0; i < v.movableCount; ++i) {
        const Pose& m = v.movables[static_cast<size_t>(i)];
        if (i > 0) s += ',';
        putList(s, std::array<double, 3>{m.x, m.y, m.heading});
    }
    s += ']';
}

// The selected robot's keys as one object, appended to s (empty: a line of
// its own). A world of one robot has the step's time and the movables among
// them, in the library's order; a world of several has the robot's name.
void robotObject(std::string& s, Simulation& sim, std::optional<uint64_t> frame, const char* name) {
    const Pose p = sim.robot();
    const Readings r = sim.readings();
    const View v = sim.view();
    const std::array<double, 2> measured = sim.measuredSpeeds();
    const bool one = name == nullptr;
    key(s, trace::kBattery);
    put(s, r.charge);
    key(s, trace::kContact);
    put(s, sim.touches());
    key(s, trace::kFixed);
    put(s, sim.touchesFixed());
    if (frame) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016" PRIx64, *frame);
        key(s, trace::kFrame);
        s += '"';
        s += hex;
        s += '"';
    }
    key(s, trace::kHeading);
    put(s, std::remainder(p.heading, 2 * kPi));
    key(s, trace::kMeasured);
    putList(s, std::array<long, 2>{std::lround(measured[0]), std::lround(measured[1])});
    if (one) {
        key(s, trace::kMovables);
        putMovables(s, v);
    } else {
        // Names are plain (the world file's check): no escaping.
        key(s, trace::kName);
        s += '"';
        s += name;
        s += '"';
    }
    key(s, trace::kPan);
    put(s, v.panDegrees);
    key(s, trace::kPosition);
    putList(s, r.position);
    key(s, trace::kProximity);
    putList(s, sim.sensor(kProximitySensor));
    key(s, trace::kSpeed);
    putList(s, r.speed);
    if (one) {
        key(s, trace::kTime);
        put(s, sim.seconds());
    }
    key(s, trace::kTilt);
    put(s, v.tiltDegrees);
    key(s, trace::kX);
    put(s, p.x);
    key(s, trace::kY);
    put(s, p.y);
    s += "}";
}

}  // namespace

void TraceWriter::line(Simulation& sim, std::optional<uint64_t> frame) {
    if (fd_.get() < 0) return;
    std::string& s = text_;
    s.clear();
    robotObject(s, sim, frame, nullptr);
    s += "\n";
    writeText(fd_.get(), s);
}

bool TraceWriter::stepOfRobots(Simulation& sim,
                               const std::vector<std::optional<uint64_t>>& frames) {
    if (fd_.get() < 0 || sim.steps() % static_cast<uint64_t>(every_) != 0) return false;
    lineOfRobots(sim, frames);
    return true;
}

void TraceWriter::lineOfRobots(Simulation& sim,
                               const std::vector<std::optional<uint64_t>>& frames) {
    if (fd_.get() < 0) return;
    std::string& s = text_;
    s.clear();
    key(s, trace::kMovables);
    putMovables(s, sim.view());
    key(s, trace::kRobots);
    s += '[';
    const int selected = sim.selected();
    for (int i = 0; i < sim.robotCount(); ++i) {
        sim.select(i);
        if (i > 0) s += ',';
        std::string object;
        const auto index = static_cast<size_t>(i);
        robotObject(object, sim, index < frames.size() ? frames[index] : std::nullopt,
                    sim.world().robots.at(index).name.c_str());
        s += object;
    }
    sim.select(selected);
    s += ']';
    key(s, trace::kTime);
    put(s, sim.seconds());
    s += "}\n";
    writeText(fd_.get(), s);
}

uint64_t frameHash(const unsigned char* bytes, size_t size) {
    uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
    return h;
}

}  // namespace vuworld
