// The one-dimensional inverse transform shared by the reference macroblock reconstruction and its
// portable fast variant, and the constants the SIMD variants compute with. Integer only and
// bit-exact: every sum and product wraps at 32 bits and the multipliers carry 16 fraction bits.
#ifndef QB_VIDEO_IDCT_TRANSFORM_H
#define QB_VIDEO_IDCT_TRANSFORM_H

#include <stdint.h>

#include "common/bytes.h"

namespace qb {
namespace idct_detail {

// Multipliers with kMultiplierFractionBits fraction bits.
constexpr int kMultiplierFractionBits = 16;
constexpr int32_t kSqrt2Q16 = 92682;        // sqrt(2) * 65536
constexpr int32_t k1p847759Q16 = 121095;    // 2 cos(pi/8) * 65536
constexpr int32_t k1p082392Q16 = 70936;     // 2 (cos(pi/8) - cos(3pi/8)) * 65536
constexpr int32_t kM2p613126Q16 = -171254;  // -2 (cos(pi/8) + cos(3pi/8)) * 65536

// a x k in wrapping 32-bit arithmetic, then an arithmetic shift by 16. With a negative k the
// product is formed before the shift, so Mul(a, -k) is not -Mul(a, k) in general.
inline int32_t Mul(int32_t a, int32_t k) { return Sar32(WrapMul32(a, k), kMultiplierFractionBits); }

// The column pass keeps its sums; the row pass makes the only descaling, one arithmetic shift with
// no rounding term. A block of its DC coefficient alone is that coefficient, dequantised, shifted
// so: every sample the same.
constexpr int kColumnPassShift = 0;
constexpr int kRowPassShift = 6;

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

}  // namespace idct_detail
}  // namespace qb

#endif  // QB_VIDEO_IDCT_TRANSFORM_H
