// A run's trace as the viewer reads it: a header line with the world, then
// one JSON line per traced step. The file may still be growing.
#ifndef VUVIEW_TRACE_H
#define VUVIEW_TRACE_H

#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/world.h"

namespace vuview {

inline constexpr int kTraceVersion = 1;

struct TraceHeader {
    nlohmann::json world;  // as the world file gives it
    std::string clock;     // "realtime" or "deterministic"
    uint64_t seed = 0;
    double step = 0;  // simulated seconds
};

// One traced step.
struct Sample {
    double t = 0;  // simulated seconds
    double x = 0, y = 0, heading = 0;
    bool contact = false;
    std::array<double, 2> speed{}, position{};  // left, right; speed as commanded
    // The speeds the wheels turned at; older traces have none.
    std::optional<std::array<double, 2>> measured;
    std::array<int, 16> proximity{};  // raw values
    double pan = 0, tilt = 0;         // degrees
    double battery = 0;
    std::string frame;                    // the frame's hash; empty on steps without a frame
    std::vector<vuworld::Pose> movables;  // the world's balls, then its movable boxes
};

// Each gives the reason in error when the line is not what a trace holds.
std::optional<TraceHeader> parseHeader(std::string_view line, std::string& error);
std::optional<Sample> parseSample(std::string_view line, std::string& error);

// What a look at the file found since the last one.
struct TraceUpdate {
    std::optional<TraceHeader> header;  // on the look that read it
    std::vector<Sample> samples;
    std::string error;     // the first fault, naming its line; nothing is read after it
    bool partial = false;  // a line begun but not yet ended: its rest is still to come
};

// Reads a trace as it grows, complete lines only: a line cut off while it is
// being written waits until its newline arrives.
class TraceReader {
public:
    explicit TraceReader(std::string path) : path_(std::move(path)) {}

    TraceUpdate poll();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    uint64_t offset_ = 0;  // bytes consumed
    std::string rest_;     // the unfinished line
    uint64_t lineNumber_ = 0;
    bool haveHeader_ = false;
    double lastT_ = -INFINITY;
    bool failed_ = false;
};

}  // namespace vuview

#endif
