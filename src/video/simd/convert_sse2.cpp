// Row conversions with SSE2, eight pixels per step; the last width % 8 pixels go through the
// reference row functions, so every pixel is converted by the same formula.
#include <immintrin.h>

#include "video/simd/video_kernels_x86.h"
#include "video/video_kernels.h"

#define QB_TARGET_SSE2 __attribute__((target("sse2")))

namespace qb {

// ((p & 0xFFC0) >> 1) | (p & 0x001F) in each 16-bit lane.
QB_TARGET_SSE2 void ConvertRowRgb555_Sse2(uint8_t* destination, const uint8_t* source, uint32_t width) {
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFFC0));
    const __m128i blue = _mm_set1_epi16(0x001F);
    uint32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        const __m128i q = _mm_or_si128(_mm_srli_epi16(_mm_and_si128(p, high), 1), _mm_and_si128(p, blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i), q);
    }
    if (i < width) ConvertRowRgb555(destination + 2 * i, source + 2 * i, width - i);
}

// (p & 0xF800) << 8 | (p & 0x07E0) << 5 | (p & 0x001F) << 3 in each 32-bit lane: the same bytes as
// (p >> 11) << 19, ((p >> 5) & 63) << 10 and (p & 31) << 3.
QB_TARGET_SSE2 inline __m128i ToXrgb32(__m128i p) {
    const __m128i r = _mm_slli_epi32(_mm_and_si128(p, _mm_set1_epi32(0xF800)), 8);
    const __m128i g = _mm_slli_epi32(_mm_and_si128(p, _mm_set1_epi32(0x07E0)), 5);
    const __m128i b = _mm_slli_epi32(_mm_and_si128(p, _mm_set1_epi32(0x001F)), 3);
    return _mm_or_si128(_mm_or_si128(r, g), b);
}

QB_TARGET_SSE2 void ConvertRowXrgb32_Sse2(uint8_t* destination, const uint8_t* source, uint32_t width) {
    const __m128i zero = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i), ToXrgb32(_mm_unpacklo_epi16(p, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i + 16), ToXrgb32(_mm_unpackhi_epi16(p, zero)));
    }
    if (i < width) ConvertRowXrgb32(destination + 4 * i, source + 2 * i, width - i);
}

}  // namespace qb
