// One webcam frame and the packed pixels Java sees.
#ifndef JTUVRA_CAPTURE_FRAME_H
#define JTUVRA_CAPTURE_FRAME_H

#include <cstddef>
#include <cstdint>

#include "base/frame_size.h"

namespace jtuvra::capture {

// The size in base/frame_size.h; three bytes a pixel: blue, green, red.
inline constexpr int kWidth = kFrameWidth, kHeight = kFrameHeight;
inline constexpr int kPixels = kWidth * kHeight;
inline constexpr size_t kFrameBytes = jtuvra::kFrameBytes;

inline constexpr int kSegmentKey = static_cast<int>(0xf00ababaU);

// Packs each pixel of frame into 0x00RRGGBB.
void packFrame(const unsigned char* frame, int32_t* pixels);

}  // namespace jtuvra::capture

#endif
