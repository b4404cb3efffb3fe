// The trace: a header line, then one JSON line per step (or every few steps)
// with the robot's true pose and what it reports.
#ifndef VUWORLD_TRACE_H
#define VUWORLD_TRACE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "clock.h"
#include "simulation.h"

namespace vuworld {

class TraceWriter {
public:
    // every: a line each this many steps.
    TraceWriter(const std::string& path, int every);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    bool ok() const { return fd_.get() >= 0; }
    // Why the file did not open.
    int openError() const { return openError_; }
    void header(const World& world, ClockMode clock, uint64_t seed);
    // After each step; frame: the hash of a frame rendered since the last line.
    // Whether it wrote a line.
    bool step(Simulation& sim, std::optional<uint64_t> frame);
    // A line for the step the world is at, whatever the steps between lines.
    void line(Simulation& sim, std::optional<uint64_t> frame);
    // The same for a world of several robots: every robot in one line,
    // frames by robot.
    bool stepOfRobots(Simulation& sim, const std::vector<std::optional<uint64_t>>& frames);
    void lineOfRobots(Simulation& sim, const std::vector<std::optional<uint64_t>>& frames);

private:
    jtuvra::UniqueFd fd_;
    int openError_;
    int every_;
    std::string text_;  // a line's, kept for the next
};

// A frame's hash as the trace writes it.
uint64_t frameHash(const unsigned char* bytes, size_t size);

}  // namespace vuworld

#endif
