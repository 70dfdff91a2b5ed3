// Constant tables of macroblock reconstruction.
#include "video/idct.h"

namespace qb {

// The usual zig-zag walk over an 8x8 block: anti-diagonals from the top-left corner, the first
// one going right, alternating direction, ending at the bottom-right corner.
const uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Entry (row u, column v) is round(Q(u, v) x c(u) x c(v)), where Q is the common luminance
// quantisation table of baseline DCT coding (16 11 10 16 24 40 51 61 / 12 12 14 19 26 58 60 55 /
// ...), c(0) = 1 and c(k) = sqrt(2) x cos(k x pi / 16): the scale factors of the factorised inverse
// transform below are folded in here, so it needs no scaling pass of its own.
const int32_t kDequantTable[64] = {
    16, 15, 13, 19, 24, 31, 28, 17,  //
    17, 23, 25, 31, 36, 63, 45, 21,  //
    18, 24, 27, 37, 52, 59, 49, 20,  //
    16, 28, 34, 40, 60, 80, 51, 20,  //
    18, 31, 48, 66, 68, 86, 56, 21,  //
    19, 38, 56, 59, 64, 64, 48, 20,  //
    27, 48, 55, 55, 56, 51, 35, 15,  //
    20, 35, 34, 32, 31, 22, 15, 8,
};

}  // namespace qb
