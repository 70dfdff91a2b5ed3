// Row conversions with AVX2, sixteen pixels per step; the last width % 16 pixels go through the
// reference row functions, so every pixel is converted by the same formula.
#include <immintrin.h>

#include "video/simd/video_kernels_x86.h"
#include "video/video_kernels.h"

#define QB_TARGET_AVX2 __attribute__((target("avx2")))

namespace qb {

QB_TARGET_AVX2 void ConvertRowRgb555_Avx2(uint8_t* destination, const uint8_t* source, uint32_t width) {
    const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFFC0));
    const __m256i blue = _mm256_set1_epi16(0x001F);
    uint32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i));
        const __m256i q = _mm256_or_si256(_mm256_srli_epi16(_mm256_and_si256(p, high), 1), _mm256_and_si256(p, blue));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 2 * i), q);
    }
    if (i < width) ConvertRowRgb555(destination + 2 * i, source + 2 * i, width - i);
}

// See convert_sse2.cpp: the same masks and shifts in eight lanes.
QB_TARGET_AVX2 inline __m256i ToXrgb32(__m256i p) {
    const __m256i r = _mm256_slli_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0xF800)), 8);
    const __m256i g = _mm256_slli_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0x07E0)), 5);
    const __m256i b = _mm256_slli_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0x001F)), 3);
    return _mm256_or_si256(_mm256_or_si256(r, g), b);
}

QB_TARGET_AVX2 void ConvertRowXrgb32_Avx2(uint8_t* destination, const uint8_t* source, uint32_t width) {
    uint32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 4 * i), ToXrgb32(_mm256_cvtepu16_epi32(a)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 4 * i + 32), ToXrgb32(_mm256_cvtepu16_epi32(b)));
    }
    if (i < width) ConvertRowXrgb32(destination + 4 * i, source + 2 * i, width - i);
}

}  // namespace qb
