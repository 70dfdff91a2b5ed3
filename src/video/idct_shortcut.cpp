// Macroblock reconstruction from natural-order coefficients: the reference composition and a
// portable fast variant. The variant skips work only where the full transform's result is known
// exactly: M(0, k) is 0, so a column whose inputs 1..7 are zero comes out as eight copies of its
// input 0, a row likewise as eight copies of input 0 shifted by 6, and a DC-only block as 64
// copies of (16 q) >> 6, with the same 32-bit wrap-around as the full computation.
#include "common/bytes.h"
#include "video/idct.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

constexpr int32_t kSqrt2Q16 = 92682;        // sqrt(2) * 65536
constexpr int32_t k1p847759Q16 = 121095;    // 2 cos(pi/8) * 65536
constexpr int32_t k1p082392Q16 = 70936;     // 2 (cos(pi/8) - cos(3pi/8)) * 65536
constexpr int32_t kM2p613126Q16 = -171254;  // -2 (cos(pi/8) + cos(3pi/8)) * 65536

inline int32_t Mul(int32_t a, int32_t k) { return Sar32(WrapMul32(a, k), 16); }

// The one-dimensional transform of idct.cpp, over x[0], x[step], ..., x[7 step].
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
    const int32_t z5 = Mul(WrapAdd32(z10, z12), k1p847759Q16);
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

// Clears input as it reads it.
void InverseDct8x8_Shortcut(int32_t* input, uint8_t acPresent, int32_t* d) {
    if (!acPresent) {
        const int32_t sample = Sar32(WrapMul32(input[0], kDequantTable[0]), 6);
        input[0] = 0;
        for (int i = 0; i < 64; ++i) d[i] = sample;
        return;
    }
    for (int i = 0; i < 64; ++i) {
        d[i] = WrapMul32(input[i], kDequantTable[i]);
        input[i] = 0;
    }
    for (int column = 0; column < 8; ++column) {
        int32_t* x = d + column;
        if ((x[8] | x[16] | x[24] | x[32] | x[40] | x[48] | x[56]) == 0) {
            for (int k = 1; k < 8; ++k) x[8 * k] = x[0];
        } else {
            Transform8(x, 8, 0);
        }
    }
    for (int row = 0; row < 8; ++row) {
        int32_t* x = d + 8 * row;
        if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
            const int32_t sample = Sar32(x[0], 6);
            for (int k = 0; k < 8; ++k) x[k] = sample;
        } else {
            Transform8(x, 1, 6);
        }
    }
}

}  // namespace

void ReconstructNatural(int32_t* natural, const uint8_t*, uint16_t* destination, size_t stride) {
    int32_t samples[6][64];
    for (int block = 0; block < 6; ++block) InverseDct8x8(natural + 64 * block, samples[block]);
    PackMacroblock(samples[0], samples[4], samples[5], destination, stride);
    for (int i = 0; i < kMacroblockCoefficients; ++i) natural[i] = 0;
}

void ReconstructNatural_Shortcut(int32_t* natural, const uint8_t* acPresent, uint16_t* destination, size_t stride) {
    int32_t samples[6][64];
    for (int block = 0; block < 6; ++block)
        InverseDct8x8_Shortcut(natural + 64 * block, acPresent[block], samples[block]);
    PackMacroblock(samples[0], samples[4], samples[5], destination, stride);
}

}  // namespace qb
