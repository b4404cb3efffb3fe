// Spot tracking: which pixels have the chosen colour, their 8-connected
// blobs, the centre of the largest and every blob large enough to be a spot.
#ifndef JTUVRA_SPOT_SPOT_H
#define JTUVRA_SPOT_SPOT_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/frame.h"

namespace jtuvra::spot {

using capture::kHeight;
using capture::kPixels;
using capture::kWidth;
// A blob needs more pixels than this to be a spot.
inline constexpr int kMinimumSpotPixels = 300;

enum class Colour { kRed, kGreen };

// The colour tests on a packed pixel 0x00RRGGBB: red > 80, red > 1.9 blue and
// red > 1.65 green; or green > 114, green > 1.8 red and green > 1.1 blue.
// Written in integers, which decide exactly as the decimal factors do.
inline bool hasColour(int32_t pixel, Colour colour) {
    const int r = (pixel >> 16) & 0xff;
    const int g = (pixel >> 8) & 0xff;
    const int b = pixel & 0xff;
    if (colour == Colour::kRed) return (r > 80) & (10 * r > 19 * b) & (20 * r > 33 * g);
    return (g > 114) & (5 * g > 9 * r) & (10 * g > 11 * b);
}

struct Point {
    int x;  // column
    int y;  // row
};

// Pixel bounds, inclusive.
struct Box {
    int left;
    int top;
    int right;
    int bottom;
};

struct Blob {
    int label;  // the smallest provisional label: blobs rank in scan order
    int size;
    int32_t sumX;
    int32_t sumY;
    Box box;
    Point centroid() const { return {sumX / size, sumY / size}; }
};

// Keeps the blobs of more than kMinimumSpotPixels, largest first and equal
// sizes in the order given; blobs in scan order then start with the spot that
// SpotFinder::find chooses.
void rankSpots(std::vector<Blob>& blobs);

// Labels one frame at a time with one raster scan and union-find. Its
// storage is fixed: keep one per thread, off the stack (about 800 KB).
class SpotFinder {
public:
    // The centroid of the largest blob of more than kMinimumSpotPixels; among
    // equal sizes the one that starts first in scan order.
    std::optional<Point> find(const int32_t* pixels, Colour colour);

    // Like find, and also gives every blob and, when labels is not null, each
    // pixel's blob label (0 for unmarked pixels).
    std::optional<Point> find(const int32_t* pixels, Colour colour, std::vector<Blob>& blobs,
                              int* labels);

    // Every spot, ranked as rankSpots ranks them: the first one's centroid is
    // what find gives.
    void spots(const int32_t* pixels, Colour colour, std::vector<Blob>& spots);

private:
    // New labels go only to pixels that touch no earlier marked pixel, and
    // such pixels never touch each other.
    static constexpr int kMaxLabels = ((kWidth + 1) / 2) * ((kHeight + 1) / 2) + 1;

    // The one labelling pass. Gathering the boxes costs up to a quarter more
    // on frames of many blobs, so the spot alone goes without them.
    template <bool kWriteLabels, bool kBoxes>
    int scan(const int32_t* pixels, Colour colour, int* labels);
    // Labels the frame and gathers each blob's size and sums (and box) at its
    // root; returns the number of labels handed out plus one.
    template <bool kBoxes>
    int label(const int32_t* pixels, Colour colour, int* labels);
    int root(int label);
    void unite(int a, int b);
    Blob blob(int label) const;

    std::array<int32_t, kMaxLabels> parent_;
    std::array<int32_t, kMaxLabels> size_;
    std::array<int32_t, kMaxLabels> sumX_;
    std::array<int32_t, kMaxLabels> sumY_;
    std::array<Box, kMaxLabels> box_;
    // Labels of the row above and of this row, with a 0 at either end.
    std::array<std::array<int32_t, kWidth + 2>, 2> rows_;
    // This row's marks, 0 or 1, read eight at a time.
    std::array<uint8_t, kWidth> mask_;
};

static_assert(kWidth % 8 == 0);

// The sums stay in range even when every pixel is in one blob.
static_assert(static_cast<long long>(kWidth - 1) * kPixels < INT32_MAX);

}  // namespace jtuvra::spot

#endif
