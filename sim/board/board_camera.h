// What a simulated board gives the virtual webcam: the simulated board (its
// world's camera and head) and the replay board (the recorded frames) define
// these, and the webcam finds them by name in the libvurobot.so loaded beside
// it. A board's own library has none of them.
#ifndef VUROBOT_SIM_BOARD_CAMERA_H
#define VUROBOT_SIM_BOARD_CAMERA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every simulated board.

// The frame the camera sees now, blue, green, red, into bgr of bytes bytes
// (at least a frame): 0, or -1 when the board has none to give.
int vurobot_sim_render_frame(unsigned char* bgr, size_t bytes);
// The same for a frame of a stream, whose time the program's wait for it has
// spent.
int vurobot_sim_render_stream_frame(unsigned char* bgr, size_t bytes);

// The simulated board only.

// The head's measured counts: 0.
int vurobot_sim_head_counts(int* pan, int* tilt);
// Simulated microseconds when a world runs in deterministic time, else -1.
int64_t vurobot_sim_deterministic_micros(void);
// The program waits for a stream's next frame in deterministic time, the last
// one given being number last (-1: none yet), of a camera that makes one every
// period from origin (simulated microseconds): the world, and the head with
// it, moves on to the frame's time. The frame's number, or -1 without such a
// world.
int64_t vurobot_sim_wait_for_stream_frame(int64_t origin, int64_t period, int64_t last);

// The names above, for the webcam's lookup and the test of both boards.
#define VUROBOT_SIM_EVERY_BOARD(X) \
    X(vurobot_sim_render_frame)    \
    X(vurobot_sim_render_stream_frame)
#define VUROBOT_SIM_WORLD_BOARD(X)      \
    X(vurobot_sim_head_counts)          \
    X(vurobot_sim_deterministic_micros) \
    X(vurobot_sim_wait_for_stream_frame)

#ifdef __cplusplus
}
#endif

#endif
