// The frame hand-over: a grab in a child process, whose frame comes back
// through the shared segment into lastImage; why it gave none is the
// calling thread's last failure.
#ifndef JTUVRA_CAPTURE_HANDOVER_H
#define JTUVRA_CAPTURE_HANDOVER_H

#include <cstdint>
#include <utility>

#include "camera_turn.h"
#include "failure.h"

namespace jtuvra::capture {

// The frame a fetch brought, lastImage, held for this caller alone: no other
// hand-over in this process replaces it until this goes.
class FetchedFrame {
public:
    FetchedFrame() = default;
    FetchedFrame(CameraTurn turn, const unsigned char* bytes)
        : turn_(std::move(turn)), bytes_(bytes) {}
    explicit operator bool() const { return bytes_ != nullptr; }
    const unsigned char* bytes() const { return bytes_; }
    // Packs the frame into the kPixels pixels the program is handed, and
    // records them as its grab.
    void deliver(int32_t* pixels) const;

private:
    CameraTurn turn_;
    const unsigned char* bytes_ = nullptr;
};

// Grabs a frame in a child process within the grab's deadline (grabTimeout())
// and hands it over through the shared segment into lastImage, in the
// camera's turn.
FetchedFrame fetchFrame();

}  // namespace jtuvra::capture

#endif
