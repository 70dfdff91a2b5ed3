// Macroblock reconstruction, reference path: plain C++ that defines the exact result.
// Integer only and bit-exact; every sum and product wraps at 32 bits (through the wrapping
// functions of common/bytes.h, so that out-of-range input is defined behaviour), and nothing is clamped.
#include "video/idct.h"

#include "common/bytes.h"

namespace qb {
namespace {

// Multipliers with 16 fraction bits.
constexpr int32_t kSqrt2Q16 = 92682;        // sqrt(2) * 65536
constexpr int32_t k1p847759Q16 = 121095;    // 2 cos(pi/8) * 65536
constexpr int32_t k1p082392Q16 = 70936;     // 2 (cos(pi/8) - cos(3pi/8)) * 65536
constexpr int32_t kM2p613126Q16 = -171254;  // -2 (cos(pi/8) + cos(3pi/8)) * 65536

// a x k in wrapping 32-bit arithmetic, then an arithmetic shift by 16. With a negative k the
// product is formed before the shift, so Mul(a, -k) is not -Mul(a, k) in general.
inline int32_t Mul(int32_t a, int32_t k) { return Sar32(WrapMul32(a, k), 16); }

// One-dimensional transform of x[0], x[step], ..., x[7 step] in place, each result shifted right
// arithmetically by `shift`.
inline void Transform8(int32_t* x, int step, int shift) {
    const int32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int32_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];

    const int32_t t10 = WrapAdd32(x0, x4);
    const int32_t t11 = WrapSub32(x0, x4);
    const int32_t t13 = WrapAdd32(x2, x6);
    const int32_t t12 = WrapSub32(Mul(WrapSub32(x2, x6), kSqrt2Q16), t13);
    const int32_t e0 = WrapAdd32(t10, t13);
    const int32_t e3 = WrapSub32(t10, t13);
    const int32_t e1 = WrapAdd32(t11, t12);
    const int32_t e2 = WrapSub32(t11, t12);

    const int32_t z13 = WrapAdd32(x5, x3);
    const int32_t z10 = WrapSub32(x5, x3);
    const int32_t z11 = WrapAdd32(x1, x7);
    const int32_t z12 = WrapSub32(x1, x7);
    const int32_t o7 = WrapAdd32(z11, z13);
    const int32_t o11 = Mul(WrapSub32(z11, z13), kSqrt2Q16);
    const int32_t z5 = Mul(WrapAdd32(z10, z12), k1p847759Q16);  // shifted once, used twice
    const int32_t o10 = WrapSub32(Mul(z12, k1p082392Q16), z5);
    const int32_t o12 = WrapAdd32(Mul(z10, kM2p613126Q16), z5);
    const int32_t o6 = WrapSub32(o12, o7);
    const int32_t o5 = WrapSub32(o11, o6);
    const int32_t o4 = WrapAdd32(o10, o5);

    x[0] = Sar32(WrapAdd32(e0, o7), shift);
    x[7 * step] = Sar32(WrapSub32(e0, o7), shift);
    x[step] = Sar32(WrapAdd32(e1, o6), shift);
    x[6 * step] = Sar32(WrapSub32(e1, o6), shift);
    x[2 * step] = Sar32(WrapAdd32(e2, o5), shift);
    x[5 * step] = Sar32(WrapSub32(e2, o5), shift);
    x[4 * step] = Sar32(WrapAdd32(e3, o4), shift);
    x[3 * step] = Sar32(WrapSub32(e3, o4), shift);
}

}  // namespace

void InverseDct8x8(const int32_t* input, int32_t* output) {
    for (int i = 0; i < 64; ++i) output[i] = WrapMul32(input[i], kDequantTable[i]);
    for (int column = 0; column < 8; ++column) Transform8(output + column, 8, 0);
    // The only descaling: one shift by 6 in the row pass, with no rounding term.
    for (int row = 0; row < 8; ++row) Transform8(output + 8 * row, 1, 6);
}

void PackMacroblock(const int32_t* luma, const int32_t* cb, const int32_t* cr, uint16_t* destination, size_t stride) {
    for (int block = 0; block < 4; ++block) {
        const int bx = 8 * (block & 1);
        const int by = 8 * (block >> 1);
        const int32_t* samples = luma + 64 * block;
        for (int r = 0; r < 8; ++r) {
            uint16_t* out = destination + static_cast<size_t>(by + r) * stride + bx;
            const int chromaRow = 8 * ((by + r) >> 1);
            for (int j = 0; j < 8; ++j) {
                const int chroma = chromaRow + ((bx + j) >> 1);  // one chroma sample per 2x2 pixels
                const int32_t u = cb[chroma];
                const int32_t v = cr[chroma];
                const int32_t s = WrapAdd32(samples[8 * r + j], 128);  // only luma is level-shifted
                const uint32_t red = static_cast<uint32_t>(WrapAdd32(s, v)) & 0xFF;
                const int32_t green = WrapSub32(s, Sar32(WrapAdd32(u, v), 1));
                const int32_t blue = Sar32(WrapAdd32(s, WrapShl32(u, 1)), 3);
                // Out-of-range green spills into the red field through the wide mask, and blue
                // carries into (or borrows from) the fields above it.
                const uint32_t pixel =
                    ((red & 0xF8) << 8) + ((static_cast<uint32_t>(green) & 0x1FFC) << 3) + static_cast<uint32_t>(blue);
                out[j] = static_cast<uint16_t>(pixel);
            }
        }
    }
}

void ReconstructMacroblock(const int16_t* coefficients, uint16_t* destination, size_t stride) {
    int32_t natural[64];
    int32_t samples[6][64];
    for (int block = 0; block < 6; ++block) {
        const int16_t* sent = coefficients + 64 * block;
        for (int j = 0; j < 64; ++j) natural[kZigZag[j]] = sent[j];
        InverseDct8x8(natural, samples[block]);
    }
    PackMacroblock(samples[0], samples[4], samples[5], destination, stride);
}

}  // namespace qb
