// The time a robot program paces itself by: the simulated world's in
// deterministic time, a replay's recorded clock in a replay, else the
// machine's monotonic clock (CLOCK_MONOTONIC, System.nanoTime()'s). Every
// reading is recorded, so that a replay answers it as it was.
#ifndef JTUVRA_CLOCK_CLOCK_H
#define JTUVRA_CLOCK_CLOCK_H

#include <cstdint>
#include <optional>

namespace jtuvra::clock {

// The world's time in microseconds; none when the machine's clock holds.
std::optional<int64_t> worldMicros();

// The program's clock now, in nanoseconds; recorded.
int64_t nanoTime();

// Lets this much of the world's time pass (a replay: none); false when the
// machine's clock holds (and nothing happened), and the caller sleeps.
bool worldSleep(int64_t micros);

// A sleep of this many milliseconds ended: the clock at its wake-up,
// recorded (a replay paces it and answers it from the recording).
int64_t woke(int64_t millis);

}  // namespace jtuvra::clock

#endif
