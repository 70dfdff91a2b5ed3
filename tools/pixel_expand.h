// The pictures of a movie are RGB565; the library hands them over in Xrgb32 with the low bits of
// each channel zero. For pictures meant to be looked at (PNG and YUV4MPEG2 export) each channel is
// stretched to the full 0..255 range by repeating its top bits below them, as a display does:
// white 31,63,31 becomes 255,255,255 rather than 248,252,248.
#ifndef QB_TOOLS_PIXEL_EXPAND_H
#define QB_TOOLS_PIXEL_EXPAND_H

#include <stdint.h>

namespace qb::tool {

// An 8-bit channel whose top `bits` bits are significant (its low bits zero), with those bits
// repeated into the low ones.
inline uint8_t ExpandChannel(uint8_t v, int bits) { return static_cast<uint8_t>(v | (v >> bits)); }

// One Xrgb32 pixel (bytes B, G, R, X) as 8-bit R, G, B.
inline void ExpandXrgbPixel(const uint8_t* bgrx, uint8_t* rgb) {
    rgb[0] = ExpandChannel(bgrx[2], 5);
    rgb[1] = ExpandChannel(bgrx[1], 6);
    rgb[2] = ExpandChannel(bgrx[0], 5);
}

}  // namespace qb::tool

#endif  // QB_TOOLS_PIXEL_EXPAND_H
