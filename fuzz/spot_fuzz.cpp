// Labelling, centroid and every spot on arbitrary frames, against a flood fill. Each
// input bit marks one pixel; shorter inputs repeat. The same input read as
// pixels, four bytes each, is then classified and labelled in both colours,
// against the finder that labelled one pixel at a time, labels included.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "flood_fill.h"
#include "pixel_spot_finder.h"
#include "spot/spot.h"

using namespace jtuvra::spot;

namespace {

// Blobs are compared index by index, so both finders must list them in the same order and give
// them the same labels; the same set in another order counts as a difference.
bool same(const std::vector<Blob>& a, const std::vector<Blob>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].label != b[i].label || a[i].size != b[i].size || a[i].sumX != b[i].sumX ||
            a[i].sumY != b[i].sumY || a[i].box.left != b[i].box.left ||
            a[i].box.top != b[i].box.top || a[i].box.right != b[i].box.right ||
            a[i].box.bottom != b[i].box.bottom) {
            return false;
        }
    }
    return true;
}

// Two empty results are equal. Once has_value agrees on both sides, testing a alone is enough
// before both are dereferenced.
bool same(const std::optional<Point>& a, const std::optional<Point>& b) {
    return a.has_value() == b.has_value() && (!a || (a->x == b->x && a->y == b->y));
}

void expectAsThePixelFinder(SpotFinder& finder, const std::vector<int32_t>& pixels, Colour colour) {
    // Made on the first call and kept for the life of the process, like the finder under test, so
    // anything one frame leaves behind in either can show up as a difference on a later one.
    static auto* pixelFinder = new reference::PixelSpotFinder;
    std::vector<Blob> blobs, expectedBlobs;
    std::vector<int> labels(kPixels), expectedLabels(kPixels);
    const auto spot = finder.find(pixels.data(), colour, blobs, labels.data());
    const auto expected =
        pixelFinder->find(pixels.data(), colour, expectedBlobs, expectedLabels.data());
    if (!same(spot, expected) || !same(blobs, expectedBlobs) || labels != expectedLabels) {
        __builtin_trap();
    }
    // The form of find that hands back neither blobs nor labels has to reach the same point as the
    // full one.
    if (!same(finder.find(pixels.data(), colour), expected)) __builtin_trap();
    finder.spots(pixels.data(), colour, blobs);
    pixelFinder->spots(pixels.data(), colour, expectedBlobs);
    if (!same(blobs, expectedBlobs)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is indexed modulo size below, so an empty one would divide by zero.
    if (size == 0) return 0;
    static auto* finder = new SpotFinder;
    std::vector<int32_t> pixels(kPixels);
    std::vector<bool> marked(kPixels);
    for (size_t i = 0; i < static_cast<size_t>(kPixels); ++i) {
        // Bits are taken lowest first and the bytes wrap round. With 2 bytes of input, pixel 17
        // takes byte 17 / 8 = 2, which wraps to byte 0, and its bit 1.
        marked[i] = (data[(i / 8) % size] >> (i % 8)) & 1;
        // The flood fill works from marked and the finder from pixels, so the two agree only if
        // the red test accepts pure red and rejects this dark grey.
        pixels[i] = marked[i] ? 0xff0000 : 0x202020;
    }
    std::vector<Blob> blobs;
    std::vector<int> labels(kPixels);
    const auto spot = finder->find(pixels.data(), Colour::kRed, blobs, labels.data());
    const auto expected = reference::components(marked, kWidth, kHeight);
    if (blobs.size() != expected.size()) __builtin_trap();
    for (size_t i = 0; i < blobs.size(); ++i) {
        const Box& box = blobs[i].box;
        if (blobs[i].size != expected[i].size || blobs[i].sumX != expected[i].sumX ||
            blobs[i].sumY != expected[i].sumY || box.left != expected[i].left ||
            box.top != expected[i].top || box.right != expected[i].right ||
            box.bottom != expected[i].bottom) {
            __builtin_trap();
        }
    }
    const auto referenceSpot = reference::spot(expected);
    if (spot.has_value() != referenceSpot.has_value()) __builtin_trap();
    if (spot && (spot->x != referenceSpot->first || spot->y != referenceSpot->second))
        __builtin_trap();
    const auto quick = finder->find(pixels.data(), Colour::kRed);
    if (quick.has_value() != spot.has_value() ||
        (quick && (quick->x != spot->x || quick->y != spot->y))) {
        __builtin_trap();
    }
    std::vector<Blob> spots;
    finder->spots(pixels.data(), Colour::kRed, spots);
    const auto ranked = reference::spots(expected);
    if (spots.size() != ranked.size()) __builtin_trap();
    // Order counts here too: two spots of equal size in swapped places trap unless their
    // coordinate sums are also equal.
    for (size_t i = 0; i < spots.size(); ++i) {
        if (spots[i].size != ranked[i].size || spots[i].sumX != ranked[i].sumX ||
            spots[i].sumY != ranked[i].sumY) {
            __builtin_trap();
        }
    }
    // The spot that find returns must be the centroid of the first one listed.
    if (!spots.empty() && (spots[0].centroid().x != spot->x || spots[0].centroid().y != spot->y))
        __builtin_trap();
    expectAsThePixelFinder(*finder, pixels, Colour::kRed);

    std::vector<int32_t> colours(kPixels);
    for (size_t i = 0; i < static_cast<size_t>(kPixels); ++i) {
        uint32_t value = 0;
        // The first byte goes lowest, and the cast to uint32_t keeps the shift by 24 out of a sign
        // bit. Input 01 02 03 makes pixel 0 from bytes 0, 1, 2, 0, giving 0x01030201, and pixel 1
        // starts at byte 4 % 3 = 1, giving 0x02010302. The top byte is filled as well, so the
        // colour test also meets pixels where it is not zero.
        for (size_t b = 0; b < 4; ++b) value |= uint32_t{data[(4 * i + b) % size]} << (8 * b);
        colours[i] = static_cast<int32_t>(value);
    }
    expectAsThePixelFinder(*finder, colours, Colour::kRed);
    expectAsThePixelFinder(*finder, colours, Colour::kGreen);
    return 0;
}
