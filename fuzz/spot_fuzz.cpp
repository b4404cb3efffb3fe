// Labelling, centroid and every spot on arbitrary frames, against a flood fill. Each
// input bit marks one pixel; shorter inputs repeat.
#include <cstdint>
#include <memory>
#include <vector>

#include "flood_fill.h"
#include "spot/spot.h"

using namespace jtuvra::spot;

// Turns the input into one frame, runs that frame through the finder in three ways, and traps at
// the first disagreement. The full find is checked blob by blob and then by its spot against a
// flood fill; the short find must give the same spot as the full one, and the list of spots must
// match the reference ranking. Blobs and spots are compared by index, so their order counts too.
// One finder serves every input, so anything an earlier frame left behind in it would show up as a
// mismatch.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The pixel loop takes a remainder by size, which must not be zero.
    if (size == 0) return 0;
    static auto* finder = new SpotFinder;
    std::vector<int32_t> pixels(kPixels);
    std::vector<bool> marked(kPixels);
    for (size_t i = 0; i < static_cast<size_t>(kPixels); ++i) {
        // Pixel 10 takes bit 2 of byte 1; with a one-byte input the remainder brings it back to
        // bit 2 of byte 0.
        marked[i] = (data[(i / 8) % size] >> (i % 8)) & 1;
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
    // Both must agree on whether there is a spot before either is dereferenced below.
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
    for (size_t i = 0; i < spots.size(); ++i) {
        if (spots[i].size != ranked[i].size || spots[i].sumX != ranked[i].sumX ||
            spots[i].sumY != ranked[i].sumY) {
            __builtin_trap();
        }
    }
    // Ties the ranking to find: the first spot listed must have the centroid that find chose.
    if (!spots.empty() && (spots[0].centroid().x != spot->x || spots[0].centroid().y != spot->y))
        __builtin_trap();
    return 0;
}
