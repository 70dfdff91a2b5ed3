// Macroblock reconstruction with SSE4.1: the AVX2 file's computation in four 32-bit lanes, each 8x8
// block held as two halves of four columns. Bit-exact for the same reasons: _mm_mullo_epi32 is the
// wrapping 32-bit multiply, _mm_srai_epi32 the arithmetic shift, and adds wrap. Unaligned memory.
#include <immintrin.h>

#include "common/bytes.h"
#include "video/idct.h"
#include "video/idct_transform.h"
#include "video/simd/video_kernels_x86.h"

// Turns a macroblock's six coefficient blocks into 16x16 RGB565 pixels. ReconstructNatural_Sse41
// inverse-transforms each block into a stack array, then PackMacroblock_Sse41 combines the luma
// with the two half-resolution chroma blocks. The transform either spreads a lone DC value or
// dequantises and runs a column pass and a row pass with transposes between. The target attribute
// enables SSE4.1 per function, so callers need a processor that has it, which InitVideoKernelsX86
// checks.
#define QB_TARGET_SSE41 __attribute__((target("sse4.1")))

namespace qb {
namespace {

using idct_detail::k1p082392Q16;
using idct_detail::k1p847759Q16;
using idct_detail::kColumnPassShift;
using idct_detail::kM2p613126Q16;
using idct_detail::kMultiplierFractionBits;
using idct_detail::kRowPassShift;
using idct_detail::kSqrt2Q16;

// The product keeps its low 32 bits before the shift, and the shift rounds toward minus infinity:
// a product of -1 gives -1, not 0.
QB_TARGET_SSE41 inline __m128i Mul(__m128i a, int32_t k) {
    return _mm_srai_epi32(_mm_mullo_epi32(a, _mm_set1_epi32(k)), kMultiplierFractionBits);
}

// Transforms eight values in each of the four lanes at once, in place. With only x[0] nonzero, the
// odd terms are 0 and all eight outputs are x[0] >> Shift.
template <int Shift>
QB_TARGET_SSE41 inline void Transform8(__m128i* x) {
    const __m128i t10 = _mm_add_epi32(x[0], x[4]);
    const __m128i t11 = _mm_sub_epi32(x[0], x[4]);
    const __m128i t13 = _mm_add_epi32(x[2], x[6]);
    const __m128i t12 = _mm_sub_epi32(Mul(_mm_sub_epi32(x[2], x[6]), kSqrt2Q16), t13);
    const __m128i e0 = _mm_add_epi32(t10, t13);
    const __m128i e3 = _mm_sub_epi32(t10, t13);
    const __m128i e1 = _mm_add_epi32(t11, t12);
    const __m128i e2 = _mm_sub_epi32(t11, t12);
    const __m128i z13 = _mm_add_epi32(x[5], x[3]);
    const __m128i z10 = _mm_sub_epi32(x[5], x[3]);
    const __m128i z11 = _mm_add_epi32(x[1], x[7]);
    const __m128i z12 = _mm_sub_epi32(x[1], x[7]);
    const __m128i o7 = _mm_add_epi32(z11, z13);
    const __m128i o11 = Mul(_mm_sub_epi32(z11, z13), kSqrt2Q16);
    const __m128i z5 = Mul(_mm_add_epi32(z10, z12), k1p847759Q16);
    const __m128i o10 = _mm_sub_epi32(Mul(z12, k1p082392Q16), z5);
    const __m128i o12 = _mm_add_epi32(Mul(z10, kM2p613126Q16), z5);
    // Each odd term needs the one before it, o7 to o6 to o5 to o4, so this order is fixed.
    const __m128i o6 = _mm_sub_epi32(o12, o7);
    const __m128i o5 = _mm_sub_epi32(o11, o6);
    const __m128i o4 = _mm_add_epi32(o10, o5);
    x[0] = _mm_srai_epi32(_mm_add_epi32(e0, o7), Shift);
    x[7] = _mm_srai_epi32(_mm_sub_epi32(e0, o7), Shift);
    x[1] = _mm_srai_epi32(_mm_add_epi32(e1, o6), Shift);
    x[6] = _mm_srai_epi32(_mm_sub_epi32(e1, o6), Shift);
    x[2] = _mm_srai_epi32(_mm_add_epi32(e2, o5), Shift);
    x[5] = _mm_srai_epi32(_mm_sub_epi32(e2, o5), Shift);
    // This pair is reversed: x[4] takes the sum and x[3] the difference, unlike the three pairs
    // above.
    x[4] = _mm_srai_epi32(_mm_add_epi32(e3, o4), Shift);
    x[3] = _mm_srai_epi32(_mm_sub_epi32(e3, o4), Shift);
}

QB_TARGET_SSE41 inline void Transpose4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    // With a = a0 a1 a2 a3 and so on, t0 is a0 b0 a1 b1 and t1 is c0 d0 c1 d1; their low halves
    // join to a0 b0 c0 d0, the first column.
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// lo[r] holds columns 0..3 of row r, hi[r] columns 4..7; afterwards the same for the transpose.
QB_TARGET_SSE41 inline void Transpose8x8(__m128i* lo, __m128i* hi) {
    Transpose4x4(lo[0], lo[1], lo[2], lo[3]);
    Transpose4x4(hi[0], hi[1], hi[2], hi[3]);
    Transpose4x4(lo[4], lo[5], lo[6], lo[7]);
    Transpose4x4(hi[4], hi[5], hi[6], hi[7]);
    // The four quadrants are now transposed in place; the top right and bottom left must still
    // change places.
    for (int k = 0; k < 4; ++k) {
        const __m128i topRight = hi[k];
        hi[k] = lo[4 + k];
        lo[4 + k] = topRight;
    }
}

// Clears input as it reads it.
QB_TARGET_SSE41 void InverseDct8x8_Sse41(int32_t* input, uint8_t acPresent, int32_t* output) {
    // Only input[0] is read and cleared on this path, so the other 63 coefficients must already be
    // zero for the block to be left clean.
    if (!acPresent) {
        const __m128i sample = _mm_set1_epi32(Sar32(WrapMul32(input[0], kDequantTable[0]), kRowPassShift));
        input[0] = 0;
        for (int i = 0; i < 64; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), sample);
        return;
    }
    // An opaque zero, so the clearing stores stay vector stores beside the loads.
    __m128i zero = _mm_setzero_si128();
    __asm__("" : "+x"(zero));
    __m128i lo[8], hi[8];
    for (int r = 0; r < 8; ++r) {
        int32_t* in = input + 8 * r;
        const int32_t* q = kDequantTable + 8 * r;
        lo[r] = _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
        hi[r] = _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(in), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(in + 4), zero);
    }
    // Each vector holds part of one row, so the lanes are columns and this pass works down them.
    // The transpose turns the lanes into rows for the second pass, and the last one restores row
    // order for the stores.
    Transform8<kColumnPassShift>(lo);
    Transform8<kColumnPassShift>(hi);
    Transpose8x8(lo, hi);
    Transform8<kRowPassShift>(lo);
    Transform8<kRowPassShift>(hi);
    Transpose8x8(lo, hi);
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 8 * r), lo[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 8 * r + 4), hi[r]);
    }
}

QB_TARGET_SSE41 inline __m128i PackFour(__m128i y, __m128i u, __m128i v) {
    const __m128i s = _mm_add_epi32(y, _mm_set1_epi32(128));
    const __m128i red = _mm_and_si128(_mm_add_epi32(s, v), _mm_set1_epi32(0xF8));
    const __m128i green = _mm_sub_epi32(s, _mm_srai_epi32(_mm_add_epi32(u, v), 1));
    const __m128i blue = _mm_srai_epi32(_mm_add_epi32(s, _mm_slli_epi32(u, 1)), 3);
    // Fields are added without clamping, so green bits above its own six carry into red. With y
    // 128 and zero chroma, s is 256: red masks to 0, green adds 0x800 and blue 0x20, giving
    // 0x0820.
    const __m128i pixel = _mm_add_epi32(
        _mm_add_epi32(_mm_slli_epi32(red, 8), _mm_slli_epi32(_mm_and_si128(green, _mm_set1_epi32(0x1FFC)), 3)), blue);
    return _mm_and_si128(pixel, _mm_set1_epi32(0xFFFF));  // so the unsigned pack below is exact
}

}  // namespace

QB_TARGET_SSE41 void PackMacroblock_Sse41(const int32_t* luma, const int32_t* cb, const int32_t* cr,
                                          uint16_t* destination, size_t stride) {
    for (int row = 0; row < 16; ++row) {
        // Luma blocks lie 64 values apart, two to a block row: row 9 starts at 128 + 8 = 136, row
        // 1 of the third block. The stride counts pixels, not bytes.
        const int32_t* y = luma + 128 * (row >> 3) + 8 * (row & 7);
        uint16_t* out = destination + static_cast<size_t>(row) * stride;
        for (int half = 0; half < 2; ++half) {  // luma block on the left, then on the right
            const int32_t* chroma = cb + 8 * (row >> 1) + 4 * half;
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + (chroma - cb)));
            const int32_t* ys = y + 64 * half;
            // Each chroma sample covers two pixels across: 0x50 repeats lanes 0 and 1 as 0 0 1 1,
            // and 0xFA gives 2 2 3 3 for the right four pixels.
            const __m128i a = PackFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys)),
                                       _mm_shuffle_epi32(u, 0x50), _mm_shuffle_epi32(v, 0x50));
            const __m128i b = PackFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + 4)),
                                       _mm_shuffle_epi32(u, 0xFA), _mm_shuffle_epi32(v, 0xFA));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * half), _mm_packus_epi32(a, b));
        }
    }
}

QB_TARGET_SSE41 void ReconstructNatural_Sse41(int32_t* natural, const uint8_t* acPresent, uint16_t* destination,
                                              size_t stride) {
    int32_t samples[6][64];
    for (int block = 0; block < 6; ++block) InverseDct8x8_Sse41(natural + 64 * block, acPresent[block], samples[block]);
    // samples[0] stands for all four luma blocks, which lie one after another in the array.
    PackMacroblock_Sse41(samples[0], samples[4], samples[5], destination, stride);
}

}  // namespace qb
