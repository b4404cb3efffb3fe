/*
 * Holds the process's one running world and keeps its simulation in step with the clock. Start
 * installs a session. Calls that take time spend it on the clock, and catchUp then runs the 10 ms
 * steps that have fallen due, traces them and publishes the robot's view to shared memory. Ending
 * lets the wheels come to rest and closes the trace, after which catchUp does nothing.
 */
#include "session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared_view.h"
#include "world_draw.h"

namespace vuworld {
namespace {

// Allocated once and never freed, so code that runs during process exit can still reach the
// session; no destructor ends it then.
std::unique_ptr<Session>& running() {
    static auto* s = new std::unique_ptr<Session>;
    return *s;
}

std::string& failure() {
    static auto* s = new std::string;
    return *s;
}

bool unsignedNumber(const char* text, uint64_t& out) {
    // strtoull would accept leading spaces and a sign, and would wrap "-1" to a huge value, so the
    // first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

}  // namespace

bool optionsFromEnvironment(SessionOptions& o, std::string& error) {
    const auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v != nullptr ? v : "");
    };
    o.worldFile = env("TUVRA_WORLD");
    o.trace = env("TUVRA_TRACE");
    const std::string clock = env("TUVRA_CLOCK");
    if (clock == "deterministic") {
        o.clock = ClockMode::kDeterministic;
    } else if (clock.empty() || clock == "realtime") {
        o.clock = ClockMode::kRealtime;
    } else {
        error = "TUVRA_CLOCK: expected realtime or deterministic, not \"" + clock + "\"";
        return false;
    }
    if (const std::string seed = env("TUVRA_SEED"); !seed.empty()) {
        if (!unsignedNumber(seed.c_str(), o.seed)) {
            error = "TUVRA_SEED: expected a whole number of 0 or more, not \"" + seed + "\"";
            return false;
        }
    }
    if (const std::string every = env("TUVRA_TRACE_EVERY"); !every.empty()) {
        uint64_t n = 0;
        if (!unsignedNumber(every.c_str(), n) || n < 1 || n > 1000000) {
            error =
                "TUVRA_TRACE_EVERY: expected a whole number of steps from 1, not \"" + every + "\"";
            return false;
        }
        o.traceEvery = static_cast<int>(n);
    }
    if (const std::string limit = env("TUVRA_TIME_LIMIT"); !limit.empty()) {
        char* end = nullptr;
        errno = 0;
        const double seconds = std::strtod(limit.c_str(), &end);
        // Written as a negated range so that NaN, which strtod accepts, fails it too.
        if (errno != 0 || *end != '\0' || !(seconds > 0 && seconds <= 1e9)) {
            error = "TUVRA_TIME_LIMIT: expected simulated seconds above 0, not \"" + limit + "\"";
            return false;
        }
        o.timeLimit = static_cast<int64_t>(std::llround(seconds * 1e6));
    }
    return true;
}

// The frame counters start from their present values, so frames taken before this session cost it
// no time. The process id marks the owner: a forked child can neither end the world nor act on the
// time limit.
Session::Session(const World& world, const SessionOptions& options)
    : clock_(options.clock),
      seed_(options.seed),
      timeLimit_(options.timeLimit),
      sim_(world, options.seed),
      framesSeen_(shared::frames()),
      streamedFramesSeen_(shared::streamedFrames()),
      owner_(::getpid()) {
    if (!options.trace.empty()) {
        trace_ = std::make_unique<TraceWriter>(options.trace, options.traceEvery);
        trace_->header(sim_.world(), clock_.mode(), seed_);
    }
    shared::publish(sim_.view());
}

Session* Session::current() { return running().get(); }

// On failure the earlier session has already ended but stays installed, so current() still returns
// it.
bool Session::start(const World& world, const SessionOptions& options, std::string& error) {
    // The world it replaces ends first: its trace may be the file the new
    // one writes.
    if (running()) running()->end();
    auto session = std::make_unique<Session>(world, options);
    if (session->trace_ && !session->trace_->ok()) {
        error = options.trace + ": cannot write the trace: " +
                std::strerror(session->trace_->openError());
        return false;
    }
    running() = std::move(session);
    shared::setLoaded(true);
    return true;
}

const std::string& Session::startError() { return failure(); }

void Session::spend(int64_t micros) { clock_.spend(micros); }

// Brings the simulation up to the clock. A new captured frame first costs kFrameMicros of time; a
// streamed one only renews the pending hash, its wait having been spent in waitForStreamFrame.
void Session::catchUp() {
    if (ended_) return;
    const uint64_t frames = shared::frames();
    if (frames != framesSeen_) {
        clock_.spend(static_cast<int64_t>(frames - framesSeen_) * kFrameMicros);
        framesSeen_ = frames;
        pendingFrame_ = shared::lastFrameHash();
    }
    if (const uint64_t streamed = shared::streamedFrames(); streamed != streamedFramesSeen_) {
        streamedFramesSeen_ = streamed;
        pendingFrame_ = shared::lastFrameHash();
    }
    constexpr int64_t kStepMicros = 10000;
    const int64_t target = clock_.now();
    // A machine too slow for real time would fall ever further behind and
    // hold the board's lock ever longer: a second of steps at most at a time.
    const uint64_t most = clock_.mode() == ClockMode::kRealtime ? sim_.steps() + 100 : UINT64_MAX;
    // A step runs only once its whole 10 ms has passed: at 25000 microseconds two steps are done,
    // and the third waits for 30000.
    while (static_cast<int64_t>(sim_.steps() + 1) * kStepMicros <= target && sim_.steps() < most) {
        step();
    }
    shared::publish(sim_.view());
    if (timeLimit_ > 0 && target >= timeLimit_ && ::getpid() == owner_) {
        // Mid-call, under the board's lock: the program cannot be asked to
        // stop, so the world ends and the process with it, its trace whole.
        const double limit = static_cast<double>(timeLimit_) / 1e6;
        timeLimit_ = 0;  // end() catches up once more
        end();
        std::fprintf(stderr, "simulated world: the time limit of %g simulated seconds is reached\n",
                     limit);
        // _exit flushes no stdio buffers, so they are written out here.
        std::fflush(nullptr);
        ::_exit(kTimeLimitStatus);
    }
}

// The frame hash stays pending until a trace line carries it, so a frame that falls between traced
// steps still shows in the next line.
void Session::step() {
    sim_.step();
    if (trace_ && trace_->step(sim_, pendingFrame_)) {
        pendingFrame_.reset();
        lastTraced_ = sim_.steps();
    }
}

// Picks the next frame after last, skipping those already missed, and waits until it is due. With
// origin 0, period 40000 and last 2, a clock at 90000 gives frame 3 after spending 30000; at
// 210000 it gives frame 5 at once, as that was due at 200000.
int64_t Session::waitForStreamFrame(int64_t origin, int64_t period, int64_t last) {
    const int64_t now = clock_.now();
    int64_t frame = last + 1;
    if (period > 0 && now > origin) frame = std::max(frame, (now - origin) / period);
    const int64_t due = origin + frame * period;
    if (due > now) clock_.spend(due - now);
    catchUp();
    return frame;
}

// Does nothing the second time or in a forked child. The closing steps run beyond the clock's
// time, at least one and at most 100, stopping once the wheels are still.
void Session::end() {
    if (ended_ || ::getpid() != owner_) return;
    catchUp();
    constexpr int kMostSteps = 100;  // a simulated second
    for (int i = 0; i < kMostSteps; ++i) {
        step();
        if (sim_.wheelsStill()) break;
    }
    // The final state gets a line even when the tracing interval would have passed it over, but
    // not a second one if it was just traced.
    if (trace_ && lastTraced_ != sim_.steps()) trace_->line(sim_, pendingFrame_);
    trace_.reset();
    shared::publish(sim_.view());
    ended_ = true;
}

// The checks run in order and stop at the first failure, whose message is kept for startError.
// With no world file named, valid options start nothing and leave no error.
void Session::startFromEnvironment() {
    SessionOptions options;
    std::string error;
    World world;
    if (!optionsFromEnvironment(options, error) ||
        (!options.worldFile.empty() &&
         (!loadDrawnWorldFile(options.worldFile, options.seed, world, error) ||
          !Session::start(world, options, error)))) {
        failure() = error;
        std::fprintf(stderr, "simulated world: %s\n", error.c_str());
    }
}

}  // namespace vuworld
