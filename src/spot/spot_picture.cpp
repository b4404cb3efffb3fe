/*
 * Paints the tracker's result over a copy of the frame. drawSpotPicture lets the finder label the
 * pixels, ranks the blobs, then draws boxes, marked pixels and crosses in that order, each layer
 * covering the one before. rgbBytes separately unpacks such pixels into bytes.
 */
#include "spot_picture.h"

namespace jtuvra::spot {
namespace {

constexpr int32_t kOutline = 0x00ffff;
constexpr int32_t kBox = 0xffff00;
constexpr int32_t kCross = 0xffffff;
constexpr int kSpotCrossArm = 8;
constexpr int kOtherCrossArm = 4;

// Half the pixel's own colour under a strong magenta, so the marks stand out
// on red and on green spots alike.
int32_t tinted(int32_t pixel) { return ((pixel >> 1) & 0x7f7f7f) + 0x800080; }

}  // namespace

SpotPicture drawSpotPicture(const int32_t* pixels, Colour colour, SpotFinder& finder) {
    SpotPicture picture;
    std::vector<int> labels(kPixels);
    picture.spot = finder.find(pixels, colour, picture.blobs, labels.data());
    picture.spots = picture.blobs;
    rankSpots(picture.spots);
    // One flag per label, so the pixel loop need not search the spots. Labels start at 1 and
    // cannot outnumber the pixels, hence the extra element.
    std::vector<int> spotSized(static_cast<size_t>(kPixels) + 1);
    for (const Blob& b : picture.spots) spotSized[static_cast<size_t>(b.label)] = 1;
    picture.pixels.assign(pixels, pixels + kPixels);
    // Clips at the frame's edge: a cross centred at x = 3 with an arm of 8 would start at -5.
    const auto put = [&](int x, int y, int32_t value) {
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) picture.pixels[y * kWidth + x] = value;
    };
    // Boxes first: where a box runs along a spot's edge, the outline shows.
    for (const Blob& b : picture.spots) {
        for (int x = b.box.left; x <= b.box.right; ++x) {
            put(x, b.box.top, kBox);
            put(x, b.box.bottom, kBox);
        }
        for (int y = b.box.top; y <= b.box.bottom; ++y) {
            put(b.box.left, y, kBox);
            put(b.box.right, y, kBox);
        }
    }
    // Outside the frame counts as unmarked, so a spot cut off by the border is outlined there too.
    const auto labelAt = [&](int x, int y) {
        return x < 0 || y < 0 || x >= kWidth || y >= kHeight ? 0 : labels[y * kWidth + x];
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int label = labels[y * kWidth + x];
            if (label == 0) continue;
            const bool edge = labelAt(x - 1, y) != label || labelAt(x + 1, y) != label ||
                              labelAt(x, y - 1) != label || labelAt(x, y + 1) != label;
            // Taken from the input, because the picture may already have a box line at this pixel.
            const int32_t original = pixels[y * kWidth + x];
            put(x, y, edge && spotSized[static_cast<size_t>(label)] ? kOutline : tinted(original));
        }
    }
    for (size_t i = 0; i < picture.spots.size(); ++i) {
        // The centroid is an average, so the cross of a ring-shaped spot can lie on unmarked
        // pixels.
        const Point c = picture.spots[i].centroid();
        const int arm = i == 0 ? kSpotCrossArm : kOtherCrossArm;
        for (int d = -arm; d <= arm; ++d) {
            put(c.x + d, c.y, kCross);
            put(c.x, c.y + d, kCross);
        }
    }
    return picture;
}

std::vector<unsigned char> rgbBytes(const std::vector<int32_t>& pixels) {
    std::vector<unsigned char> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Each cast keeps the low eight bits: 0x123456 gives 0x12, 0x34 and 0x56.
        rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
    }
    return rgb;
}

}  // namespace jtuvra::spot
