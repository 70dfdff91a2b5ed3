// Block error kernels of the P-frame encoder: squared differences of an 8x8 block of a picture held
// as three planes of 16-bit channel values (red and blue x 8, green x 4, so a pixel's error is the
// plain sum of three squared differences) against a target block held the same way.
//
// Each kernel has a plain version and, where the compiler targets SSE2, one on eight-pixel rows
// that gives the same sums; the unsuffixed names choose the fastest the build has.
#ifndef QB_ENCODER_PFRAME_ENCODER_KERNELS_H
#define QB_ENCODER_PFRAME_ENCODER_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QB_ENCODER_SSE2 1
#else
#define QB_ENCODER_SSE2 0
#endif

namespace qb {

// The block being coded, row after row.
struct TargetBlock {
    alignas(16) int16_t r[64];
    alignas(16) int16_t g[64];
    alignas(16) int16_t b[64];
};

// A source block: its first pixel in each plane and the planes' row length. Every sample read lies
// in the 8 rows of 8 pixels from there.
struct SourceBlock {
    const int16_t* r;
    const int16_t* g;
    const int16_t* b;
    size_t stride;
};

// The rows that rank displacements first: two of the eight, one in each half.
constexpr int kRankRows[2] = {2, 5};

inline int32_t RankError_Plain(const SourceBlock& s, const TargetBlock& t) {
    int32_t total = 0;
    for (int row : kRankRows) {
        const size_t o = static_cast<size_t>(row) * s.stride;
        for (int c = 0; c < 8; ++c) {
            const int k = row * 8 + c;
            const int32_t dr = s.r[o + c] - t.r[k], dg = s.g[o + c] - t.g[k], db = s.b[o + c] - t.b[k];
            total += dr * dr + dg * dg + db * db;
        }
    }
    return total;
}

// The whole block's error by quarters: top-left, top-right, bottom-left, bottom-right.
inline void QuarterErrors_Plain(const SourceBlock& s, const TargetBlock& t, int32_t* quarter) {
    for (int q = 0; q < 4; ++q) quarter[q] = 0;
    for (int row = 0; row < 8; ++row) {
        const size_t o = static_cast<size_t>(row) * s.stride;
        for (int c = 0; c < 8; ++c) {
            const int k = row * 8 + c;
            const int32_t dr = s.r[o + c] - t.r[k], dg = s.g[o + c] - t.g[k], db = s.b[o + c] - t.b[k];
            quarter[(row >> 2) * 2 + (c >> 2)] += dr * dr + dg * dg + db * db;
        }
    }
}

// Every pixel's error (e[row * 8 + column]); returns their sum.
inline int32_t PixelErrors_Plain(const SourceBlock& s, const TargetBlock& t, int32_t* e) {
    int32_t total = 0;
    for (int row = 0; row < 8; ++row) {
        const size_t o = static_cast<size_t>(row) * s.stride;
        for (int c = 0; c < 8; ++c) {
            const int k = row * 8 + c;
            const int32_t dr = s.r[o + c] - t.r[k], dg = s.g[o + c] - t.g[k], db = s.b[o + c] - t.b[k];
            e[k] = dr * dr + dg * dg + db * db;
            total += e[k];
        }
    }
    return total;
}

#if QB_ENCODER_SSE2
namespace sse2 {
// Squared differences of one row in one plane, adjacent pixels summed: (c0+c1, c2+c3, c4+c5, c6+c7).
inline __m128i RowSquares(const int16_t* source, const int16_t* target) {
    const __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)),
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(target)));
    return _mm_madd_epi16(d, d);
}
inline __m128i RowPairs(const SourceBlock& s, const TargetBlock& t, int row) {
    const size_t o = static_cast<size_t>(row) * s.stride;
    const int k = row * 8;
    return _mm_add_epi32(_mm_add_epi32(RowSquares(s.r + o, t.r + k), RowSquares(s.g + o, t.g + k)),
                         RowSquares(s.b + o, t.b + k));
}
inline int32_t SumLanes(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}
}  // namespace sse2

inline int32_t RankError_Sse2(const SourceBlock& s, const TargetBlock& t) {
    return sse2::SumLanes(_mm_add_epi32(sse2::RowPairs(s, t, kRankRows[0]), sse2::RowPairs(s, t, kRankRows[1])));
}

inline void QuarterErrors_Sse2(const SourceBlock& s, const TargetBlock& t, int32_t* quarter) {
    __m128i top = sse2::RowPairs(s, t, 0), bottom = sse2::RowPairs(s, t, 4);
    for (int row = 1; row < 4; ++row) {
        top = _mm_add_epi32(top, sse2::RowPairs(s, t, row));
        bottom = _mm_add_epi32(bottom, sse2::RowPairs(s, t, row + 4));
    }
    // (t0+t1, t2+t3, b0+b1, b2+b3) from (t0, t1, t2, t3) and (b0, b1, b2, b3).
    const __m128i even =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(top), _mm_castsi128_ps(bottom), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(top), _mm_castsi128_ps(bottom), _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(quarter), _mm_add_epi32(even, odd));
}

inline int32_t PixelErrors_Sse2(const SourceBlock& s, const TargetBlock& t, int32_t* e) {
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    for (int row = 0; row < 8; ++row) {
        const size_t o = static_cast<size_t>(row) * s.stride;
        const int k = row * 8;
        const __m128i dr = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.r + o)),
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(t.r + k)));
        const __m128i dg = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.g + o)),
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(t.g + k)));
        const __m128i db = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.b + o)),
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(t.b + k)));
        const __m128i rgLow = _mm_unpacklo_epi16(dr, dg), rgHigh = _mm_unpackhi_epi16(dr, dg);
        const __m128i bLow = _mm_unpacklo_epi16(db, zero), bHigh = _mm_unpackhi_epi16(db, zero);
        const __m128i low = _mm_add_epi32(_mm_madd_epi16(rgLow, rgLow), _mm_madd_epi16(bLow, bLow));
        const __m128i high = _mm_add_epi32(_mm_madd_epi16(rgHigh, rgHigh), _mm_madd_epi16(bHigh, bHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(e + k), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(e + k + 4), high);
        total = _mm_add_epi32(total, _mm_add_epi32(low, high));
    }
    return sse2::SumLanes(total);
}

inline int32_t RankError(const SourceBlock& s, const TargetBlock& t) { return RankError_Sse2(s, t); }
inline void QuarterErrors(const SourceBlock& s, const TargetBlock& t, int32_t* q) { QuarterErrors_Sse2(s, t, q); }
inline int32_t PixelErrors(const SourceBlock& s, const TargetBlock& t, int32_t* e) { return PixelErrors_Sse2(s, t, e); }
#else
inline int32_t RankError(const SourceBlock& s, const TargetBlock& t) { return RankError_Plain(s, t); }
inline void QuarterErrors(const SourceBlock& s, const TargetBlock& t, int32_t* q) { QuarterErrors_Plain(s, t, q); }
inline int32_t PixelErrors(const SourceBlock& s, const TargetBlock& t, int32_t* e) {
    return PixelErrors_Plain(s, t, e);
}
#endif

}  // namespace qb

#endif  // QB_ENCODER_PFRAME_ENCODER_KERNELS_H
