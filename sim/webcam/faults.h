// The faults tests inject into the virtual webcam (VWEBCAM_FAIL,
// VWEBCAM_HANG, VWEBCAM_CAPTURE_RESULT, odd VWEBCAM_OFFSETS and
// VWEBCAM_MEMORY_SIZE): the stage that fails, the call that never returns.
#ifndef VWEBCAM_FAULTS_H
#define VWEBCAM_FAULTS_H

#include "settings.h"

namespace vwebcam {

// Whether the stage (open, capability, channel, ..., capture, sync) fails.
inline bool fails(const Settings& s, const char* stage) { return s.failing == stage; }
inline bool hangs(const Settings& s, const char* call) { return s.hanging == call; }

// A camera that stopped answering: only a signal ends the call.
[[noreturn]] void hangForever();

// A failed call: -1 with errno set.
int fail(int error);

}  // namespace vwebcam

#endif
