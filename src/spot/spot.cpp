/*
 * Finds the connected blobs of one colour in a frame and picks the largest as the spot. A scan
 * hands out provisional labels and notes in parent_ which of them belong together, label then
 * gathers the totals at the roots, and the public methods walk those roots. The member arrays are
 * reused for each frame, so root and blob speak only of the frame labelled last.
 */
#include "spot.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace jtuvra::spot {

// Each step points a label at its grandparent, which shortens the path for later calls. With 7
// under 5 and 5 under 3, the walk from 7 leaves 7 directly under 3. A parent is never larger than
// its child, so the walk ends.
int SpotFinder::root(int label) {
    while (parent_[label] != label) {
        parent_[label] = parent_[parent_[label]];
        label = parent_[label];
    }
    return label;
}

// The smaller root wins, so a blob keeps the label of its first pixel.
void SpotFinder::unite(int a, int b) {
    a = root(a);
    b = root(b);
    if (a == b) return;
    if (a > b) std::swap(a, b);
    parent_[b] = a;
}

template <bool kWriteLabels, bool kBoxes>
int SpotFinder::scan(const int32_t* pixels, Colour colour, int* labels) {
    // Label 0 means unmarked, so numbering starts at 1.
    int next = 1;
    // Row 0 reads this row as the one above it, and it still holds labels of the previous frame.
    rows_[1].fill(0);
    rows_[0].front() = rows_[0].back() = 0;
    for (int y = 0; y < kHeight; ++y) {
        // Two rows take turns: y = 5 writes rows_[1] and reads rows_[0]. The offset of one makes
        // index -1 and index kWidth land on the zeros at the ends, so border pixels need no test.
        const int32_t* above = rows_[(y + 1) & 1].data() + 1;
        int32_t* here = rows_[y & 1].data() + 1;
        const int32_t* row = pixels + y * kWidth;
        // Classifying a whole row first keeps this loop free of branches.
        for (int x = 0; x < kWidth; ++x) mask_[x] = hasColour(row[x], colour);
        for (int x = 0; x < kWidth; x += 8) {
            uint64_t eight;
            std::memcpy(&eight, &mask_[x], sizeof eight);
            if (eight == 0) {
                // The zeros must be written even for a skipped group, as the buffer still holds
                // labels from two rows up and the next row will read them.
                std::fill(here + x, here + x + 8, 0);
                continue;
            }
            for (int i = x; i < x + 8; ++i) {
                if (mask_[i] == 0) {
                    here[i] = 0;
                    continue;
                }
                // The pixel above touches the left and both upper neighbours,
                // so it alone decides; otherwise the upper right and the left
                // (or upper left) belong together through this pixel.
                int label = above[i];
                if (label == 0) {
                    // When the left pixel is marked, a marked upper left one touches it and
                    // already shares its blob, so looking at one of the two is enough.
                    const int left = here[i - 1] != 0 ? here[i - 1] : above[i - 1];
                    const int upperRight = above[i + 1];
                    if (upperRight != 0) {
                        label = upperRight;
                        // The pixel keeps upperRight even if that is no longer a root; its counts
                        // reach the root later, in label.
                        if (left != 0) unite(upperRight, left);
                    } else if (left != 0) {
                        label = left;
                    } else {
                        // A label's entries are set up only here, so the arrays need no clearing
                        // between frames, but entries from next upwards are stale.
                        label = next++;
                        parent_[label] = label;
                        size_[label] = 0;
                        sumX_[label] = 0;
                        sumY_[label] = 0;
                        // A label's first pixel lies in its top row.
                        if constexpr (kBoxes) box_[label] = {i, y, i, y};
                    }
                }
                here[i] = label;
                ++size_[label];
                sumX_[label] += i;
                sumY_[label] += y;
                if constexpr (kBoxes) {
                    Box& b = box_[label];
                    b.left = std::min(b.left, i);
                    b.right = std::max(b.right, i);
                    // Rows come in rising order, so the latest y is the lowest row so far.
                    b.bottom = y;
                }
            }
        }
        // These are still provisional labels; find replaces them by their roots.
        if constexpr (kWriteLabels) std::copy(here, here + kWidth, labels + y * kWidth);
    }
    return next;
}

template <bool kBoxes>
int SpotFinder::label(const int32_t* pixels, Colour colour, int* labels) {
    const int labelCount = labels != nullptr ? scan<true, kBoxes>(pixels, colour, labels)
                                             : scan<false, kBoxes>(pixels, colour, nullptr);
    // Only roots gather: each other label adds its own pixels to its root.
    for (int label = 1; label < labelCount; ++label) {
        const int r = root(label);
        if (r == label) continue;
        // If two arms of a U got labels 1 and 2 with 40 and 30 pixels, size_[1] becomes 70 while
        // size_[2] stays 30. Callers must therefore skip labels that are not their own parent.
        size_[r] += size_[label];
        sumX_[r] += sumX_[label];
        sumY_[r] += sumY_[label];
        if constexpr (kBoxes) {
            Box& to = box_[r];
            const Box& from = box_[label];
            to = {std::min(to.left, from.left), std::min(to.top, from.top),
                  std::max(to.right, from.right), std::max(to.bottom, from.bottom)};
        }
    }
    return labelCount;
}

// The totals are complete only for a root after label has run, and the box only after label<true>.
Blob SpotFinder::blob(int label) const {
    return {label, size_[label], sumX_[label], sumY_[label], box_[label]};
}

void rankSpots(std::vector<Blob>& blobs) {
    blobs.erase(std::remove_if(blobs.begin(), blobs.end(),
                               [](const Blob& b) { return b.size <= kMinimumSpotPixels; }),
                blobs.end());
    std::stable_sort(blobs.begin(), blobs.end(),
                     [](const Blob& a, const Blob& b) { return a.size > b.size; });
}

std::optional<Point> SpotFinder::find(const int32_t* pixels, Colour colour) {
    const int labelCount = label<false>(pixels, colour, nullptr);
    int best = 0;
    // Starting at the limit makes one strict comparison do both jobs: 300 pixels are refused, 301
    // accepted, and a later blob of equal size does not replace the first.
    int bestSize = kMinimumSpotPixels;
    for (int label = 1; label < labelCount; ++label) {
        if (parent_[label] == label && size_[label] > bestSize) {
            best = label;
            bestSize = size_[label];
        }
    }
    if (best == 0) return std::nullopt;
    // The division rounds down, and bestSize is above the limit here, so it is never zero.
    return Point{sumX_[best] / bestSize, sumY_[best] / bestSize};
}

std::optional<Point> SpotFinder::find(const int32_t* pixels, Colour colour,
                                      std::vector<Blob>& blobs, int* labels) {
    const int labelCount = label<true>(pixels, colour, labels);
    blobs.clear();
    std::optional<Point> spot;
    int bestSize = kMinimumSpotPixels;
    for (int label = 1; label < labelCount; ++label) {
        if (parent_[label] != label) continue;
        blobs.push_back(blob(label));
        if (blobs.back().size > bestSize) {
            bestSize = blobs.back().size;
            spot = blobs.back().centroid();
        }
    }
    if (labels != nullptr) {
        // Pixels of one blob may carry different provisional labels; after this they all carry the
        // one in its Blob.
        for (int i = 0; i < kPixels; ++i) labels[i] = labels[i] != 0 ? root(labels[i]) : 0;
    }
    return spot;
}

void SpotFinder::spots(const int32_t* pixels, Colour colour, std::vector<Blob>& spots) {
    const int labelCount = label<true>(pixels, colour, nullptr);
    spots.clear();
    for (int label = 1; label < labelCount; ++label) {
        if (parent_[label] == label && size_[label] > kMinimumSpotPixels) {
            spots.push_back(blob(label));
        }
    }
    rankSpots(spots);
}

}  // namespace jtuvra::spot
