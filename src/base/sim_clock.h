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
// returns -1. A replay's board returns 0 at once: the recording's clock
// answers instead.
int vurobot_sim_clock_sleep(int64_t micros);

// The world's time in microseconds in deterministic time, else -1, read
// without a lock and without moving the world (the virtual webcam's, and
// the recorder's beside each call's monotonic time).
int64_t vurobot_sim_deterministic_micros(void);

// A replay's board: the program's clock as the recording has it, in
// nanoseconds, for the calling thread's next reading of the clock, or the
// wake-up of its sleep of this many milliseconds; -1 when the recording
// holds no clock (the machine's then holds). Each is one call of the
// recording, matched in order with the thread's other calls.
int64_t vurobot_sim_clock_recorded_now(void);
int64_t vurobot_sim_clock_recorded_wake(int64_t millis);

// A replay's board, in a stream's capture process: the recorded capture
// time of the frame the camera gave last, which the stream stamps it with
// in place of the machine's clock; -1 when there is none.
int64_t vurobot_sim_clock_recorded_capture(void);

#ifdef __cplusplus
}
#endif

#endif
