// The world's clock: how far simulated time should have gone. Real time
// keeps pace with the wall clock; deterministic time moves only by the
// fixed amounts that board calls and frames spend, so that a run repeats.
#ifndef VUWORLD_CLOCK_H
#define VUWORLD_CLOCK_H

#include <chrono>
#include <cstdint>

namespace vuworld {

enum class ClockMode { kRealtime, kDeterministic };

// What each thing spends of deterministic time, in microseconds.
inline constexpr int64_t kRobotCommandMicros = 10000;
inline constexpr int64_t kHeadCallMicros = 1000;
inline constexpr int64_t kFrameMicros = 40000;

class SimClock {
public:
    explicit SimClock(ClockMode mode) : mode_(mode), start_(std::chrono::steady_clock::now()) {}

    ClockMode mode() const { return mode_; }

    // Deterministic time moves on by this much; real time ignores it.
    void spend(int64_t micros) {
        if (mode_ == ClockMode::kDeterministic) spent_ += micros;
    }

    // Where simulated time should be now, in microseconds since the start.
    int64_t now() const {
        if (mode_ == ClockMode::kDeterministic) return spent_;
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    ClockMode mode_;
    std::chrono::steady_clock::time_point start_;
    int64_t spent_ = 0;
};

}  // namespace vuworld

#endif
