// The world that the simulated board runs: the simulation, its clock, its
// trace and the view it shares with the camera, selected from the
// environment (TUVRA_WORLD and friends) as the board's library loads.
#ifndef VUWORLD_SESSION_H
#define VUWORLD_SESSION_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clock.h"
#include "simulation.h"
#include "trace.h"

namespace vuworld {

struct SessionOptions {
    std::string worldFile;  // empty: no world
    ClockMode clock = ClockMode::kRealtime;
    uint64_t seed = 1;
    std::string trace;  // empty: none
    int traceEvery = 1;
    int64_t timeLimit = 0;  // simulated microseconds; 0: none
};

// The status of a program that the world ended at its time limit.
inline constexpr int kTimeLimitStatus = 124;

// TUVRA_WORLD, TUVRA_CLOCK, TUVRA_SEED, TUVRA_TRACE, TUVRA_TRACE_EVERY and
// TUVRA_TIME_LIMIT.
bool optionsFromEnvironment(SessionOptions& options, std::string& error);

// Callers serialise every use (the board holds its lock).
class Session {
public:
    Session(const World& world, const SessionOptions& options);

    // The running world, or null.
    static Session* current();
    // Replaces the running world.
    static bool start(const World& world, const SessionOptions& options, std::string& error);
    // Starts the world the environment selects, if any; a failure goes to
    // standard error and startError.
    static void startFromEnvironment();
    // Why the world the environment selected did not start; empty if it did.
    static const std::string& startError();

    // A board call spends its time; then the world catches up with the clock.
    // Past the time limit the world ends, and so does the process, with
    // kTimeLimitStatus.
    void spend(int64_t micros);
    void catchUp();

    // The program waits for a stream's next frame, the last one given being
    // number last (-1: none yet); the camera makes one every period from
    // origin (microseconds of simulated time). The world moves on to the
    // frame's time unless one is due already: the newest due is taken.
    // Gives the frame's number.
    int64_t waitForStreamFrame(int64_t origin, int64_t period, int64_t last);

    // The world ends with its program: it runs on until the wheels are still,
    // at most a simulated second, and the trace gets its last line. Nothing
    // moves after that. Only the process that started the world ends it.
    void end();

    Simulation& simulation() { return sim_; }
    const Simulation& simulation() const { return sim_; }
    const SimClock& clock() const { return clock_; }
    uint64_t seed() const { return seed_; }

private:
    SimClock clock_;
    uint64_t seed_;
    int64_t timeLimit_;
    Simulation sim_;
    // One step, and its trace line if one is due.
    void step();

    std::unique_ptr<TraceWriter> trace_;
    uint64_t framesSeen_;
    uint64_t streamedFramesSeen_;
    std::optional<uint64_t> pendingFrame_;
    uint64_t lastTraced_ = 0;  // the step of the last trace line
    pid_t owner_;
    bool ended_ = false;
};

}  // namespace vuworld

#endif
