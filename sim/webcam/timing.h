// When the virtual webcam's frames are ready: the sensor's pace on the wall
// clock, or a stream's frames in a world's deterministic time.
#ifndef VWEBCAM_TIMING_H
#define VWEBCAM_TIMING_H

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "settings.h"

namespace vwebcam {

using Clock = std::chrono::steady_clock;

// The sensor runs from the first capture request on: frame k is ready at
// start + k periods. A queued buffer takes the first frame that is ready
// after it was queued and that no other buffer took; frames that find no
// buffer are lost, as with a real driver. In a world's deterministic time
// the sensor keeps no pace on the wall clock: its start-up and its frames
// belong to simulated time, and every frame is ready at once.
struct Sensor {
    bool onWallClock = true;
    std::optional<Clock::time_point> start;
    long long nextFrame = 0;
    std::map<uint32_t, long long> queued;  // buffer -> sensor frame

    Clock::duration period(const Settings& s) const;
    void queue(uint32_t buffer, const Settings& s, Clock::time_point now);
    Clock::time_point readyAt(long long frame, const Settings& s) const;
};

// Whether this process is a stream's capture process, as the stream says.
bool capturing();

// Makes the shared pace, before any fork.
void preparePacing();

// A camera opens at micros (-1: not in deterministic time). In a stream's
// capture process in deterministic time its frames are paced: true.
bool startPacing(const Settings& s, int64_t micros);

// Waits until the program has released the n-th frame of a paced stream:
// the camera's number of that frame, or -1 when the program has gone.
long long waitForRelease(uint64_t n);

}  // namespace vwebcam

#endif
