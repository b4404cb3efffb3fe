/*
 * Turns each blue, green, red byte triple into one integer: bytes 10, 20, 30 hex become
 * 0x00302010.
 */
#include "frame.h"

namespace jtuvra::capture {

void packFrame(const unsigned char* frame, int32_t* pixels) {
    for (size_t i = 0; i < static_cast<size_t>(kPixels); ++i) {
        const unsigned char* p = frame + 3 * i;
        pixels[i] = static_cast<int32_t>(p[2] << 16 | p[1] << 8 | p[0]);
    }
}

}  // namespace jtuvra::capture
