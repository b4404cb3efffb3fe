// What a frame stream of libjtuvra tells a camera that paces its frames by
// the program's own time rather than the wall clock (the virtual webcam,
// preloaded into the program). The library refers to them weakly: on the
// robot nothing defines them, and they stay null.
#ifndef JTUVRA_STREAM_HOOKS_H
#define JTUVRA_STREAM_HOOKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// In a stream's capture process, before it opens the camera.
void jtuvra_capture_process_started(void);

// In the program, when next() finds no frame newer than the last one it
// gave, number lastSequence.
void jtuvra_stream_frame_wanted(uint64_t lastSequence);

#ifdef __cplusplus
}
#endif

#endif
