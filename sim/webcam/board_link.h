// The simulated board in this process, when it is loaded: what the webcam
// asks of it (board/board_camera.h).
#ifndef VWEBCAM_BOARD_LINK_H
#define VWEBCAM_BOARD_LINK_H

#include <cstdint>
#include <optional>

#include "picture.h"

namespace vwebcam {

// The head's counts; false without a simulated board.
bool headCounts(int& pan, int& tilt);

// The frame the simulated board's world shows, or the replay board's
// recorded frame (streamed: a frame of a paced stream, or of any stream in a
// replay, which gives a stream's frames apart from the grabs').
std::optional<Picture> boardFrame(bool streamed, bool capturing);

// Whether the board is the tethered one: its frames are the robot's camera's,
// and a frame it cannot give is a failed capture, never a picture of the
// webcam's own.
bool tethered();

// Simulated microseconds when the simulated board runs a world in
// deterministic time, else -1.
int64_t deterministicMicros();

// Lets the world move on to a paced stream's next frame: its number, or -1.
int64_t waitForStreamFrame(int64_t origin, int64_t period, int64_t last);

}  // namespace vwebcam

#endif
