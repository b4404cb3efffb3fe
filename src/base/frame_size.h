// The webcam's frame, as the capture natives take it and the simulated
// world's camera renders it: CIF, three bytes a pixel (blue, green, red),
// rows top to bottom.
#ifndef JTUVRA_FRAME_SIZE_H
#define JTUVRA_FRAME_SIZE_H

#include <cstddef>

namespace jtuvra {

inline constexpr int kFrameWidth = 352;
inline constexpr int kFrameHeight = 288;
inline constexpr size_t kFrameBytes = static_cast<size_t>(kFrameWidth) * kFrameHeight * 3;

}  // namespace jtuvra

#endif
