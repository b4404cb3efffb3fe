// The time a robot program paces itself by: the simulated world's in
// deterministic time, else the machine's monotonic clock (which the Java
// side reads itself).
#ifndef JTUVRA_CLOCK_CLOCK_H
#define JTUVRA_CLOCK_CLOCK_H

#include <cstdint>
#include <optional>

namespace jtuvra::clock {

// The world's time in microseconds; none when the machine's clock holds.
std::optional<int64_t> worldMicros();

// Lets this much of the world's time pass; false when the machine's clock
// holds (and nothing happened).
bool worldSleep(int64_t micros);

}  // namespace jtuvra::clock

#endif
