// Inner kernels of the I-frame encoder that have a plain version and, where the build has SSE2 and
// vector code is wanted (QB_SIMD), a vector one that gives exactly the same result; the unsuffixed
// names (in iframe_encoder.cpp) choose the fastest the build has.
#ifndef QB_ENCODER_IFRAME_ENCODER_KERNELS_H
#define QB_ENCODER_IFRAME_ENCODER_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__SSE2__) && QB_SIMD
#include <emmintrin.h>
#define QB_IFRAME_SSE2 1
#else
#define QB_IFRAME_SSE2 0
#endif

namespace qb {

// Forward transform of one block (ForwardDct8x8 in iframe_encoder.h). The SSE2 version runs the
// plain one's products and sums, in its order, on two rows or columns at once: the same doubles.
void ForwardDct8x8Plain(const double* samples, double* levels);
#if QB_IFRAME_SSE2
void ForwardDct8x8Sse2(const double* samples, double* levels);
#endif

// Squared error over the 8-bit channels (each RGB565 field widened by repeating its high bits) of
// a 16x16 macroblock of packed pixels (rows 16 apart) against its source (rows stride apart).
inline int64_t MacroblockErrorPlain(const uint16_t* source, size_t stride, const uint16_t* decoded) {
    int64_t total = 0;
    for (int r = 0; r < 16; ++r) {
        const uint16_t* row = source + static_cast<size_t>(r) * stride;
        for (int c = 0; c < 16; ++c) {
            const uint32_t a = row[c], b = decoded[16 * r + c];
            const int32_t dr =
                static_cast<int32_t>((a >> 11) << 3 | (a >> 13)) - static_cast<int32_t>((b >> 11) << 3 | (b >> 13));
            const int32_t dg = static_cast<int32_t>(((a >> 5) & 63) << 2 | ((a >> 9) & 3)) -
                               static_cast<int32_t>(((b >> 5) & 63) << 2 | ((b >> 9) & 3));
            const int32_t db = static_cast<int32_t>((a & 31) << 3 | ((a >> 2) & 7)) -
                               static_cast<int32_t>((b & 31) << 3 | ((b >> 2) & 7));
            total += dr * dr + dg * dg + db * db;
        }
    }
    return total;
}

#if QB_IFRAME_SSE2
namespace iframe_detail {
// The widened red, green and blue of eight packed pixels, one 16-bit lane each.
inline void Widen(__m128i p, __m128i& r, __m128i& g, __m128i& b) {
    r = _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(p, 11), 3), _mm_srli_epi16(p, 13));
    g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 3), _mm_set1_epi16(0xFC)),
                     _mm_and_si128(_mm_srli_epi16(p, 9), _mm_set1_epi16(3)));
    b = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(p, _mm_set1_epi16(31)), 3),
                     _mm_and_si128(_mm_srli_epi16(p, 2), _mm_set1_epi16(7)));
}
}  // namespace iframe_detail

// Eight pixels at a time: each difference fits 16 bits and the 32-bit sums stay below 2^26.
inline int64_t MacroblockErrorSse2(const uint16_t* source, size_t stride, const uint16_t* decoded) {
    __m128i total = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r)
        for (int half = 0; half < 2; ++half) {
            const __m128i a =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + static_cast<size_t>(r) * stride + 8 * half));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(decoded + 16 * r + 8 * half));
            __m128i ar, ag, ab, br, bg, bb;
            iframe_detail::Widen(a, ar, ag, ab);
            iframe_detail::Widen(b, br, bg, bb);
            const __m128i dr = _mm_sub_epi16(ar, br), dg = _mm_sub_epi16(ag, bg), db = _mm_sub_epi16(ab, bb);
            total = _mm_add_epi32(total, _mm_madd_epi16(dr, dr));
            total = _mm_add_epi32(total, _mm_madd_epi16(dg, dg));
            total = _mm_add_epi32(total, _mm_madd_epi16(db, db));
        }
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
    return _mm_cvtsi128_si32(total);
}
#endif

inline int64_t MacroblockErrorFast(const uint16_t* source, size_t stride, const uint16_t* decoded) {
#if QB_IFRAME_SSE2
    return MacroblockErrorSse2(source, stride, decoded);
#else
    return MacroblockErrorPlain(source, stride, decoded);
#endif
}

}  // namespace qb

#endif  // QB_ENCODER_IFRAME_ENCODER_KERNELS_H
