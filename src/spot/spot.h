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

// A packed pixel's channels, numbered by their byte from the lowest:
// 0x00RRGGBB.
enum class Channel { kBlue, kGreen, kRed };

inline int channel(int32_t pixel, Channel c) { return (pixel >> (8 * static_cast<int>(c))) & 0xff; }

// The colour tests: the channel above a bound, and above each of two other
// channels times a factor. The factors 1.9, 1.65, 1.8 and 1.1, written as
// numerator / denominator, decide in integers exactly as the decimal factors
// do: channel * denominator > other * numerator.
struct Ratio {
    Channel other;
    int numerator;
    int denominator;
};
struct ColourTests {
    Channel channel;
    int above;
    std::array<Ratio, 2> over;
};
inline constexpr std::array<ColourTests, 2> kColourTests{{
    {Channel::kRed, 80, {{{Channel::kBlue, 19, 10}, {Channel::kGreen, 33, 20}}}},
    {Channel::kGreen, 114, {{{Channel::kRed, 9, 5}, {Channel::kBlue, 11, 10}}}},
}};
static_assert(static_cast<int>(Colour::kRed) == 0 && static_cast<int>(Colour::kGreen) == 1);

template <Colour kColour>
inline bool hasColour(int32_t pixel) {
    constexpr ColourTests t = kColourTests[static_cast<int>(kColour)];
    const int c = channel(pixel, t.channel);
    // Ints, not bools: all three are made, with no branch.
    const int above = c > t.above;
    const int over0 =
        c * t.over[0].denominator > channel(pixel, t.over[0].other) * t.over[0].numerator;
    const int over1 =
        c * t.over[1].denominator > channel(pixel, t.over[1].other) * t.over[1].numerator;
    return (above & over0 & over1) != 0;
}

// Whether a packed pixel has the colour; its top byte is not looked at.
inline bool hasColour(int32_t pixel, Colour colour) {
    return colour == Colour::kRed ? hasColour<Colour::kRed>(pixel)
                                  : hasColour<Colour::kGreen>(pixel);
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

// Labels one frame at a time with one raster scan over the runs of marked
// pixels in each row, and union-find. Its storage is fixed: keep one per
// thread, off the stack (about 800 KB).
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

    // A row's marks, one bit a pixel from the lowest bit of the first word,
    // then a word of none so that every run ends inside.
    static constexpr int kRowWords = kWidth / 32 + 1;
    using RowBits = std::array<uint32_t, kRowWords>;
    // The ways of classifying a row, which decide alike: one pixel at a time,
    // or four or eight at a time on x86 (SSE2, AVX2). The finder takes the
    // fastest that the processor runs; runs tells which it can.
    enum class Kernel { kPlain, kSse2, kAvx2 };
    static bool runs(Kernel kernel);
    static void classifyRow(const int32_t* row, Colour colour, RowBits& bits);
    static void classifyRow(const int32_t* row, Colour colour, RowBits& bits, Kernel kernel);

private:
    // New labels go only to runs whose first pixel touches no earlier marked
    // pixel, and such pixels never touch each other.
    static constexpr int kMaxLabels = ((kWidth + 1) / 2) * ((kHeight + 1) / 2) + 1;
    // Runs are apart by one pixel at least.
    static constexpr int kMaxRuns = (kWidth + 1) / 2;

    struct Run {
        int16_t first;
        int16_t last;
        int32_t label;
    };
    // A row's runs, then one that starts and ends beyond every column, so
    // that a search for a touching run needs no count.
    using Runs = std::array<Run, kMaxRuns + 1>;

    // The one labelling pass. Gathering the boxes costs more on frames of
    // many blobs, so the spot alone goes without them.
    template <Colour kColour, bool kWriteLabels, bool kBoxes>
    int scan(const int32_t* pixels, int* labels);
    // Labels the frame and gathers each blob's size and sums (and box) at its
    // root; returns the number of labels handed out plus one.
    template <bool kBoxes>
    int label(const int32_t* pixels, Colour colour, int* labels);
    int root(int label);
    void unite(int a, int b);
    Blob blob(int label) const;
    static Kernel fastest();

    const Kernel kernel_ = fastest();
    // Each run readies the next label, used or not: one more than is handed
    // out. A new label's slot is read before it is written (its old values
    // masked off), so every slot starts as 0.
    std::array<int32_t, kMaxLabels + 1> parent_{};
    std::array<int32_t, kMaxLabels + 1> size_{};
    std::array<int32_t, kMaxLabels + 1> sumX_{};
    std::array<int32_t, kMaxLabels + 1> sumY_{};
    std::array<Box, kMaxLabels + 1> box_{};
    // The runs of the row above and of this row.
    std::array<Runs, 2> runs_;
    RowBits bits_;
    // Where this row's runs start and end (one past their last pixel), with
    // room for the few written past the last.
    std::array<int16_t, kWidth + 1 + 32> edges_;
};

static_assert(kWidth % 32 == 0);

// The sums stay in range even when every pixel is in one blob.
static_assert(static_cast<long long>(kWidth - 1) * kPixels < INT32_MAX);

}  // namespace jtuvra::spot

#endif
