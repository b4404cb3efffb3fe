// The spot finder as it was first written: one label per pixel, the integer
// colour tests one pixel at a time. The faster finder must agree with it
// exactly, labels included.
#ifndef JTUVRA_TESTS_PIXEL_SPOT_FINDER_H
#define JTUVRA_TESTS_PIXEL_SPOT_FINDER_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "spot/spot.h"

namespace reference {

// Groups pixels that pass a colour test into 8-connected blobs and measures them in two passes.
// The scan gives each matching pixel a provisional label, adding to that label's size and
// coordinate sums, and records in a union-find table which labels touch. A second pass folds each
// merged label's totals into its root, after which the public methods read only roots. The tables
// belong to the object and each call overwrites them, so calls on one instance must not overlap.
inline bool hasColourPixel(int32_t pixel, jtuvra::spot::Colour colour) {
    const int r = (pixel >> 16) & 0xff;
    const int g = (pixel >> 8) & 0xff;
    const int b = pixel & 0xff;
    if (colour == jtuvra::spot::Colour::kRed) {
        // Ratios are cross-multiplied to stay in integers: r must exceed 1.9 b and 1.65 g. With r
        // = 100, b may reach 52 (1000 > 988) and g 60 (2000 > 1980).
        return (r > 80) & (10 * r > 19 * b) & (20 * r > 33 * g);
    }
    // Any colour other than kRed gets this test. With g = 120, r may reach 66 (600 > 594) and b
    // 109 (1200 > 1199).
    return (g > 114) & (5 * g > 9 * r) & (10 * g > 11 * b);
}

// About 800 KB: keep it off the stack.
class PixelSpotFinder {
public:
    using Blob = jtuvra::spot::Blob;
    using Colour = jtuvra::spot::Colour;
    using Point = jtuvra::spot::Point;
    static constexpr int kWidth = jtuvra::spot::kWidth;
    static constexpr int kHeight = jtuvra::spot::kHeight;
    static constexpr int kPixels = jtuvra::spot::kPixels;

    // Runs without boxes, so box_ is stale here and blob() must not be used. A spot needs more
    // than kMinimumSpotPixels; on equal sizes the lower label stays. The centroid's divisions drop
    // the fraction.
    std::optional<Point> find(const int32_t* pixels, Colour colour) {
        const int labelCount = label<false>(pixels, colour, nullptr);
        int best = 0;
        int bestSize = jtuvra::spot::kMinimumSpotPixels;
        for (int l = 1; l < labelCount; ++l) {
            if (parent_[l] == l && size_[l] > bestSize) {
                best = l;
                bestSize = size_[l];
            }
        }
        if (best == 0) return std::nullopt;
        return Point{sumX_[best] / bestSize, sumY_[best] / bestSize};
    }

    // Unlike the shorter overload, hands back blobs of every size, in order of label; the size
    // limit applies only to the returned spot. labels may be null, otherwise it must hold kPixels
    // entries.
    std::optional<Point> find(const int32_t* pixels, Colour colour, std::vector<Blob>& blobs,
                              int* labels) {
        const int labelCount = label<true>(pixels, colour, labels);
        blobs.clear();
        std::optional<Point> spot;
        int bestSize = jtuvra::spot::kMinimumSpotPixels;
        for (int l = 1; l < labelCount; ++l) {
            if (parent_[l] != l) continue;
            blobs.push_back(blob(l));
            if (blobs.back().size > bestSize) {
                bestSize = blobs.back().size;
                spot = blobs.back().centroid();
            }
        }
        if (labels != nullptr) {
            // The scan wrote provisional labels; replacing each by its root makes them match the
            // labels in blobs.
            for (int i = 0; i < kPixels; ++i) labels[i] = labels[i] != 0 ? root(labels[i]) : 0;
        }
        return spot;
    }

    void spots(const int32_t* pixels, Colour colour, std::vector<Blob>& spots) {
        const int labelCount = label<true>(pixels, colour, nullptr);
        spots.clear();
        for (int l = 1; l < labelCount; ++l) {
            if (parent_[l] == l && size_[l] > jtuvra::spot::kMinimumSpotPixels) {
                spots.push_back(blob(l));
            }
        }
        jtuvra::spot::rankSpots(spots);
    }

private:
    // A new label needs its left and three upper neighbours empty, so a 2 by 2 block starts at
    // most one. The extra entry is for label 0, the background.
    static constexpr int kMaxLabels = ((kWidth + 1) / 2) * ((kHeight + 1) / 2) + 1;

    int root(int l) {
        while (parent_[l] != l) {
            // Halves the path while walking it, which changes no label's root.
            parent_[l] = parent_[parent_[l]];
            l = parent_[l];
        }
        return l;
    }

    void unite(int a, int b) {
        a = root(a);
        b = root(b);
        if (a == b) return;
        // The smaller root wins, so a blob ends up with the label of its first pixel in scan
        // order.
        if (a > b) std::swap(a, b);
        parent_[b] = a;
    }

    template <bool kWriteLabels, bool kBoxes>
    int scan(const int32_t* pixels, Colour colour, int* labels) {
        int next = 1;
        // The first row reads rows_[1] as the row above it. Both buffers keep a zero at each end,
        // so neighbours at x - 1 and x + 1 need no edge checks.
        rows_[1].fill(0);
        rows_[0].front() = rows_[0].back() = 0;
        for (int y = 0; y < kHeight; ++y) {
            const int32_t* above = rows_[(y + 1) & 1].data() + 1;
            int32_t* here = rows_[y & 1].data() + 1;
            const int32_t* row = pixels + y * kWidth;
            for (int x = 0; x < kWidth; ++x) mask_[x] = hasColourPixel(row[x], colour);
            // Steps of eight need kWidth to be a multiple of 8, or the last copy and fill would
            // run past the row.
            for (int x = 0; x < kWidth; x += 8) {
                uint64_t eight;
                std::memcpy(&eight, &mask_[x], sizeof eight);
                if (eight == 0) {
                    // The buffer still holds labels from two rows up, so a skipped stretch must be
                    // cleared too.
                    std::fill(here + x, here + x + 8, 0);
                    continue;
                }
                for (int i = x; i < x + 8; ++i) {
                    if (mask_[i] == 0) {
                        here[i] = 0;
                        continue;
                    }
                    // A labelled pixel above settles it: the other neighbours touch that pixel
                    // too, so they are already joined to it.
                    int l = above[i];
                    if (l == 0) {
                        const int left = here[i - 1] != 0 ? here[i - 1] : above[i - 1];
                        const int upperRight = above[i + 1];
                        if (upperRight != 0) {
                            l = upperRight;
                            // Only here can two separate blobs meet, as this pixel bridges the gap
                            // under an empty one.
                            if (left != 0) unite(upperRight, left);
                        } else if (left != 0) {
                            l = left;
                        } else {
                            l = next++;
                            parent_[l] = l;
                            size_[l] = 0;
                            sumX_[l] = 0;
                            sumY_[l] = 0;
                            if constexpr (kBoxes) box_[l] = {i, y, i, y};
                        }
                    }
                    here[i] = l;
                    ++size_[l];
                    sumX_[l] += i;
                    sumY_[l] += y;
                    if constexpr (kBoxes) {
                        jtuvra::spot::Box& b = box_[l];
                        b.left = std::min(b.left, i);
                        b.right = std::max(b.right, i);
                        // Rows come in increasing order, so y is the lowest so far and top never
                        // needs updating.
                        b.bottom = y;
                    }
                }
            }
            if constexpr (kWriteLabels) std::copy(here, here + kWidth, labels + y * kWidth);
        }
        return next;
    }

    template <bool kBoxes>
    int label(const int32_t* pixels, Colour colour, int* labels) {
        const int labelCount = labels != nullptr ? scan<true, kBoxes>(pixels, colour, labels)
                                                 : scan<false, kBoxes>(pixels, colour, nullptr);
        for (int l = 1; l < labelCount; ++l) {
            const int r = root(l);
            if (r == l) continue;
            // Only roots receive totals, and a root is never added elsewhere, so nothing is
            // counted twice.
            size_[r] += size_[l];
            sumX_[r] += sumX_[l];
            sumY_[r] += sumY_[l];
            if constexpr (kBoxes) {
                jtuvra::spot::Box& to = box_[r];
                const jtuvra::spot::Box& from = box_[l];
                to = {std::min(to.left, from.left), std::min(to.top, from.top),
                      std::max(to.right, from.right), std::max(to.bottom, from.bottom)};
            }
        }
        return labelCount;
    }

    // Meaningful only for a root label, after label<true> has filled the boxes.
    Blob blob(int l) const { return {l, size_[l], sumX_[l], sumY_[l], box_[l]}; }

    std::array<int32_t, kMaxLabels> parent_;
    std::array<int32_t, kMaxLabels> size_;
    std::array<int32_t, kMaxLabels> sumX_;
    std::array<int32_t, kMaxLabels> sumY_;
    std::array<jtuvra::spot::Box, kMaxLabels> box_;
    std::array<std::array<int32_t, kWidth + 2>, 2> rows_;
    std::array<uint8_t, kWidth> mask_;
};

}  // namespace reference

#endif
