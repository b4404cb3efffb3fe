#include "clock.h"

#include "jtuvra/sim_clock.h"

// Only the simulated board defines these: on the board they stay null.
#pragma weak vurobot_sim_clock_micros
#pragma weak vurobot_sim_clock_sleep

namespace jtuvra::clock {

std::optional<int64_t> worldMicros() {
    if (vurobot_sim_clock_micros == nullptr) return std::nullopt;
    const int64_t micros = vurobot_sim_clock_micros();
    if (micros < 0) return std::nullopt;
    return micros;
}

bool worldSleep(int64_t micros) {
    return vurobot_sim_clock_sleep != nullptr && vurobot_sim_clock_sleep(micros) == 0;
}

}  // namespace jtuvra::clock
