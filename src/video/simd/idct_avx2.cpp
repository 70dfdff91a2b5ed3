// Macroblock reconstruction with AVX2: dequantisation, both transform passes and colour packing in
// eight 32-bit lanes. Bit-exact with the reference: _mm256_mullo_epi32 keeps the low 32 bits of
// each product (the wrapping multiply) and _mm256_srai_epi32 shifts arithmetically, so
// srai(mullo(a, k), 16) is M(a, k) in every lane; adds and subtracts wrap as the reference's do.
// DC-only blocks take the exact shortcut of idct_shortcut.cpp. Loads and stores are unaligned.
#include <immintrin.h>

#include "common/bytes.h"
#include "video/idct.h"
#include "video/idct_transform.h"
#include "video/simd/video_kernels_x86.h"

#define QB_TARGET_AVX2 __attribute__((target("avx2")))

namespace qb {
namespace {

using idct_detail::k1p082392Q16;
using idct_detail::k1p847759Q16;
using idct_detail::kColumnPassShift;
using idct_detail::kM2p613126Q16;
using idct_detail::kMultiplierFractionBits;
using idct_detail::kRowPassShift;
using idct_detail::kSqrt2Q16;

QB_TARGET_AVX2 inline __m256i Mul(__m256i a, int32_t k) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(k)), kMultiplierFractionBits);
}

// The one-dimensional transform across the eight vectors x[0..7], lane by lane.
template <int Shift>
QB_TARGET_AVX2 inline void Transform8(__m256i* x) {
    const __m256i t10 = _mm256_add_epi32(x[0], x[4]);
    const __m256i t11 = _mm256_sub_epi32(x[0], x[4]);
    const __m256i t13 = _mm256_add_epi32(x[2], x[6]);
    const __m256i t12 = _mm256_sub_epi32(Mul(_mm256_sub_epi32(x[2], x[6]), kSqrt2Q16), t13);
    const __m256i e0 = _mm256_add_epi32(t10, t13);
    const __m256i e3 = _mm256_sub_epi32(t10, t13);
    const __m256i e1 = _mm256_add_epi32(t11, t12);
    const __m256i e2 = _mm256_sub_epi32(t11, t12);
    const __m256i z13 = _mm256_add_epi32(x[5], x[3]);
    const __m256i z10 = _mm256_sub_epi32(x[5], x[3]);
    const __m256i z11 = _mm256_add_epi32(x[1], x[7]);
    const __m256i z12 = _mm256_sub_epi32(x[1], x[7]);
    const __m256i o7 = _mm256_add_epi32(z11, z13);
    const __m256i o11 = Mul(_mm256_sub_epi32(z11, z13), kSqrt2Q16);
    const __m256i z5 = Mul(_mm256_add_epi32(z10, z12), k1p847759Q16);
    const __m256i o10 = _mm256_sub_epi32(Mul(z12, k1p082392Q16), z5);
    const __m256i o12 = _mm256_add_epi32(Mul(z10, kM2p613126Q16), z5);
    const __m256i o6 = _mm256_sub_epi32(o12, o7);
    const __m256i o5 = _mm256_sub_epi32(o11, o6);
    const __m256i o4 = _mm256_add_epi32(o10, o5);
    x[0] = _mm256_srai_epi32(_mm256_add_epi32(e0, o7), Shift);
    x[7] = _mm256_srai_epi32(_mm256_sub_epi32(e0, o7), Shift);
    x[1] = _mm256_srai_epi32(_mm256_add_epi32(e1, o6), Shift);
    x[6] = _mm256_srai_epi32(_mm256_sub_epi32(e1, o6), Shift);
    x[2] = _mm256_srai_epi32(_mm256_add_epi32(e2, o5), Shift);
    x[5] = _mm256_srai_epi32(_mm256_sub_epi32(e2, o5), Shift);
    x[4] = _mm256_srai_epi32(_mm256_add_epi32(e3, o4), Shift);
    x[3] = _mm256_srai_epi32(_mm256_sub_epi32(e3, o4), Shift);
}

QB_TARGET_AVX2 inline void Transpose8x8(__m256i* r) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Clears input as it reads it.
QB_TARGET_AVX2 void InverseDct8x8_Avx2(int32_t* input, uint8_t acPresent, int32_t* output) {
    if (!acPresent) {
        const __m256i sample = _mm256_set1_epi32(Sar32(WrapMul32(input[0], kDequantTable[0]), kRowPassShift));
        input[0] = 0;
        for (int r = 0; r < 8; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 8 * r), sample);
        return;
    }
    // An opaque zero: the compiler would otherwise merge the clearing stores into a string
    // instruction with a slow start, away from the loads.
    __m256i zero = _mm256_setzero_si256();
    __asm__("" : "+x"(zero));
    __m256i x[8];
    for (int r = 0; r < 8; ++r) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + 8 * r));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(input + 8 * r), zero);
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDequantTable + 8 * r));
        x[r] = _mm256_mullo_epi32(c, q);
    }
    Transform8<kColumnPassShift>(x);  // columns: each lane is one column, the vectors its eight rows
    Transpose8x8(x);
    Transform8<kRowPassShift>(x);  // rows, now one per lane
    Transpose8x8(x);
    for (int r = 0; r < 8; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 8 * r), x[r]);
}

// The chroma terms of one chroma row, each lane serving two luma columns: V, (U + V) >> 1 and 2U.
struct ChromaTerms {
    __m256i red, green, blue;
};

// Eight pixels from eight luma samples and the chroma terms serving them.
QB_TARGET_AVX2 inline __m256i PackEight(__m256i y, const ChromaTerms& c) {
    const __m256i s = _mm256_add_epi32(y, _mm256_set1_epi32(128));
    const __m256i red = _mm256_and_si256(_mm256_add_epi32(s, c.red), _mm256_set1_epi32(0xF8));
    const __m256i green = _mm256_and_si256(_mm256_sub_epi32(s, c.green), _mm256_set1_epi32(0x1FFC));
    const __m256i blue = _mm256_srai_epi32(_mm256_add_epi32(s, c.blue), 3);
    const __m256i pixel =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(red, 8), _mm256_slli_epi32(green, 3)), blue);
    return _mm256_and_si256(pixel, _mm256_set1_epi32(0xFFFF));  // so the unsigned pack below is exact
}

}  // namespace

QB_TARGET_AVX2 void PackMacroblock_Avx2(const int32_t* luma, const int32_t* cb, const int32_t* cr,
                                        uint16_t* destination, size_t stride) {
    const __m256i left = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i right = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    for (int chromaRow = 0; chromaRow < 8; ++chromaRow) {
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + 8 * chromaRow));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + 8 * chromaRow));
        const __m256i green = _mm256_srai_epi32(_mm256_add_epi32(u, v), 1);
        const __m256i blue = _mm256_slli_epi32(u, 1);
        const ChromaTerms a{_mm256_permutevar8x32_epi32(v, left), _mm256_permutevar8x32_epi32(green, left),
                            _mm256_permutevar8x32_epi32(blue, left)};
        const ChromaTerms b{_mm256_permutevar8x32_epi32(v, right), _mm256_permutevar8x32_epi32(green, right),
                            _mm256_permutevar8x32_epi32(blue, right)};
        for (int row = 2 * chromaRow; row < 2 * chromaRow + 2; ++row) {  // the two luma rows it serves
            const int32_t* y = luma + 128 * (row >> 3) + 8 * (row & 7);
            const __m256i l = PackEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), a);
            const __m256i r = PackEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 64)), b);
            const __m256i pixels = _mm256_permute4x64_epi64(_mm256_packus_epi32(l, r), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + static_cast<size_t>(row) * stride), pixels);
        }
    }
}

QB_TARGET_AVX2 void ReconstructNatural_Avx2(int32_t* natural, const uint8_t* acPresent, uint16_t* destination,
                                            size_t stride) {
    int32_t samples[6][64];
    for (int block = 0; block < 6; ++block) InverseDct8x8_Avx2(natural + 64 * block, acPresent[block], samples[block]);
    PackMacroblock_Avx2(samples[0], samples[4], samples[5], destination, stride);
}

}  // namespace qb
