// The camera's frame at a traced step: drawn again from the world and the
// step's pose, head angles and movable objects, then marked as the spot
// tracker sees it.
#ifndef VUVIEW_FRAME_H
#define VUVIEW_FRAME_H

#include <optional>
#include <string>

#include "spot/spot.h"
#include "trace.h"
#include "world/world.h"

namespace vuview {

struct CameraFrame {
    std::string png;
    std::optional<jtuvra::spot::Point> spot;
    int spots = 0;     // blobs large enough to be a spot
    std::string hash;  // of the frame before marking, as the trace writes it
    bool fromStepBefore = false;
};

// The frame at a sample. A frame the program grabbed is drawn between two
// steps, from the view after the first, and its hash comes on the line of
// the second: when the sample's own view does not give that hash and the
// one before (the previous line) does, that is the frame. The spot finder is
// large; the caller keeps one per thread.
CameraFrame cameraFrame(const vuworld::World& world, const Sample& sample, const Sample* before,
                        jtuvra::spot::Colour colour, jtuvra::spot::SpotFinder& finder);

// The camera's view at a sample.
vuworld::View viewAt(const Sample& sample);

// Red, green, blue bytes, row by row, as a PNG file's bytes; empty when it
// cannot be made.
std::string encodePng(const unsigned char* rgb, int width, int height);

}  // namespace vuview

#endif
