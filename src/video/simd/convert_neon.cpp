// Row conversions with NEON, sixteen pixels per step; the last width % 16 pixels go through the
// reference row functions, so every pixel is converted by the same formula. Unaligned memory.
#include <arm_neon.h>

#include "video/simd/video_kernels_arm.h"
#include "video/video_kernels.h"

namespace qb {

// ((p & 0xFFC0) >> 1) | (p & 0x001F) in each 16-bit lane, as (p >> 6) << 5 inserted above the five
// low bits of p.
void ConvertRowRgb555_Neon(uint8_t* destination, const uint8_t* source, uint32_t width) {
    uint32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        const uint16x8_t a = vld1q_u16(reinterpret_cast<const uint16_t*>(source + 2 * i));
        const uint16x8_t b = vld1q_u16(reinterpret_cast<const uint16_t*>(source + 2 * i + 16));
        vst1q_u16(reinterpret_cast<uint16_t*>(destination + 2 * i), vsliq_n_u16(a, vshrq_n_u16(a, 6), 5));
        vst1q_u16(reinterpret_cast<uint16_t*>(destination + 2 * i + 16), vsliq_n_u16(b, vshrq_n_u16(b, 6), 5));
    }
    if (i < width) ConvertRowRgb555(destination + 2 * i, source + 2 * i, width - i);
}

// The pixel's low byte lo and high byte hi (rrrrrggg gggbbbbb) give the four bytes of the
// little-endian word (p >> 11) << 19 | ((p >> 5) & 63) << 10 | (p & 31) << 3:
//   byte 0  lo << 3                       (blue, from the five low bits)
//   byte 1  (lo >> 5) << 2 | hi << 5      (green: its low three bits from lo, its high three from hi)
//   byte 2  hi & 0xF8                     (red)
//   byte 3  0
// vld2 splits sixteen pixels into their low and high bytes; vst4 interleaves the four planes.
void ConvertRowXrgb32_Neon(uint8_t* destination, const uint8_t* source, uint32_t width) {
    const uint8x16_t zero = vdupq_n_u8(0);
    uint32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        const uint8x16x2_t p = vld2q_u8(source + 2 * i);
        const uint8x16_t lo = p.val[0], hi = p.val[1];
        uint8x16x4_t out;
        out.val[0] = vshlq_n_u8(lo, 3);
        out.val[1] = vsliq_n_u8(vandq_u8(vshrq_n_u8(lo, 3), vdupq_n_u8(0x1C)), hi, 5);
        out.val[2] = vandq_u8(hi, vdupq_n_u8(0xF8));
        out.val[3] = zero;
        vst4q_u8(destination + 4 * i, out);
    }
    if (i < width) ConvertRowXrgb32(destination + 4 * i, source + 2 * i, width - i);
}

}  // namespace qb
