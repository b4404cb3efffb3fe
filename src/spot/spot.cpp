#include "spot.h"

#include <algorithm>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace jtuvra::spot {
namespace {
using Kernel = SpotFinder::Kernel;

template <Colour kColour>
void classifyPlain(const int32_t* row, SpotFinder::RowBits& bits) {
    for (int w = 0; w < kWidth / 32; ++w) {
        uint32_t word = 0;
        for (int i = 0; i < 32; ++i) {
            word |= static_cast<uint32_t>(hasColour<kColour>(row[32 * w + i])) << i;
        }
        bits[w] = word;
    }
    bits.back() = 0;
}

#if defined(__SSE2__)
// A colour test as a sign: it holds when blue * b + green * g + red * r +
// constant < 0.
struct SignTest {
    std::array<int, 3> factor;  // by Channel
    int constant;
};

constexpr std::array<SignTest, 3> signTests(const ColourTests& t) {
    std::array<SignTest, 3> tests{};
    const auto at = [](Channel c) { return static_cast<size_t>(c); };
    tests[0].factor[at(t.channel)] = -1;
    tests[0].constant = t.above;
    for (size_t i = 0; i < t.over.size(); ++i) {
        tests[i + 1].factor[at(t.channel)] = -t.over[i].denominator;
        tests[i + 1].factor[at(t.over[i].other)] = t.over[i].numerator;
    }
    return tests;
}

template <Colour kColour, int kTest>
inline constexpr SignTest kSignTest = signTests(kColourTests[static_cast<size_t>(kColour)])[kTest];

// Two 16-bit factors for the halves of a 32-bit lane, low half first.
constexpr int halves(int low, int high) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 |
                            static_cast<uint16_t>(low));
}

// The factors for a lane of (blue, red) and one of (green, top byte).
template <Colour kColour, int kTest>
inline constexpr int kBlueRed =
    halves(kSignTest<kColour, kTest>.factor[static_cast<size_t>(Channel::kBlue)],
           kSignTest<kColour, kTest>.factor[static_cast<size_t>(Channel::kRed)]);
template <Colour kColour, int kTest>
inline constexpr int kGreenTop =
    halves(kSignTest<kColour, kTest>.factor[static_cast<size_t>(Channel::kGreen)], 0);

// Four pixels at a time, one 32-bit lane each: blueRed holds a pixel's blue
// in the low half of its lane and red in the high half, greenTop its green
// and its top byte. One multiply-add of 16-bit halves weighs two channels at
// once, and the products (at most 255 * 33) and their sums are exact, so a
// test is one or two multiply-adds whose sign says whether it holds.
template <Colour kColour, int kTest>
inline __m128i signOf(__m128i blueRed, __m128i greenTop) {
    __m128i sum = _mm_set1_epi32(kSignTest<kColour, kTest>.constant);
    if constexpr (kBlueRed<kColour, kTest> != 0) {
        sum = _mm_add_epi32(sum, _mm_madd_epi16(blueRed, _mm_set1_epi32(kBlueRed<kColour, kTest>)));
    }
    if constexpr (kGreenTop<kColour, kTest> != 0) {
        sum =
            _mm_add_epi32(sum, _mm_madd_epi16(greenTop, _mm_set1_epi32(kGreenTop<kColour, kTest>)));
    }
    return sum;
}

// Negative in the lanes of the pixels that have the colour.
template <Colour kColour>
inline __m128i marksOf(const int32_t* pixels) {
    // An unaligned load; __m128i may alias the ints.
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i blueRed = _mm_and_si128(four, _mm_set1_epi32(0x00ff00ff));
    const __m128i greenTop = _mm_srli_epi16(four, 8);
    return _mm_and_si128(
        _mm_and_si128(signOf<kColour, 0>(blueRed, greenTop), signOf<kColour, 1>(blueRed, greenTop)),
        signOf<kColour, 2>(blueRed, greenTop));
}

// Sixteen pixels' marks, the first in the lowest bit. Packing keeps the signs.
template <Colour kColour>
inline uint32_t marks16(const int32_t* pixels) {
    const __m128i low = _mm_packs_epi32(marksOf<kColour>(pixels), marksOf<kColour>(pixels + 4));
    const __m128i high =
        _mm_packs_epi32(marksOf<kColour>(pixels + 8), marksOf<kColour>(pixels + 12));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

template <Colour kColour>
void classifySse2(const int32_t* row, SpotFinder::RowBits& bits) {
    for (int w = 0; w < kWidth / 32; ++w) {
        const int32_t* pixels = row + 32 * w;
        bits[w] = marks16<kColour>(pixels) | marks16<kColour>(pixels + 16) << 16;
    }
    bits.back() = 0;
}

// The same eight pixels at a time, for the processors that have AVX2; only
// called when this one does.
#define JTUVRA_AVX2 __attribute__((target("avx2")))

// Here a byte shuffle puts any two channels of each pixel into the 16-bit
// halves of its lane in one step: (the other channel, the tested one) for
// each factor. A factor's test is then one multiply-add, and the bound's a
// subtraction from the bound shifted into the high half (the low half never
// reaches its next step).
constexpr int pairOrder(int pixel, Channel low, Channel high) {
    constexpr uint32_t kNone = 0x80;  // a shuffle index that gives 0
    const auto byte = [pixel](Channel c) {
        return static_cast<uint32_t>(4 * pixel) + static_cast<uint32_t>(c);
    };
    return static_cast<int>(byte(low) | kNone << 8 | byte(high) << 16 | kNone << 24);
}

template <Colour kColour, int kFactor>
JTUVRA_AVX2 inline __m256i pairOf(__m256i eight) {
    constexpr ColourTests t = kColourTests[static_cast<size_t>(kColour)];
    constexpr Channel low = t.over[kFactor].other;
    // The shuffle works in each 128-bit half, four pixels each.
    const __m256i order = _mm256_setr_epi32(
        pairOrder(0, low, t.channel), pairOrder(1, low, t.channel), pairOrder(2, low, t.channel),
        pairOrder(3, low, t.channel), pairOrder(0, low, t.channel), pairOrder(1, low, t.channel),
        pairOrder(2, low, t.channel), pairOrder(3, low, t.channel));
    return _mm256_shuffle_epi8(eight, order);
}

template <Colour kColour, int kFactor>
JTUVRA_AVX2 inline __m256i overSign(__m256i pair) {
    constexpr Ratio r = kColourTests[static_cast<size_t>(kColour)].over[kFactor];
    return _mm256_madd_epi16(pair, _mm256_set1_epi32(halves(r.numerator, -r.denominator)));
}

template <Colour kColour>
JTUVRA_AVX2 inline __m256i marksOf8(const int32_t* pixels) {
    constexpr ColourTests t = kColourTests[static_cast<size_t>(kColour)];
    const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    const __m256i pair0 = pairOf<kColour, 0>(eight);
    const __m256i pair1 = pairOf<kColour, 1>(eight);
    const __m256i above = _mm256_sub_epi32(_mm256_set1_epi32(t.above << 16 | 0xffff), pair0);
    return _mm256_and_si256(_mm256_and_si256(above, overSign<kColour, 0>(pair0)),
                            overSign<kColour, 1>(pair1));
}

template <Colour kColour>
JTUVRA_AVX2 void classifyAvx2(const int32_t* row, SpotFinder::RowBits& bits) {
    // Packing works in each 128-bit half: it leaves the groups of four
    // pixels in the order 0, 2, 4, 6, 1, 3, 5, 7, which the permutation mends.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int w = 0; w < kWidth / 32; ++w) {
        const int32_t* pixels = row + 32 * w;
        const __m256i low =
            _mm256_packs_epi32(marksOf8<kColour>(pixels), marksOf8<kColour>(pixels + 8));
        const __m256i high =
            _mm256_packs_epi32(marksOf8<kColour>(pixels + 16), marksOf8<kColour>(pixels + 24));
        const __m256i marks = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(low, high), order);
        bits[w] = static_cast<uint32_t>(_mm256_movemask_epi8(marks));
    }
    bits.back() = 0;
}

#undef JTUVRA_AVX2
#endif

template <Colour kColour>
void classify(Kernel kernel, const int32_t* row, SpotFinder::RowBits& bits) {
    switch (kernel) {
#if defined(__SSE2__)
        case Kernel::kAvx2: classifyAvx2<kColour>(row, bits); return;
        case Kernel::kSse2: classifySse2<kColour>(row, bits); return;
#endif
        default: classifyPlain<kColour>(row, bits); return;
    }
}

Kernel fastestKernel() {
#if defined(__SSE2__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2 ? Kernel::kAvx2 : Kernel::kSse2;
#else
    return Kernel::kPlain;
#endif
}

#if defined(__SSE2__)
// For each byte of a row's changes, where its set bits are, then how many.
struct BitPlaces {
    std::array<std::array<int16_t, 8>, 256> places;
    std::array<uint8_t, 256> count;
};

constexpr BitPlaces bitPlaces() {
    BitPlaces t{};
    for (int byte = 0; byte < 256; ++byte) {
        int n = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if ((byte >> bit) & 1) t.places[byte][n++] = static_cast<int16_t>(bit);
        }
        t.count[byte] = static_cast<uint8_t>(n);
    }
    return t;
}

constexpr BitPlaces kBitPlaces = bitPlaces();

// Eight places at a time, whatever the byte holds: no branch that depends on
// the marks, and writes past the last place that the next overwrite.
inline int addPlaces(uint32_t changes, int base, int16_t* edges, int count) {
    for (int b = 0; b < 4; ++b, base += 8) {
        const unsigned byte = (changes >> (8 * b)) & 0xff;
        const __m128i places =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBitPlaces.places[byte].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(edges + count),
                         _mm_add_epi16(places, _mm_set1_epi16(static_cast<int16_t>(base))));
        count += kBitPlaces.count[byte];
    }
    return count;
}
#else
inline int addPlaces(uint32_t changes, int base, int16_t* edges, int count) {
    while (changes != 0) {
        edges[count++] = static_cast<int16_t>(base + __builtin_ctz(changes));
        changes &= changes - 1;
    }
    return count;
}
#endif

// Where the row's runs start and where they end, one past their last pixel,
// in pairs; returns how many. The word of none after the row ends every run.
// An empty row costs one test.
int edgesOf(const SpotFinder::RowBits& bits, int16_t* edges) {
    uint32_t any = 0;
    for (uint32_t word : bits) any |= word;
    if (any == 0) return 0;
    int count = 0;
    uint32_t before = 0;  // the last bit of the word before
    for (int w = 0; w < SpotFinder::kRowWords; ++w) {
        const uint32_t word = bits[w];
        const uint32_t changes = word ^ (word << 1 | before);
        before = word >> 31;
        if (changes != 0) count = addPlaces(changes, 32 * w, edges, count);
    }
    return count;
}

}  // namespace

bool SpotFinder::runs(Kernel kernel) { return kernel <= fastestKernel(); }

SpotFinder::Kernel SpotFinder::fastest() { return fastestKernel(); }

void SpotFinder::classifyRow(const int32_t* row, Colour colour, RowBits& bits, Kernel kernel) {
    if (colour == Colour::kRed) {
        classify<Colour::kRed>(kernel, row, bits);
    } else {
        classify<Colour::kGreen>(kernel, row, bits);
    }
}

void SpotFinder::classifyRow(const int32_t* row, Colour colour, RowBits& bits) {
    classifyRow(row, colour, bits, fastestKernel());
}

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

// Where the runs after the last of a row start and end.
constexpr int16_t kBeyond = 2 * kWidth;

template <Colour kColour, bool kWriteLabels, bool kBoxes>
int SpotFinder::scan(const int32_t* pixels, int* labels) {
    int next = 1;
    runs_[1][0] = {kBeyond, kBeyond, 0};
    for (int y = 0; y < kHeight; ++y) {
        // Locals, so that the stores below are not taken to change them.
        const Run* __restrict above = runs_[(y + 1) & 1].data();
        Run* __restrict here = runs_[y & 1].data();
        classify<kColour>(kernel_, pixels + y * kWidth, bits_);
        const int edgeCount = edgesOf(bits_, edges_.data());
        int* rowLabels = kWriteLabels ? labels + y * kWidth : nullptr;
        if constexpr (kWriteLabels) std::fill(rowLabels, rowLabels + kWidth, 0);
        const int16_t* __restrict edges = edges_.data();
        int j = 0;  // the first run above that may touch this one
        for (int e = 0; e < edgeCount; e += 2) {
            const int first = edges[e];
            const int last = edges[e + 1] - 1;
            while (above[j].last < first - 1) ++j;
            // A run whose first pixel touches a run above takes its label;
            // only a run whose first pixel touches none gets a new one, as a
            // pixel would that touches no earlier marked pixel. Chosen
            // without a branch: on noise either is as likely.
            const bool touches = above[j].first <= first + 1;
            const int label = touches ? above[j].label : next;
            parent_[next] = next;
            next += !touches;
            // From the first touching run again, which needs no wait for
            // the choice above; its own label is passed over.
            for (int k = j; above[k].first <= last + 1; ++k) {
                if (above[k].label != label) unite(label, above[k].label);
            }
            // A new label's gatherings start here: what its slot held is
            // masked off rather than cleared first.
            const int32_t kept = touches ? ~0 : 0;
            const int length = last - first + 1;
            size_[label] = (size_[label] & kept) + length;
            sumX_[label] =
                (sumX_[label] & kept) +
                static_cast<int32_t>(static_cast<uint32_t>((first + last) * length) >> 1);
            sumY_[label] = (sumY_[label] & kept) + y * length;
            if constexpr (kBoxes) {
                Box& b = box_[label];
                b = touches ? Box{std::min(b.left, first), b.top, std::max(b.right, last), y}
                            : Box{first, y, last, y};
            }
            *here++ = {static_cast<int16_t>(first), static_cast<int16_t>(last), label};
            if constexpr (kWriteLabels) std::fill(rowLabels + first, rowLabels + last + 1, label);
        }
        *here = {kBeyond, kBeyond, 0};
    }
    return next;
}

template <bool kBoxes>
int SpotFinder::label(const int32_t* pixels, Colour colour, int* labels) {
    int labelCount;
    if (colour == Colour::kRed) {
        labelCount = labels != nullptr ? scan<Colour::kRed, true, kBoxes>(pixels, labels)
                                       : scan<Colour::kRed, false, kBoxes>(pixels, nullptr);
    } else {
        labelCount = labels != nullptr ? scan<Colour::kGreen, true, kBoxes>(pixels, labels)
                                       : scan<Colour::kGreen, false, kBoxes>(pixels, nullptr);
    }
    // Only roots gather: each other label adds its own pixels to its root.
    for (int label = 1; label < labelCount; ++label) {
        const int r = root(label);
        if (r == label) continue;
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
