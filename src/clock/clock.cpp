#include "clock.h"

#include <time.h>

#include "base/sim_clock.h"
#include "record/record.h"

// Only the simulated board and the replay board define these: on the board
// they stay null.
#pragma weak vurobot_sim_clock_micros
#pragma weak vurobot_sim_clock_sleep
#pragma weak vurobot_sim_clock_recorded_now
#pragma weak vurobot_sim_clock_recorded_wake

namespace jtuvra::clock {
namespace {

// The clock without a replay: the world's, else the machine's.
int64_t liveNanos() {
    if (const auto micros = worldMicros()) return *micros * 1000;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

std::optional<int64_t> worldMicros() {
    if (vurobot_sim_clock_micros == nullptr) return std::nullopt;
    const int64_t micros = vurobot_sim_clock_micros();
    if (micros < 0) return std::nullopt;
    return micros;
}

int64_t nanoTime() {
    int64_t nanos =
        vurobot_sim_clock_recorded_now != nullptr ? vurobot_sim_clock_recorded_now() : -1;
    if (nanos < 0) nanos = liveNanos();
    record::clockNow(nanos);
    return nanos;
}

bool worldSleep(int64_t micros) {
    return vurobot_sim_clock_sleep != nullptr && vurobot_sim_clock_sleep(micros) == 0;
}

int64_t woke(int64_t millis) {
    int64_t nanos =
        vurobot_sim_clock_recorded_wake != nullptr ? vurobot_sim_clock_recorded_wake(millis) : -1;
    if (nanos < 0) nanos = liveNanos();
    record::clockWoke(millis, nanos);
    return nanos;
}

}  // namespace jtuvra::clock
