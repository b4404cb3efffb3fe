#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "trace_format.h"
#include "world_json.h"

namespace vuworld {

using nlohmann::json;

TraceWriter::TraceWriter(const std::string& path, int every)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
      openError_(fd_ < 0 ? errno : 0),
      every_(every < 1 ? 1 : every) {}

TraceWriter::~TraceWriter() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {
// One write a line, unbuffered: a forked child holds no copy of a buffer
// that it could write out again.
void writeLine(int fd, const json& line) {
    const std::string text = line.dump() + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
}  // namespace

void TraceWriter::header(const World& world, ClockMode clock, uint64_t seed) {
    if (fd_ < 0) return;
    json h;
    h[trace::kVersionKey] = trace::kVersion;
    h[trace::kWorld] = json::parse(worldToJson(world));
    h[trace::kClock] = clock == ClockMode::kRealtime ? trace::kRealtime : trace::kDeterministic;
    h[trace::kSeed] = seed;
    h[trace::kStep] = kStepSeconds;
    writeLine(fd_, h);
}

bool TraceWriter::step(Simulation& sim, std::optional<uint64_t> frame) {
    if (fd_ < 0 || sim.steps() % static_cast<uint64_t>(every_) != 0) return false;
    line(sim, frame);
    return true;
}

void TraceWriter::line(Simulation& sim, std::optional<uint64_t> frame) {
    if (fd_ < 0) return;
    const Pose p = sim.robot();
    const Readings r = sim.readings();
    const View v = sim.view();
    json fields;
    fields[trace::kTime] = sim.seconds();
    fields[trace::kX] = p.x;
    fields[trace::kY] = p.y;
    fields[trace::kHeading] = std::remainder(p.heading, 2 * kPi);
    fields[trace::kContact] = sim.touches();
    fields[trace::kFixed] = sim.touchesFixed();
    fields[trace::kSpeed] = r.speed;
    const std::array<double, 2> measured = sim.measuredSpeeds();
    fields[trace::kMeasured] = json::array({std::lround(measured[0]), std::lround(measured[1])});
    fields[trace::kPosition] = r.position;
    for (size_t k = 0; k < kSensorKindCount; ++k) {
        if (kSensorKinds[k].traced) fields[kSensorKinds[k].key] = sim.sensor(k);
    }
    fields[trace::kPan] = v.panDegrees;
    fields[trace::kTilt] = v.tiltDegrees;
    fields[trace::kBattery] = r.charge;
    if (frame) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016" PRIx64, *frame);
        fields[trace::kFrame] = hex;
    }
    json movables = json::array();
    for (int i = 0; i < v.movableCount; ++i) {
        const Pose& m = v.movables[static_cast<size_t>(i)];
        movables.push_back(json::array({m.x, m.y, m.heading}));
    }
    fields[trace::kMovables] = movables;
    writeLine(fd_, fields);
}

uint64_t frameHash(const unsigned char* bytes, size_t size) {
    uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
    return h;
}

}  // namespace vuworld
