#include "spot_picture.h"

namespace jtuvra::spot {
namespace {

constexpr int32_t kOutline = 0x00ffff;
constexpr int32_t kCross = 0xffffff;
constexpr int kCrossArm = 8;

// Half the pixel's own colour under a strong magenta, so the marks stand out
// on red and on green spots alike.
int32_t tinted(int32_t pixel) { return ((pixel >> 1) & 0x7f7f7f) + 0x800080; }

}  // namespace

SpotPicture drawSpotPicture(const int32_t* pixels, Colour colour, SpotFinder& finder) {
    SpotPicture picture;
    std::vector<int> labels(kPixels);
    picture.spot = finder.find(pixels, colour, picture.blobs, labels.data());
    std::vector<int> spotSized(static_cast<size_t>(kPixels) + 1);
    for (const Blob& b : picture.blobs) {
        if (b.size > kMinimumSpotPixels) spotSized[static_cast<size_t>(b.label)] = 1;
    }
    picture.pixels.assign(pixels, pixels + kPixels);
    const auto labelAt = [&](int x, int y) {
        return x < 0 || y < 0 || x >= kWidth || y >= kHeight ? 0 : labels[y * kWidth + x];
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int label = labels[y * kWidth + x];
            if (label == 0) continue;
            int32_t& out = picture.pixels[static_cast<size_t>(y * kWidth + x)];
            const bool edge = labelAt(x - 1, y) != label || labelAt(x + 1, y) != label ||
                              labelAt(x, y - 1) != label || labelAt(x, y + 1) != label;
            out = edge && spotSized[static_cast<size_t>(label)] ? kOutline : tinted(out);
        }
    }
    if (picture.spot) {
        const Point c = *picture.spot;
        for (int d = -kCrossArm; d <= kCrossArm; ++d) {
            if (c.x + d >= 0 && c.x + d < kWidth) picture.pixels[c.y * kWidth + c.x + d] = kCross;
            if (c.y + d >= 0 && c.y + d < kHeight)
                picture.pixels[(c.y + d) * kWidth + c.x] = kCross;
        }
    }
    return picture;
}

std::vector<unsigned char> rgbBytes(const std::vector<int32_t>& pixels) {
    std::vector<unsigned char> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
    }
    return rgb;
}

}  // namespace jtuvra::spot
