#ifndef VWEBCAM_PICTURE_H
#define VWEBCAM_PICTURE_H

#include <string>
#include <vector>

#include "capture/frame.h"

namespace vwebcam {

using jtuvra::capture::kFrameBytes;
using jtuvra::capture::kHeight;
using jtuvra::capture::kWidth;

// An image in blue, green, red byte order.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bgr;
};

// Reads a PNG file; empty when it cannot.
bool readPng(const std::string& path, Picture& picture);

// A 352 x 288 frame: a red and a green disc on a grey background.
Picture testPattern();

// The kWidth x kHeight window of scene whose centre lies at (centreX,
// centreY); pixels outside the scene are black.
Picture window(const Picture& scene, int centreX, int centreY);

// Nearest-neighbour scaling to kWidth x kHeight.
Picture fitted(const Picture& picture);

}  // namespace vwebcam

#endif
