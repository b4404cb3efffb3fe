// What the spot tracker sees, drawn over a frame: marked pixels tinted, each
// spot (a blob large enough) outlined and boxed with its centre crossed, the
// chosen one's cross the largest.
#ifndef JTUVRA_SPOT_SPOT_PICTURE_H
#define JTUVRA_SPOT_SPOT_PICTURE_H

#include <optional>
#include <vector>

#include "spot.h"

namespace jtuvra::spot {

struct SpotPicture {
    std::vector<int32_t> pixels;  // packed 0x00RRGGBB, kPixels of them
    std::vector<Blob> blobs;      // in scan order
    std::vector<Blob> spots;      // ranked: the first is the chosen spot
    std::optional<Point> spot;
};

SpotPicture drawSpotPicture(const int32_t* pixels, Colour colour, SpotFinder& finder);

// Packed pixels as red, green, blue bytes, for an image file.
std::vector<unsigned char> rgbBytes(const std::vector<int32_t>& pixels);

}  // namespace jtuvra::spot

#endif
