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

// The rectangles of sides 1, 2, 4 and 8 inside an 8x8 block, by size class (4 x log2 h + log2 w),
// each class row after row: base[class] is the index of its first rectangle.
constexpr int kRects = 225;
struct RectIndex {
    int base[16];
    constexpr RectIndex() : base() {
        int next = 0;
        for (int c = 0; c < 16; ++c) {
            base[c] = next;
            next += (8 >> (c & 3)) * (8 >> (c >> 2));
        }
    }
    constexpr int At(int x, int y, int lw, int lh) const {
        return base[lh * 4 + lw] + (y >> lh) * (8 >> lw) + (x >> lw);
    }
};
inline constexpr RectIndex kRectIndex{};

// Sums pixel errors (e[r * 8 + c]) into the errors of every rectangle: rows of 2, 4 and 8 pixels
// from the pixels, then each taller rectangle from the two above each other that make it.
inline void SumRectangles_Plain(const int32_t* e, int32_t* sums) {
    for (int k = 0; k < 64; ++k) sums[k] = e[k];
    for (int lw = 1; lw <= 3; ++lw) {
        const int32_t* from = sums + kRectIndex.base[lw - 1];
        int32_t* to = sums + kRectIndex.base[lw];
        for (int k = 0; k < (64 >> lw); ++k) to[k] = from[2 * k] + from[2 * k + 1];
    }
    for (int lh = 1; lh <= 3; ++lh) {
        for (int lw = 0; lw <= 3; ++lw) {
            const int32_t* from = sums + kRectIndex.base[(lh - 1) * 4 + lw];
            int32_t* to = sums + kRectIndex.base[lh * 4 + lw];
            const int w = 8 >> lw;
            for (int j = 0; j < (8 >> lh); ++j)
                for (int i = 0; i < w; ++i) to[j * w + i] = from[2 * j * w + i] + from[(2 * j + 1) * w + i];
        }
    }
}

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

// Sums of adjacent pairs: to[k] = from[2k] + from[2k + 1] for k < n.
inline void PairSums(const int32_t* from, int32_t* to, int n) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * k)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * k + 4)));
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_add_epi32(even, odd));
    }
    for (; k < n; ++k) to[k] = from[2 * k] + from[2 * k + 1];
}
inline __m128i Load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace sse2

// The same sums as SumRectangles_Plain, four at a time.
inline void SumRectangles_Sse2(const int32_t* e, int32_t* sums) {
    for (int k = 0; k < 64; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k), sse2::Load4(e + k));
    for (int lw = 1; lw <= 3; ++lw)
        sse2::PairSums(sums + kRectIndex.base[lw - 1], sums + kRectIndex.base[lw], 64 >> lw);
    for (int lh = 1; lh <= 3; ++lh) {
        const int rows = 8 >> lh;
        // Rows of 8 and 4: each output row is the sum of two whole rows above.
        for (int lw = 0; lw <= 1; ++lw) {
            const int w = 8 >> lw;
            const int32_t* from = sums + kRectIndex.base[(lh - 1) * 4 + lw];
            int32_t* to = sums + kRectIndex.base[lh * 4 + lw];
            for (int j = 0; j < rows; ++j)
                for (int i = 0; i < w; i += 4)
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i*>(to + j * w + i),
                        _mm_add_epi32(sse2::Load4(from + 2 * j * w + i), sse2::Load4(from + (2 * j + 1) * w + i)));
        }
        // Rows of 2: (a0 + a2, a1 + a3) from the four values of two rows.
        {
            const int32_t* from = sums + kRectIndex.base[(lh - 1) * 4 + 2];
            int32_t* to = sums + kRectIndex.base[lh * 4 + 2];
            int k = 0;
            for (; k + 4 <= 2 * rows; k += 4) {
                const __m128 a = _mm_castsi128_ps(sse2::Load4(from + 2 * k));
                const __m128 b = _mm_castsi128_ps(sse2::Load4(from + 2 * k + 4));
                const __m128i top = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)));
                const __m128i bottom = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_add_epi32(top, bottom));
            }
            for (; k < 2 * rows; k += 2) {
                to[k] = from[2 * k] + from[2 * k + 2];
                to[k + 1] = from[2 * k + 1] + from[2 * k + 3];
            }
        }
        // Rows of 1: adjacent pairs.
        sse2::PairSums(sums + kRectIndex.base[(lh - 1) * 4 + 3], sums + kRectIndex.base[lh * 4 + 3], rows);
    }
}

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
inline void SumRectangles(const int32_t* e, int32_t* sums) { SumRectangles_Sse2(e, sums); }
#else
inline void SumRectangles(const int32_t* e, int32_t* sums) { SumRectangles_Plain(e, sums); }
inline int32_t RankError(const SourceBlock& s, const TargetBlock& t) { return RankError_Plain(s, t); }
inline void QuarterErrors(const SourceBlock& s, const TargetBlock& t, int32_t* q) { QuarterErrors_Plain(s, t, q); }
inline int32_t PixelErrors(const SourceBlock& s, const TargetBlock& t, int32_t* e) {
    return PixelErrors_Plain(s, t, e);
}
#endif

}  // namespace qb

#endif  // QB_ENCODER_PFRAME_ENCODER_KERNELS_H
