// The tag that the virtual webcam writes into each frame when VWEBCAM_TAG is
// set: at the start of the frame and again at its end, so that a torn frame
// (two tags that differ) or another program's frame (a foreign id) shows.
#ifndef VWEBCAM_FRAME_TAG_H
#define VWEBCAM_FRAME_TAG_H

#include <cstdint>
#include <cstring>

#include "capture/frame.h"

namespace vwebcam {

struct FrameTag {
    uint32_t id;         // VWEBCAM_TAG
    uint32_t pid;        // the process that captured the frame
    uint32_t parentPid;  // its parent: the program, when a child grabbed
    uint32_t sequence;   // this process's captures so far, this one included

    bool operator==(const FrameTag& o) const {
        return id == o.id && pid == o.pid && parentPid == o.parentPid && sequence == o.sequence;
    }
    bool operator!=(const FrameTag& o) const { return !(*this == o); }
};

inline constexpr size_t kTagBytes = sizeof(FrameTag);
inline constexpr size_t kTailTagOffset = jtuvra::capture::kFrameBytes - kTagBytes;

inline void writeTags(unsigned char* frame, const FrameTag& tag) {
    std::memcpy(frame, &tag, kTagBytes);
    std::memcpy(frame + kTailTagOffset, &tag, kTagBytes);
}

inline FrameTag tagAt(const unsigned char* frame, size_t offset) {
    FrameTag tag;
    std::memcpy(&tag, frame + offset, kTagBytes);
    return tag;
}

}  // namespace vwebcam

#endif
