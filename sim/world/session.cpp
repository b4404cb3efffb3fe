#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared_view.h"
#include "world_json.h"

namespace vuworld {
namespace {

std::unique_ptr<Session>& running() {
    static auto* s = new std::unique_ptr<Session>;
    return *s;
}

std::string& failure() {
    static auto* s = new std::string;
    return *s;
}

bool unsignedNumber(const char* text, uint64_t& out) {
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
    return true;
}

Session::Session(const World& world, const SessionOptions& options)
    : clock_(options.clock),
      seed_(options.seed),
      sim_(world, options.seed),
      framesSeen_(shared::frames()) {
    if (!options.trace.empty()) {
        trace_ = std::make_unique<TraceWriter>(options.trace, options.traceEvery);
        trace_->header(sim_.world(), clock_.mode(), seed_);
    }
    shared::publish(sim_.view());
}

Session* Session::current() { return running().get(); }

bool Session::start(const World& world, const SessionOptions& options, std::string& error) {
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

void Session::catchUp() {
    const uint64_t frames = shared::frames();
    if (frames != framesSeen_) {
        clock_.spend(static_cast<int64_t>(frames - framesSeen_) * kFrameMicros);
        framesSeen_ = frames;
        pendingFrame_ = shared::lastFrameHash();
    }
    constexpr int64_t kStepMicros = 10000;
    const int64_t target = clock_.now();
    // A machine too slow for real time would fall ever further behind and
    // hold the board's lock ever longer: a second of steps at most at a time.
    const uint64_t most = clock_.mode() == ClockMode::kRealtime ? sim_.steps() + 100 : UINT64_MAX;
    while (static_cast<int64_t>(sim_.steps() + 1) * kStepMicros <= target && sim_.steps() < most) {
        sim_.step();
        if (trace_ && trace_->step(sim_, pendingFrame_)) pendingFrame_.reset();
    }
    shared::publish(sim_.view());
}

void Session::startFromEnvironment() {
    SessionOptions options;
    std::string error;
    World world;
    if (!optionsFromEnvironment(options, error) ||
        (!options.worldFile.empty() && (!loadWorldFile(options.worldFile, world, error) ||
                                        !Session::start(world, options, error)))) {
        failure() = error;
        std::fprintf(stderr, "simulated world: %s\n", error.c_str());
    }
}

}  // namespace vuworld
