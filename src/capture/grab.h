// The camera as the grab sets it up: opened, configured and its capture
// memory mapped. The single grab and the stream share these stages, and
// with them every request and message; a stage that fails records its
// message, without the line feed, as the calling thread's failure.
#ifndef JTUVRA_CAPTURE_GRAB_H
#define JTUVRA_CAPTURE_GRAB_H

#include <cstdint>
#include <optional>

#include "base/mapping.h"
#include "base/unique_fd.h"

namespace jtuvra::capture {

class Camera {
public:
    // Opens /dev/video0 and configures it, printing the grab's lines from
    // "Using /dev/video0" to the VIDIOCGMBUF line; after a failure, the
    // failing stage's line was the last.
    static std::optional<Camera> open();

    // The capture frames that hold a whole frame inside the memory: frame 0,
    // and frame 1 when the driver has it.
    int usableFrames() const { return usableFrames_; }
    int offset(int frame) const { return offsets_[frame]; }
    const unsigned char* frame(int frame) const { return memory_.bytes() + offsets_[frame]; }

    // VIDIOCMCAPTURE of one frame; prints "cmcapture fault" when it fails.
    bool capture(int frame) const;
    // VIDIOCSYNC on one frame; prints "cvsync error" when it fails.
    bool sync(int frame) const;

private:
    Camera(UniqueFd fd, Mapping memory, const int32_t (&offsets)[2], int usableFrames)
        : fd_(std::move(fd)),
          memory_(std::move(memory)),
          offsets_{offsets[0], offsets[1]},
          usableFrames_(usableFrames) {}

    UniqueFd fd_;
    Mapping memory_;
    int32_t offsets_[2];
    int usableFrames_;
};

// One frame as getImage gives it: opens and configures the camera, captures
// frame 0 and copies it into a block of kFrameBytes from malloc, printing
// the grab's lines; null after the failing stage's line.
unsigned char* grabOneFrame();

}  // namespace jtuvra::capture

#endif
