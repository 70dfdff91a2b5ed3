// RGB565 reduction and squared error with 64-bit Arm's Advanced SIMD, 16 pixels a block: vld3q_u8
// splits the packed RGB triples into their channels in one load.
//
// Reduction: vqrdmulhq_s16(v, k) is (2 v k + 2^15) >> 16 = (v k + 2^14) >> 15 (saturating only for
// -32768 x -32768), and for every v in 0..255, (v * 3984 + 2^14) >> 15 = (v * 31 + 127) / 255 and
// (v * 8096 + 2^14) >> 15 = (v * 63 + 127) / 255; shift-and-insert then packs the three fields.
// Widening: a channel's bits moved to the top of a byte, then shift-right-and-insert copies its top
// bits into the low ones left free, which is bit replication.
#include "picture_prep_kernels.h"

#if QB_ENCODER_NEON_KERNELS

#include <arm_neon.h>

namespace qb {
namespace {

inline uint16x8_t Rgb565Of(uint8x8_t r8, uint8x8_t g8, uint8x8_t b8) {
    const int16x8_t r = vqrdmulhq_s16(vreinterpretq_s16_u16(vmovl_u8(r8)), vdupq_n_s16(3984));
    const int16x8_t g = vqrdmulhq_s16(vreinterpretq_s16_u16(vmovl_u8(g8)), vdupq_n_s16(8096));
    const int16x8_t b = vqrdmulhq_s16(vreinterpretq_s16_u16(vmovl_u8(b8)), vdupq_n_s16(3984));
    const uint16x8_t gb = vsliq_n_u16(vreinterpretq_u16_s16(b), vreinterpretq_u16_s16(g), 5);
    return vsliq_n_u16(gb, vreinterpretq_u16_s16(r), 11);
}

// The squares of the differences of 16 byte pairs, added pairwise into the four lanes of total.
inline uint32x4_t AddSquares(uint32x4_t total, uint8x16_t a, uint8x16_t b) {
    const uint8x16_t d = vabdq_u8(a, b);
    total = vpadalq_u16(total, vmull_u8(vget_low_u8(d), vget_low_u8(d)));
    return vpadalq_u16(total, vmull_high_u8(d, d));
}

// The lanes together take at most 3 x 65025 per pixel, so the lanes of a run of 1024 pixels, and their
// sum, stay below 2^28.
constexpr uint32_t kLaneRun = 1024;

}  // namespace

size_t Rgb565Blocks_Neon(const uint8_t* rgb, uint16_t* pixels, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16, rgb += 48) {
        const uint8x16x3_t c = vld3q_u8(rgb);
        vst1q_u16(pixels + i, Rgb565Of(vget_low_u8(c.val[0]), vget_low_u8(c.val[1]), vget_low_u8(c.val[2])));
        vst1q_u16(pixels + i + 8, Rgb565Of(vget_high_u8(c.val[0]), vget_high_u8(c.val[1]), vget_high_u8(c.val[2])));
    }
    return i;
}

uint32_t SquaredErrorBlocks_Neon(const uint16_t* row, const uint8_t* source, uint32_t width, uint64_t& sum) {
    const uint32_t blocks = width & ~15u;
    uint32_t x = 0;
    while (x < blocks) {
        const uint32_t end = blocks - x < kLaneRun ? blocks : x + kLaneRun;
        uint32x4_t total = vdupq_n_u32(0);
        for (; x < end; x += 16) {
            const uint8x16x3_t s = vld3q_u8(source + 3 * static_cast<size_t>(x));
            const uint16x8_t p0 = vld1q_u16(row + x), p1 = vld1q_u16(row + x + 8);
            // Red: bits 15-11 to the top of a byte; green: bits 10-5; blue: bits 4-0 shifted up by 3.
            const uint8x16_t r = vshrn_high_n_u16(vshrn_n_u16(p0, 8), p1, 8);
            const uint8x16_t g = vshrn_high_n_u16(vshrn_n_u16(p0, 3), p1, 3);
            const uint8x16_t b = vshlq_n_u8(vmovn_high_u16(vmovn_u16(p0), p1), 3);
            total = AddSquares(total, vsriq_n_u8(r, r, 5), s.val[0]);
            total = AddSquares(total, vsriq_n_u8(g, g, 6), s.val[1]);
            total = AddSquares(total, vsriq_n_u8(b, b, 5), s.val[2]);
        }
        sum += vaddvq_u32(total);
    }
    return blocks;
}

}  // namespace qb

#endif  // QB_ENCODER_NEON_KERNELS
