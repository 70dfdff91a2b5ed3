// Macroblock reconstruction with NEON: the SSE4.1 file's computation in four 32-bit lanes, each 8x8
// block held as two halves of four columns. Bit-exact with the reference: vmulq_s32 keeps the low
// 32 bits of each product (the wrapping multiply), vshrq_n_s32 shifts arithmetically, adds and
// subtracts wrap; colours are packed in 16-bit lanes, which keep exactly the low 16 bits of the
// reference's 32-bit pixel sums (PackEight). DC-only blocks take the exact shortcut of
// idct_shortcut.cpp. Unaligned memory.
#include <arm_neon.h>

#include "common/bytes.h"
#include "video/idct.h"
#include "video/simd/video_kernels_arm.h"

namespace qb {
namespace {

inline int32x4_t Mul(int32x4_t a, int32_t k) { return vshrq_n_s32(vmulq_n_s32(a, k), 16); }

template <int Shift>
inline int32x4_t Descale(int32x4_t a) {
    if constexpr (Shift == 0) {
        return a;
    } else {
        return vshrq_n_s32(a, Shift);
    }
}

// The one-dimensional transform across the eight vectors x[0..7], lane by lane.
template <int Shift>
inline void Transform8(int32x4_t* x) {
    const int32x4_t t10 = vaddq_s32(x[0], x[4]);
    const int32x4_t t11 = vsubq_s32(x[0], x[4]);
    const int32x4_t t13 = vaddq_s32(x[2], x[6]);
    const int32x4_t t12 = vsubq_s32(Mul(vsubq_s32(x[2], x[6]), 92682), t13);
    const int32x4_t e0 = vaddq_s32(t10, t13);
    const int32x4_t e3 = vsubq_s32(t10, t13);
    const int32x4_t e1 = vaddq_s32(t11, t12);
    const int32x4_t e2 = vsubq_s32(t11, t12);
    const int32x4_t z13 = vaddq_s32(x[5], x[3]);
    const int32x4_t z10 = vsubq_s32(x[5], x[3]);
    const int32x4_t z11 = vaddq_s32(x[1], x[7]);
    const int32x4_t z12 = vsubq_s32(x[1], x[7]);
    const int32x4_t o7 = vaddq_s32(z11, z13);
    const int32x4_t o11 = Mul(vsubq_s32(z11, z13), 92682);
    const int32x4_t z5 = Mul(vaddq_s32(z10, z12), 121095);
    const int32x4_t o10 = vsubq_s32(Mul(z12, 70936), z5);
    const int32x4_t o12 = vaddq_s32(Mul(z10, -171254), z5);
    const int32x4_t o6 = vsubq_s32(o12, o7);
    const int32x4_t o5 = vsubq_s32(o11, o6);
    const int32x4_t o4 = vaddq_s32(o10, o5);
    x[0] = Descale<Shift>(vaddq_s32(e0, o7));
    x[7] = Descale<Shift>(vsubq_s32(e0, o7));
    x[1] = Descale<Shift>(vaddq_s32(e1, o6));
    x[6] = Descale<Shift>(vsubq_s32(e1, o6));
    x[2] = Descale<Shift>(vaddq_s32(e2, o5));
    x[5] = Descale<Shift>(vsubq_s32(e2, o5));
    x[4] = Descale<Shift>(vaddq_s32(e3, o4));
    x[3] = Descale<Shift>(vsubq_s32(e3, o4));
}

inline void Transpose4x4(int32x4_t& a, int32x4_t& b, int32x4_t& c, int32x4_t& d) {
    const int64x2_t t0 = vreinterpretq_s64_s32(vtrn1q_s32(a, b));  // a0 b0 a2 b2
    const int64x2_t t1 = vreinterpretq_s64_s32(vtrn2q_s32(a, b));  // a1 b1 a3 b3
    const int64x2_t t2 = vreinterpretq_s64_s32(vtrn1q_s32(c, d));  // c0 d0 c2 d2
    const int64x2_t t3 = vreinterpretq_s64_s32(vtrn2q_s32(c, d));  // c1 d1 c3 d3
    a = vreinterpretq_s32_s64(vtrn1q_s64(t0, t2));
    b = vreinterpretq_s32_s64(vtrn1q_s64(t1, t3));
    c = vreinterpretq_s32_s64(vtrn2q_s64(t0, t2));
    d = vreinterpretq_s32_s64(vtrn2q_s64(t1, t3));
}

// lo[r] holds columns 0..3 of row r, hi[r] columns 4..7; afterwards the same for the transpose.
inline void Transpose8x8(int32x4_t* lo, int32x4_t* hi) {
    Transpose4x4(lo[0], lo[1], lo[2], lo[3]);
    Transpose4x4(hi[0], hi[1], hi[2], hi[3]);
    Transpose4x4(lo[4], lo[5], lo[6], lo[7]);
    Transpose4x4(hi[4], hi[5], hi[6], hi[7]);
    for (int k = 0; k < 4; ++k) {
        const int32x4_t topRight = hi[k];
        hi[k] = lo[4 + k];
        lo[4 + k] = topRight;
    }
}

// Clears input as it reads it.
void InverseDct8x8_Neon(int32_t* input, uint8_t acPresent, int32_t* output) {
    if (!acPresent) {
        const int32x4_t sample = vdupq_n_s32(Sar32(WrapMul32(input[0], kDequantTable[0]), 6));
        input[0] = 0;
        for (int i = 0; i < 64; i += 4) vst1q_s32(output + i, sample);
        return;
    }
    const int32x4_t zero = vdupq_n_s32(0);
    int32x4_t lo[8], hi[8];
    for (int r = 0; r < 8; ++r) {
        int32_t* in = input + 8 * r;
        const int32_t* q = kDequantTable + 8 * r;
        lo[r] = vmulq_s32(vld1q_s32(in), vld1q_s32(q));
        hi[r] = vmulq_s32(vld1q_s32(in + 4), vld1q_s32(q + 4));
        vst1q_s32(in, zero);
        vst1q_s32(in + 4, zero);
    }
    Transform8<0>(lo);  // columns: each lane is one column, the vectors its eight rows
    Transform8<0>(hi);
    Transpose8x8(lo, hi);
    Transform8<6>(lo);  // rows, now one per lane
    Transform8<6>(hi);
    Transpose8x8(lo, hi);
    for (int r = 0; r < 8; ++r) {
        vst1q_s32(output + 8 * r, lo[r]);
        vst1q_s32(output + 8 * r + 4, hi[r]);
    }
}

// The chroma terms serving eight luma columns (four chroma samples, each twice over): V and
// (U + V) >> 1 in 16-bit lanes, and 128 + 2U in 32-bit lanes for the blue sum.
struct ChromaTerms {
    int16x8_t red, green;
    int32x4_t blueLow, blueHigh;
};

inline int16x8_t Doubled16(int32x4_t a) { return vmovn_high_s32(vmovn_s32(vzip1q_s32(a, a)), vzip2q_s32(a, a)); }

inline ChromaTerms TermsOf(const int32_t* cb, const int32_t* cr) {
    const int32x4_t u = vld1q_s32(cb);
    const int32x4_t v = vld1q_s32(cr);
    const int32x4_t blue = vaddq_s32(vshlq_n_s32(u, 1), vdupq_n_s32(128));
    return {Doubled16(v), Doubled16(vshrq_n_s32(vaddq_s32(u, v), 1)), vzip1q_s32(blue, blue), vzip2q_s32(blue, blue)};
}

// Eight pixels from eight luma samples. A pixel is 16 bits, so only the low 16 bits of each term
// count, and 16-bit lanes give them for red and green: red keeps the low 8 bits of s + V, green the
// low 13 of s - ((U + V) >> 1). Blue is (s + 2U) >> 3, whose low 16 bits need bits 3..18 of the sum:
// the sum is formed in 32-bit lanes and vshrn shifts and narrows it in one step.
inline uint16x8_t PackEight(const int32_t* y, const ChromaTerms& c) {
    const int32x4_t low = vld1q_s32(y), high = vld1q_s32(y + 4);
    const int16x8_t blue = vshrn_high_n_s32(vshrn_n_s32(vaddq_s32(low, c.blueLow), 3), vaddq_s32(high, c.blueHigh), 3);
    const int16x8_t s = vaddq_s16(vmovn_high_s32(vmovn_s32(low), high), vdupq_n_s16(128));
    const int16x8_t red = vandq_s16(vaddq_s16(s, c.red), vdupq_n_s16(0xF8));
    const int16x8_t green = vandq_s16(vsubq_s16(s, c.green), vdupq_n_s16(0x1FFC));
    return vreinterpretq_u16_s16(vmlaq_n_s16(vmlaq_n_s16(blue, green, 8), red, 256));
}

}  // namespace

void PackMacroblock_Neon(const int32_t* luma, const int32_t* cb, const int32_t* cr, uint16_t* destination,
                         size_t stride) {
    for (int chromaRow = 0; chromaRow < 8; ++chromaRow) {
        const ChromaTerms left = TermsOf(cb + 8 * chromaRow, cr + 8 * chromaRow);
        const ChromaTerms right = TermsOf(cb + 8 * chromaRow + 4, cr + 8 * chromaRow + 4);
        for (int row = 2 * chromaRow; row < 2 * chromaRow + 2; ++row) {  // the two luma rows it serves
            const int32_t* y = luma + 128 * (row >> 3) + 8 * (row & 7);
            uint16_t* out = destination + static_cast<size_t>(row) * stride;
            vst1q_u16(out, PackEight(y, left));            // left luma block
            vst1q_u16(out + 8, PackEight(y + 64, right));  // right luma block
        }
    }
}

void ReconstructNatural_Neon(int32_t* natural, const uint8_t* acPresent, uint16_t* destination, size_t stride) {
    int32_t samples[6][64];
    for (int block = 0; block < 6; ++block) InverseDct8x8_Neon(natural + 64 * block, acPresent[block], samples[block]);
    PackMacroblock_Neon(samples[0], samples[4], samples[5], destination, stride);
}

}  // namespace qb
