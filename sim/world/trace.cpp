#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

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
    if (fd_ < 0) return;
    json h;
    h["trace"] = 1;
    h["world"] = json::parse(worldToJson(world));
    h["clock"] = clock == ClockMode::kRealtime ? "realtime" : "deterministic";
    h["seed"] = seed;
    h["step"] = kStepSeconds;
    writeText(fd_, h.dump() + "\n");
}

bool TraceWriter::step(Simulation& sim, std::optional<uint64_t> frame) {
    if (fd_ < 0 || sim.steps() % static_cast<uint64_t>(every_) != 0) return false;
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

template <typename T, size_t N>
void put(std::string& out, const std::array<T, N>& values) {
    out += '[';
    for (size_t i = 0; i < N; ++i) {
        if (i > 0) out += ',';
        put(out, values[i]);
    }
    out += ']';
}
}  // namespace

void TraceWriter::line(Simulation& sim, std::optional<uint64_t> frame) {
    if (fd_ < 0) return;
    const Pose p = sim.robot();
    const Readings r = sim.readings();
    const View v = sim.view();
    const std::array<double, 2> measured = sim.measuredSpeeds();
    std::string& s = text_;
    s.clear();
    s += "{\"battery\":";
    put(s, r.charge);
    s += ",\"contact\":";
    put(s, sim.touches());
    s += ",\"fixed\":";
    put(s, sim.touchesFixed());
    if (frame) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016" PRIx64, *frame);
        s += ",\"frame\":\"";
        s += hex;
        s += '"';
    }
    s += ",\"heading\":";
    put(s, std::remainder(p.heading, 2 * kPi));
    s += ",\"measured\":";
    put(s, std::array<long, 2>{std::lround(measured[0]), std::lround(measured[1])});
    s += ",\"movables\":[";
    for (int i = 0; i < v.movableCount; ++i) {
        const Pose& m = v.movables[static_cast<size_t>(i)];
        if (i > 0) s += ',';
        put(s, std::array<double, 3>{m.x, m.y, m.heading});
    }
    s += "],\"pan\":";
    put(s, v.panDegrees);
    s += ",\"position\":";
    put(s, r.position);
    s += ",\"proximity\":";
    put(s, sim.proximity());
    s += ",\"speed\":";
    put(s, r.speed);
    s += ",\"t\":";
    put(s, sim.seconds());
    s += ",\"tilt\":";
    put(s, v.tiltDegrees);
    s += ",\"x\":";
    put(s, p.x);
    s += ",\"y\":";
    put(s, p.y);
    s += "}\n";
    writeText(fd_, s);
}

uint64_t frameHash(const unsigned char* bytes, size_t size) {
    uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
    return h;
}

}  // namespace vuworld
