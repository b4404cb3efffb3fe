// One webcam frame and the packed pixels Java sees.
#ifndef JTUVRA_CAPTURE_FRAME_H
#define JTUVRA_CAPTURE_FRAME_H

#include <cstddef>
#include <cstdint>

namespace jtuvra::capture {

inline constexpr int kWidth = 352;
inline constexpr int kHeight = 288;
inline constexpr int kPixels = kWidth * kHeight;
// Three bytes a pixel: blue, green, red.
inline constexpr size_t kFrameBytes = static_cast<size_t>(kPixels) * 3;

inline constexpr int kSegmentKey = static_cast<int>(0xf00ababaU);

// Packs each pixel of frame into 0x00RRGGBB.
void packFrame(const unsigned char* frame, int32_t* pixels);

}  // namespace jtuvra::capture

#endif
