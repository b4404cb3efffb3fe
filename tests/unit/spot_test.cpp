// Colour classification and blob labelling, against the decimal tests, a
// flood-fill reference and the finder that labelled one pixel at a time.
#include "spot/spot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "flood_fill.h"
#include "pixel_spot_finder.h"

namespace {

using jtuvra::spot::Colour;
using jtuvra::spot::hasColour;
using jtuvra::spot::kHeight;
using jtuvra::spot::kPixels;
using jtuvra::spot::kWidth;
using jtuvra::spot::SpotFinder;

using Labels = std::vector<int>;

// Shifts bind tighter than the bitwise or, so no parentheses are needed. The top byte stays 0 for
// channels from 0 to 255.
int32_t rgb(int r, int g, int b) { return r << 16 | g << 8 | b; }

// The tests as written with decimal factors, in double precision.
bool hasColourInDoubles(int r, int g, int b, Colour colour) {
    // All comparisons are strict: a channel exactly at its bound or exactly at the product does
    // not pass.
    if (colour == Colour::kRed) return r > 80 && r > b * 1.9 && r > g * 1.65;
    return g > 114 && g > r * 1.8 && g > b * 1.1;
}

// Runs through all 16,777,216 colours for each mode. The disagreements are summed and checked
// once, so a wrong factor gives one failure with a count, not millions of messages.
TEST(Classification, IntegerTestsDecideAsTheDecimalFactorsForEveryPixel) {
    for (Colour colour : {Colour::kRed, Colour::kGreen}) {
        int differences = 0;
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g)
                for (int b = 0; b < 256; ++b)
                    differences +=
                        hasColour(rgb(r, g, b), colour) != hasColourInDoubles(r, g, b, colour);
        EXPECT_EQ(differences, 0);
    }
}

// The pairs sit on either side of a bound. With b = 50 the product is 50 * 1.9 = 95, so r = 95
// fails and 96 passes; likewise 60 * 1.65 = 99, 100 * 1.8 = 180 and 110 * 1.1 = 121. For (255,
// 154, 134) the products are 254.1 and 254.6, both just under 255.
TEST(Classification, BoundsAndExactProducts) {
    const struct {
        int r, g, b;
        bool red, green;
    } cases[] = {
        {80, 0, 0, false, false},    {81, 0, 0, true, false},
        {0, 114, 0, false, false},   {0, 115, 0, false, true},
        {95, 0, 50, false, false},   {96, 0, 50, true, false},
        {99, 60, 0, false, false},   {100, 60, 0, true, false},
        {100, 180, 0, false, false}, {0, 121, 110, false, false},
        {0, 122, 110, false, true},  {255, 154, 134, true, false},
        {0, 0, 0, false, false},     {255, 255, 255, false, false},
        {255, 0, 0, true, false},  // pure red is never green
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasColour(rgb(c.r, c.g, c.b), Colour::kRed), c.red)
            << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(hasColour(rgb(c.r, c.g, c.b), Colour::kGreen), c.green)
            << c.r << "," << c.g << "," << c.b;
    }
}

// Every colour, each with a top byte that the tests must not look at, a row
// at a time as the labelling classifies, by every way of classifying that
// this processor runs.
TEST(Classification, RowsDecideAsOnePixelAtATime) {
    using Kernel = SpotFinder::Kernel;
    // A fixed seed, so the top bytes are the same in every run and a failure can be repeated.
    std::mt19937 random(3);
    std::vector<int32_t> row(kWidth);
    SpotFinder::RowBits bits;
    for (Kernel kernel : {Kernel::kPlain, Kernel::kSse2, Kernel::kAvx2}) {
        // A kernel may use instructions that this processor lacks, and calling it then would crash
        // the test, so it is skipped with a note in the output.
        if (!SpotFinder::runs(kernel)) {
            std::printf("kernel %d: not on this processor\n", static_cast<int>(kernel));
            continue;
        }
        for (Colour colour : {Colour::kRed, Colour::kGreen}) {
            int differences = 0;
            // The width, 352, does not divide 2^24, so the last row runs past the end. The mask
            // below wraps it round to colour 0, and its last 160 pixels repeat the first colours.
            for (int start = 0; start < 1 << 24; start += kWidth) {
                for (int x = 0; x < kWidth; ++x) {
                    // The low eight bits of the draw become the top byte, and the colour fills the
                    // 24 bits below it.
                    const int32_t top = static_cast<int32_t>(random() << 24);
                    row[static_cast<size_t>(x)] = top | ((start + x) & 0xffffff);
                }
                SpotFinder::classifyRow(row.data(), colour, bits, kernel);
                for (int x = 0; x < kWidth; ++x) {
                    // Pixel x is bit x % 32 of word x / 32: pixel 70, for example, is bit 6 of
                    // word 2.
                    const bool marked = (bits[static_cast<size_t>(x / 32)] >> (x % 32)) & 1;
                    differences +=
                        marked != reference::hasColourPixel(row[static_cast<size_t>(x)], colour);
                }
                // The last word of the bits must come back zero for every row, whatever the
                // colours; a kernel that writes marks into it is counted as a difference.
                differences += bits.back() != 0;
            }
            EXPECT_EQ(differences, 0) << "kernel " << static_cast<int>(kernel);
        }
    }
}

constexpr int32_t kRed = 0xff0000;

// A grey frame to draw on. Grey (90, 90, 90) passes neither test: 90 is above 80 but not above 90
// * 1.9, and it is below the green bound. The drawing methods return the frame itself, so calls
// can be chained; a later shape overwrites an earlier one.
struct Frame {
    std::vector<int32_t> pixels = std::vector<int32_t>(kPixels, rgb(90, 90, 90));
    // Both corners are included, so rect(50, 50, 79, 59) is 30 by 10, or 300 pixels. Nothing is
    // clipped here: the caller must keep the corners inside the frame.
    Frame& rect(int x0, int y0, int x1, int y1, int32_t value = kRed) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) pixels[static_cast<size_t>(y * kWidth + x)] = value;
        return *this;
    }
    Frame& pixel(int x, int y, int32_t value = kRed) { return rect(x, y, x, y, value); }
    // Takes the pixels whose centres lie within r of the middle, the edge included: 441 of them
    // for r = 12 and 1257 for r = 20. The whole disc has to fit in the frame.
    Frame& disc(int cx, int cy, int r) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) pixel(x, y);
        return *this;
    }
};

// Made at the first call and then used by test after test, so anything a search wrongly carried
// over from the frame before would show up as a wrong result. It lives on the heap, not on the
// stack.
SpotFinder& sharedFinder() {
    static auto finder = std::make_unique<SpotFinder>();
    return *finder;
}

// Turns the result into a pair, which has the equality that the comparisons in the tests need.
std::optional<std::pair<int, int>> spotOf(const Frame& f, Colour colour = Colour::kRed) {
    const auto p = sharedFinder().find(f.pixels.data(), colour);
    if (!p) return std::nullopt;
    return std::pair{p->x, p->y};
}

using Spot = std::optional<std::pair<int, int>>;

// A spot as a test writes it: centre, pixels, box.
struct Expected {
    // The order matters: the tables below and spotsOf fill these fields by position.
    int x, y, size, left, top, right, bottom;
    bool operator==(const Expected& o) const {
        return x == o.x && y == o.y && size == o.size && left == o.left && top == o.top &&
               right == o.right && bottom == o.bottom;
    }
};

// GoogleTest prints a value through this operator when a comparison fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Expected& e) {
    return out << "(" << e.x << ", " << e.y << ") " << e.size << " pixels, (" << e.left << ", "
               << e.top << ") to (" << e.right << ", " << e.bottom << ")";
}

// Keeps the order in which the finder returns the spots, so comparing the result with a list
// checks the ranking as well as the values.
std::vector<Expected> spotsOf(const Frame& f, Colour colour = Colour::kRed) {
    std::vector<jtuvra::spot::Blob> spots;
    sharedFinder().spots(f.pixels.data(), colour, spots);
    std::vector<Expected> out;
    for (const auto& b : spots) {
        const auto c = b.centroid();
        out.push_back({c.x, c.y, b.size, b.box.left, b.box.top, b.box.right, b.box.bottom});
    }
    return out;
}

reference::PixelSpotFinder& pixelFinder() {
    static auto finder = std::make_unique<reference::PixelSpotFinder>();
    return *finder;
}

bool sameBlobs(const std::vector<jtuvra::spot::Blob>& a, const std::vector<jtuvra::spot::Blob>& b) {
    const auto same = [](const jtuvra::spot::Blob& x, const jtuvra::spot::Blob& y) {
        return x.label == y.label && x.size == y.size && x.sumX == y.sumX && x.sumY == y.sumY &&
               x.box.left == y.box.left && x.box.top == y.box.top && x.box.right == y.box.right &&
               x.box.bottom == y.box.bottom;
    };
    // Given both ends of both ranges, std::equal returns false for different lengths, so a missing
    // or extra blob counts as a difference.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

Spot asSpot(const std::optional<jtuvra::spot::Point>& p) {
    return p ? Spot(std::pair{p->x, p->y}) : std::nullopt;
}

// Everything the finder gives, labels included, as the finder that labelled
// one pixel at a time gave it.
void expectAsThePixelFinder(const int32_t* pixels, Colour colour, const std::string& what) {
    // Three ways into the finder are compared: find with blobs and labels, find with the pixels
    // alone, and spots. The blobs must match in order and in label number, not just as a set, so a
    // change to the numbering fails here even if every spot stays right.
    std::vector<jtuvra::spot::Blob> blobs, expectedBlobs;
    Labels labels(kPixels), expectedLabels(kPixels);
    const Spot spot = asSpot(sharedFinder().find(pixels, colour, blobs, labels.data()));
    const Spot expected =
        asSpot(pixelFinder().find(pixels, colour, expectedBlobs, expectedLabels.data()));
    EXPECT_EQ(spot, expected) << what;
    EXPECT_TRUE(sameBlobs(blobs, expectedBlobs)) << what;
    // Compared inside EXPECT_TRUE, so a mismatch reports the frame's name and no label values.
    EXPECT_TRUE(labels == expectedLabels) << what;
    EXPECT_EQ(asSpot(sharedFinder().find(pixels, colour)), expected) << what;
    sharedFinder().spots(pixels, colour, blobs);
    pixelFinder().spots(pixels, colour, expectedBlobs);
    EXPECT_TRUE(sameBlobs(blobs, expectedBlobs)) << what;
}

// The largest spot's centre is the one spot that find gives, exactly, and
// the pixel finder agrees.
void expectLargestIsTheSpot(const Frame& f, Colour colour = Colour::kRed,
                            const std::string& what = "") {
    // Relies on spots giving the largest first. When no blob is large enough the list is empty,
    // and find must then give nothing as well.
    const std::vector<Expected> all = spotsOf(f, colour);
    const Spot largest = all.empty() ? Spot() : Spot(std::pair{all[0].x, all[0].y});
    EXPECT_EQ(largest, spotOf(f, colour));
    expectAsThePixelFinder(f.pixels.data(), colour, what);
}

TEST(Labelling, HandMadeFrames) {
    // These two frames straddle the size limit: 300 pixels are too few and 301 are enough. The
    // extra pixel (80, 60) meets the rectangle only diagonally at (79, 59), so it counts only if
    // corners connect.
    Frame exactly300 = Frame().rect(50, 50, 79, 59);
    Frame with301 = Frame().rect(50, 50, 79, 59).pixel(80, 60);
    // Centres are means rounded down: columns 100 to 119 average 109.5, which gives 109. In the
    // row-end case (351, y) and (0, y + 1) are neighbours in memory but not in the picture. In the
    // pixel 0 case (0, 1) is cleared, which leaves (1, 1) as the only neighbour of (0, 0). In the
    // last case the run pulls the centre to (38, 19); the block alone would give (39, 20).
    const struct {
        const char* what;
        Frame frame;
        Spot expected;
    } cases[] = {
        {"blank", Frame(), std::nullopt},
        {"rectangle rounds down", Frame().rect(100, 50, 119, 65), std::pair{109, 57}},
        {"300 pixels", exactly300, std::nullopt},
        {"301 pixels, one touching at a corner", with301, std::pair{64, 54}},
        {"equal squares: the first in scan order wins",
         Frame().rect(10, 10, 29, 29).rect(200, 5, 219, 24), std::pair{209, 14}},
        {"row ends do not touch: the left block comes first",
         Frame().rect(342, 100, 351, 139).rect(0, 100, 9, 139), std::pair{4, 119}},
        {"top-left corner square", Frame().rect(0, 0, 19, 19), std::pair{9, 9}},
        {"bottom-right corner square", Frame().rect(332, 268, 351, 287), std::pair{341, 277}},
        {"squares touching at a corner are one blob",
         Frame().rect(0, 0, 19, 19).rect(20, 20, 39, 39), std::pair{19, 19}},
        {"a pixel next to pixel 0 joins it",
         Frame().rect(0, 1, 19, 20).pixel(0, 0).rect(0, 1, 0, 1, 0), std::pair{9, 10}},
        {"a block and a run joined through row 1",
         Frame().rect(30, 0, 49, 40).rect(0, 0, 5, 0).rect(6, 1, 29, 1), std::pair{38, 19}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spotOf(c.frame), c.expected) << c.what;
        expectLargestIsTheSpot(c.frame, Colour::kRed, c.what);
    }
}

TEST(EverySpot, HandMadeFrames) {
    // Lists every spot in rank order: by size, largest first, and for equal sizes by the first
    // pixel in scan order. The L has 400 pixels in its foot and 300 in its stem: 9150 / 700 gives
    // x = 13 and 137150 / 700 gives y = 195, whereas the middle of its box is (19, 189).
    const struct {
        const char* what;
        Frame frame;
        std::vector<Expected> expected;
    } cases[] = {
        {"blank", Frame(), {}},
        {"two balls, the larger first",
         Frame().disc(250, 200, 12).disc(100, 100, 20),
         {{100, 100, 1257, 80, 80, 120, 120}, {250, 200, 441, 238, 188, 262, 212}}},
        {"squares touching at a corner are one spot",
         Frame().rect(10, 10, 29, 29).rect(30, 30, 49, 49),
         {{29, 29, 800, 10, 10, 49, 49}}},
        {"a column between them keeps them apart",
         Frame().rect(10, 50, 29, 69).rect(31, 50, 50, 69),
         {{19, 59, 400, 10, 50, 29, 69}, {40, 59, 400, 31, 50, 50, 69}}},
        {"at the edges and corners; equal sizes in the order of their first pixels",
         Frame()
             .rect(100, 278, 139, 287)
             .rect(332, 268, 351, 287)
             .rect(342, 100, 351, 139)
             .rect(0, 100, 9, 139)
             .rect(0, 0, 19, 19),
         {{9, 9, 400, 0, 0, 19, 19},
          {4, 119, 400, 0, 100, 9, 139},
          {346, 119, 400, 342, 100, 351, 139},
          {341, 277, 400, 332, 268, 351, 287},
          {119, 282, 400, 100, 278, 139, 287}}},
        {"a tie goes to the first pixel, not to the leftmost; the largest leads",
         Frame().rect(10, 10, 29, 29).rect(200, 5, 219, 24).rect(100, 200, 129, 229),
         {{114, 214, 900, 100, 200, 129, 229},
          {209, 14, 400, 200, 5, 219, 24},
          {19, 19, 400, 10, 10, 29, 29}}},
        {"300 pixels are no spot, 301 are",
         Frame().rect(50, 50, 79, 59).rect(150, 150, 179, 159).pixel(180, 160),
         {{164, 154, 301, 150, 150, 180, 160}}},
        {"an L: the centre is the mean of its pixels, not the middle of its box",
         Frame().rect(0, 200, 39, 209).rect(0, 170, 9, 199),
         {{13, 195, 700, 0, 170, 39, 209}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spotsOf(c.frame), c.expected) << c.what;
        expectLargestIsTheSpot(c.frame, Colour::kRed, c.what);
    }
}

TEST(Labelling, PureRedIsNoGreenSpot) {
    Frame f = Frame().rect(100, 100, 140, 140);
    EXPECT_EQ(spotOf(f, Colour::kGreen), std::nullopt);
    EXPECT_EQ(spotOf(f, Colour::kRed), (std::pair{120, 120}));
    // Adds a green square of 31 by 31, or 961 pixels, beside the red one. From here on the frame
    // holds both colours, and each mode must find its own square only.
    f.rect(200, 10, 230, 40, rgb(20, 200, 20));
    EXPECT_EQ(spotOf(f, Colour::kGreen), (std::pair{215, 25}));
    EXPECT_EQ(spotsOf(f, Colour::kGreen), (std::vector<Expected>{{215, 25, 961, 200, 10, 230, 40}}));
    expectLargestIsTheSpot(f, Colour::kGreen);
    expectLargestIsTheSpot(f, Colour::kRed);
}

// Frames from a seed: noise of a given density, or shapes that merge often.
Frame randomFrame(unsigned seed) {
    std::mt19937 random(seed);
    Frame f;
    // Seeds 0 to 199 give each of the four kinds fifty times.
    switch (seed % 4) {
        case 0: {
            const double density = std::uniform_real_distribution<>(0.05, 0.95)(random);
            std::bernoulli_distribution marked(density);
            for (auto& p : f.pixels) p = marked(random) ? kRed : 0;
            break;
        }
        // Forty rectangles with sides of 2 to 61 pixels, many of them overlapping. Their far
        // corners are cut off at the frame's edge because rect does not clip.
        case 1:
            for (int i = 0; i < 40; ++i) {
                std::uniform_int_distribution<> x(0, kWidth - 1), y(0, kHeight - 1), len(1, 60);
                const int x0 = x(random), y0 = y(random);
                f.rect(x0, y0, std::min(kWidth - 1, x0 + len(random)),
                       std::min(kHeight - 1, y0 + len(random)));
            }
            break;
        case 2:  // U shapes: every one merges two arms below the scan line
            // Each U takes three columns and four rows, with a blank column and a blank row before
            // the next, so the arms look like separate blobs until their fourth row joins them.
            // With 9 pixels apiece none is a spot, yet every one must appear among the blobs. No
            // random numbers are drawn, so all these frames are alike.
            for (int y = 0; y + 4 < kHeight; y += 5)
                for (int x = 0; x + 4 < kWidth; x += 4)
                    f.rect(x, y, x, y + 3).rect(x + 2, y, x + 2, y + 3).pixel(x + 1, y + 3);
            break;
        // Noise in the squares of a checkerboard with tiles of 8 pixels. Marked tiles meet only at
        // corners, so blobs in different tiles can join through a diagonal step alone.
        default: {
            std::bernoulli_distribution marked(0.6);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    if ((x / 8 + y / 8) % 2 == 0 && marked(random)) f.pixel(x, y);
            break;
        }
    }
    return f;
}

TEST(Labelling, AgreesWithAFloodFill) {
    // Separate from the shared finder but kept for all the seeds, so each frame is labelled after
    // another one.
    auto finder = std::make_unique<SpotFinder>();
    std::vector<jtuvra::spot::Blob> blobs;
    std::vector<int> labels(kPixels);
    for (unsigned seed = 0; seed < 200; ++seed) {
        const Frame f = randomFrame(seed);
        std::vector<bool> marked(kPixels);
        // An exact comparison will do here, because randomFrame uses only pure red, black and the
        // grey background.
        for (int i = 0; i < kPixels; ++i) marked[i] = f.pixels[static_cast<size_t>(i)] == kRed;
        const auto expected = reference::components(marked, kWidth, kHeight);

        const auto spot = finder->find(f.pixels.data(), Colour::kRed, blobs, labels.data());
        // Checked before the loop, which indexes both lists with the same i. The blobs must also
        // come in the flood fill's order, since they are compared by position.
        ASSERT_EQ(blobs.size(), expected.size()) << "seed " << seed;
        for (size_t i = 0; i < blobs.size(); ++i) {
            ASSERT_EQ(blobs[i].size, expected[i].size) << "seed " << seed << " blob " << i;
            ASSERT_EQ(blobs[i].sumX, expected[i].sumX) << "seed " << seed << " blob " << i;
            ASSERT_EQ(blobs[i].sumY, expected[i].sumY) << "seed " << seed << " blob " << i;
            const jtuvra::spot::Box box = blobs[i].box;
            ASSERT_EQ((std::array{box.left, box.top, box.right, box.bottom}),
                      (std::array{expected[i].left, expected[i].top, expected[i].right,
                                  expected[i].bottom}))
                << "seed " << seed << " blob " << i;
        }
        const Spot found = spot ? Spot(std::pair{spot->x, spot->y}) : std::nullopt;
        ASSERT_EQ(found, reference::spot(expected)) << "seed " << seed;
        ASSERT_EQ(spotOf(f), found) << "seed " << seed;
        std::vector<Expected> ranked;
        // The reference gives sums, not centres. Coordinates are never negative, so the integer
        // division rounds down just as the finder's centres do.
        for (const auto& c : reference::spots(expected)) {
            ranked.push_back({c.sumX / c.size, c.sumY / c.size, c.size, c.left, c.top, c.right,
                              c.bottom});
        }
        ASSERT_EQ(spotsOf(f), ranked) << "seed " << seed;
        expectLargestIsTheSpot(f, Colour::kRed, "seed " + std::to_string(seed));
        // Label 0 stands for an unmarked pixel; every marked one must carry some other label, even
        // in a blob too small to be a spot.
        for (int i = 0; i < kPixels; ++i) ASSERT_EQ(labels[static_cast<size_t>(i)] != 0, marked[i]);
    }
}

// Frames of colours from a seed, in either mode: any int, or channels close
// to the tests' bounds and factors so that about half the pixels pass, in
// noise or in patches.
std::vector<int32_t> colourFrame(unsigned seed, Colour colour) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> channel(0, 255), near(-3, 3);
    const auto clamp = [](int c) { return std::clamp(c, 0, 255); };
    // Sets the leading channel, then puts the others within 3 of the value where the test turns.
    // For red with c = 200, green is 200 * 20 / 33 = 121 and blue 200 * 10 / 19 = 105, before the
    // shift. Green 121 passes (121 * 1.65 = 199.65) and 122 fails (201.3).
    const auto nearTheTests = [&] {
        const int c = std::uniform_int_distribution<int>(70, 255)(random);
        if (colour == Colour::kRed)
            return rgb(c, clamp(c * 20 / 33 + near(random)), clamp(c * 10 / 19 + near(random)));
        return rgb(clamp(c * 5 / 9 + near(random)), c, clamp(c * 10 / 11 + near(random)));
    };
    std::vector<int32_t> f(kPixels);
    // Sides of 1, 2, 4, 8 or 16 pixels. The choice of colours goes by seed % 3, so the 60 seeds of
    // the test below meet each pairing of patch size and remainder four times.
    const int patch = 1 << (seed % 5);  // squares of one draw
    for (int y = 0; y < kHeight; y += patch)
        for (int x = 0; x < kWidth; x += patch) {
            // Every third seed takes any 32-bit value, top byte included, so a finder that lets
            // that byte affect the colour test would disagree here.
            const int32_t value = seed % 3 == 0 ? static_cast<int32_t>(random()) : nearTheTests();
            for (int dy = 0; dy < patch && y + dy < kHeight; ++dy)
                for (int dx = 0; dx < patch && x + dx < kWidth; ++dx)
                    f[static_cast<size_t>((y + dy) * kWidth + x + dx)] = value;
        }
    return f;
}

TEST(Labelling, AgreesWithThePixelFinderOnColouredFrames) {
    // There is no flood fill here: the pixel finder is the reference, and since both finders get
    // the raw colours, classification is tested together with labelling.
    for (unsigned seed = 0; seed < 60; ++seed) {
        for (Colour colour : {Colour::kRed, Colour::kGreen}) {
            const std::vector<int32_t> f = colourFrame(seed, colour);
            expectAsThePixelFinder(f.data(), colour, "seed " + std::to_string(seed));
            // And in the other mode, where few pixels pass.
            expectAsThePixelFinder(f.data(), colour == Colour::kRed ? Colour::kGreen : Colour::kRed,
                                   "other mode, seed " + std::to_string(seed));
        }
    }
}

}  // namespace
