// The simulated board's clock, for the time a robot program paces itself by
// (tuvra.Clock). A board's own library has none of it: libjtuvra refers to
// these weakly and keeps the machine's monotonic clock without them.
#ifndef JTUVRA_SIM_CLOCK_H
#define JTUVRA_SIM_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The world's time in microseconds since it started, when a world runs in
// deterministic time; otherwise -1: the board keeps the machine's time.
int64_t vurobot_sim_clock_micros(void);

// In deterministic time, lets this many microseconds of the world's time
// pass, stepping the world, and returns 0; otherwise does nothing and
// returns -1.
int vurobot_sim_clock_sleep(int64_t micros);

#ifdef __cplusplus
}
#endif

#endif
