// Each loop is written once over a "lanes" type that names a group's vector
// types and the few operations the compiler's generic vectors express
// poorly; each lanes type's loops are compiled for its instructions. The
// arithmetic that decides a byte stays in generic vector code, lane by lane
// what the scalar expressions were: no fused multiply-adds (the file is
// compiled without contraction), no reordering.
#include "render_rows.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vuworld::rows {
namespace {

#define VUWORLD_INLINE inline __attribute__((always_inline))

constexpr auto kAmbientF = static_cast<float>(kAmbient);

#if defined(__x86_64__)
#define VUWORLD_AVX2 __attribute__((target("avx2")))

// Every x86-64 processor: groups of 4.
struct Sse2 {
    static constexpr int kLanes = 4;
    typedef float Floats __attribute__((vector_size(16)));
    typedef int32_t Ints __attribute__((vector_size(16)));
    // Half a group each, as wide as a register.
    typedef double Doubles __attribute__((vector_size(16)));
    typedef decltype(Doubles{} < Doubles{}) Longs;  // what comparing doubles gives

    static VUWORLD_INLINE unsigned bits(Ints mask) {
        return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(mask)));
    }
    static VUWORLD_INLINE unsigned bits(Longs mask) {
        return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(mask)));
    }
    // a < b ? a : b, in one instruction.
    static VUWORLD_INLINE Floats min(Floats a, Floats b) {
        return reinterpret_cast<Floats>(
            _mm_min_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
    }
    static VUWORLD_INLINE Doubles sqrt(Doubles v) {
        return reinterpret_cast<Doubles>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
    }
    // static_cast<float> of each lane of two halves.
    static VUWORLD_INLINE Floats narrow(Doubles low, Doubles high) {
        return reinterpret_cast<Floats>(
            _mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<__m128d>(low)),
                          _mm_cvtpd_ps(reinterpret_cast<__m128d>(high))));
    }
    // A colour over the lanes of a group's bytes: b g r b, g r b g, r b g r.
    struct Colour {
        Floats part[3];
    };
    static VUWORLD_INLINE Colour colour(Shade c) {
        return {
            {Floats{c.b, c.g, c.r, c.b}, Floats{c.g, c.r, c.b, c.g}, Floats{c.r, c.b, c.g, c.r}}};
    }
    // The group's twelve bytes, the rest of the register unused.
    typedef __m128i Pixels;
    // toByte(channel * light) in each lane (nothing saturates: each value is
    // a byte already).
    static VUWORLD_INLINE Pixels pixels(const Colour& colour, Floats light) {
        const Floats lights[3] = {__builtin_shufflevector(light, light, 0, 0, 0, 1),
                                  __builtin_shufflevector(light, light, 1, 1, 2, 2),
                                  __builtin_shufflevector(light, light, 2, 3, 3, 3)};
        __m128i bytes[3];
        for (int i = 0; i < 3; ++i) {
            bytes[i] = reinterpret_cast<__m128i>(
                __builtin_convertvector(colour.part[i] * lights[i] + 0.5f, Ints));
        }
        return _mm_packus_epi16(_mm_packs_epi32(bytes[0], bytes[1]),
                                _mm_packs_epi32(bytes[2], bytes[2]));
    }
    static VUWORLD_INLINE void write(unsigned char* out, Pixels pixels) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pixels);
        const auto last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(pixels, 8)));
        std::memcpy(out + 8, &last, sizeof last);
    }
};

// Processors with AVX2: groups of 8. Its functions are compiled for AVX2
// only where they are inlined, into the loops marked for it.
struct Avx2 {
    static constexpr int kLanes = 8;
    typedef float Floats __attribute__((vector_size(32)));
    typedef int32_t Ints __attribute__((vector_size(32)));
    typedef double Doubles __attribute__((vector_size(32)));
    typedef decltype(Doubles{} < Doubles{}) Longs;

    static VUWORLD_INLINE VUWORLD_AVX2 unsigned bits(Ints mask) {
        return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(mask)));
    }
    static VUWORLD_INLINE VUWORLD_AVX2 unsigned bits(Longs mask) {
        return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(mask)));
    }
    static VUWORLD_INLINE VUWORLD_AVX2 Floats min(Floats a, Floats b) {
        return reinterpret_cast<Floats>(
            _mm256_min_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b)));
    }
    static VUWORLD_INLINE VUWORLD_AVX2 Doubles sqrt(Doubles v) {
        return reinterpret_cast<Doubles>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
    }
    static VUWORLD_INLINE VUWORLD_AVX2 Floats narrow(Doubles low, Doubles high) {
        const __m128 l = _mm256_cvtpd_ps(reinterpret_cast<__m256d>(low));
        const __m128 h = _mm256_cvtpd_ps(reinterpret_cast<__m256d>(high));
        return reinterpret_cast<Floats>(_mm256_insertf128_ps(_mm256_castps128_ps256(l), h, 1));
    }
    // Each channel over the group's lanes.
    struct Colour {
        Floats b, g, r;
    };
    static VUWORLD_INLINE VUWORLD_AVX2 Colour colour(Shade c) {
        return {Floats{} + c.b, Floats{} + c.g, Floats{} + c.r};
    }
    // The group's 24 bytes, the rest of the register unused.
    typedef __m256i Pixels;
    // Channel by channel, then interleaved.
    static VUWORLD_INLINE VUWORLD_AVX2 Pixels pixels(const Colour& colour, Floats light) {
        const auto b =
            reinterpret_cast<__m256i>(__builtin_convertvector(colour.b * light + 0.5f, Ints));
        const auto g =
            reinterpret_cast<__m256i>(__builtin_convertvector(colour.g * light + 0.5f, Ints));
        const auto r =
            reinterpret_cast<__m256i>(__builtin_convertvector(colour.r * light + 0.5f, Ints));
        // Per half: b0-3 g0-3 r0-3 r0-3, then b g r of each pixel, then the
        // halves' twelve bytes together.
        const __m256i packed =
            _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, r));
        const __m256i order =
            _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 13, 14, 15, 0, 4, 8, 1, 5, 9,
                             2, 6, 10, 3, 7, 11, 12, 13, 14, 15);
        return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, order),
                                           _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    }
    static VUWORLD_INLINE VUWORLD_AVX2 void write(unsigned char* out, Pixels pixels) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(pixels));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(pixels, 1));
    }
};
#else
// Elsewhere: groups of 4 in generic vectors, which a target without vector
// registers computes lane by lane.
struct Generic {
    static constexpr int kLanes = 4;
    typedef float Floats __attribute__((vector_size(16)));
    typedef int32_t Ints __attribute__((vector_size(16)));
    typedef double Doubles __attribute__((vector_size(16)));
    typedef decltype(Doubles{} < Doubles{}) Longs;  // what comparing doubles gives
    typedef float Pair __attribute__((vector_size(8)));

    static VUWORLD_INLINE unsigned bits(Ints m) {
        return (m[0] & 1u) | (m[1] & 2u) | (m[2] & 4u) | (m[3] & 8u);
    }
    static VUWORLD_INLINE unsigned bits(Longs m) {
        return static_cast<unsigned>((m[0] & 1) | (m[1] & 2));
    }
    static VUWORLD_INLINE Floats min(Floats a, Floats b) { return a < b ? a : b; }
    static VUWORLD_INLINE Doubles sqrt(Doubles v) {
        return Doubles{std::sqrt(v[0]), std::sqrt(v[1])};
    }
    static VUWORLD_INLINE Floats narrow(Doubles low, Doubles high) {
        return __builtin_shufflevector(__builtin_convertvector(low, Pair),
                                       __builtin_convertvector(high, Pair), 0, 1, 2, 3);
    }
    struct Colour {
        Floats b, g, r;
    };
    static VUWORLD_INLINE Colour colour(Shade c) {
        return {Floats{} + c.b, Floats{} + c.g, Floats{} + c.r};
    }
    struct Pixels {
        unsigned char bytes[12];
    };
    static VUWORLD_INLINE Pixels pixels(const Colour& colour, Floats light) {
        const Ints b = __builtin_convertvector(colour.b * light + 0.5f, Ints);
        const Ints g = __builtin_convertvector(colour.g * light + 0.5f, Ints);
        const Ints r = __builtin_convertvector(colour.r * light + 0.5f, Ints);
        Pixels p;
        for (int i = 0; i < kLanes; ++i) {
            p.bytes[3 * i] = static_cast<unsigned char>(b[i]);
            p.bytes[3 * i + 1] = static_cast<unsigned char>(g[i]);
            p.bytes[3 * i + 2] = static_cast<unsigned char>(r[i]);
        }
        return p;
    }
    static VUWORLD_INLINE void write(unsigned char* out, const Pixels& p) {
        std::memcpy(out, p.bytes, sizeof p.bytes);
    }
};
#endif

#if defined(__x86_64__)
using Narrow = Sse2;
#else
using Narrow = Generic;
#endif

#define VUWORLD_TARGET
namespace narrow {
using V = Narrow;
#include "render_rows_loops.inc"
}  // namespace narrow
#undef VUWORLD_TARGET

#if defined(__x86_64__)
#define VUWORLD_TARGET VUWORLD_AVX2
namespace avx2 {
using V = Avx2;
#include "render_rows_loops.inc"
}  // namespace avx2
#undef VUWORLD_TARGET
#endif

}  // namespace

const Loops& widest() {
#if defined(__x86_64__)
    static const bool hasAvx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (hasAvx2) return avx2::kLoops;
#endif
    return narrow::kLoops;
}

const Loops& four() { return narrow::kLoops; }

}  // namespace vuworld::rows
