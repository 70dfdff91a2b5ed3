// Macroblock reconstruction from natural-order coefficients, the portable fast variant of
// ReconstructNatural (idct.cpp). It skips work only where the full transform's result is known
// exactly: M(0, k) is 0, so a column whose inputs 1..7 are zero comes out as eight copies of its
// input 0, a row likewise as eight copies of input 0 shifted by 6, and a DC-only block as 64
// copies of (16 q) >> 6, with the same 32-bit wrap-around as the full computation.
#include "common/bytes.h"
#include "video/idct.h"
#include "video/idct_transform.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

using idct_detail::Transform8;

// Clears input as it reads it.
void InverseDct8x8_Shortcut(int32_t* input, uint8_t acPresent, int32_t* d) {
    if (!acPresent) {
        const int32_t sample = Sar32(WrapMul32(input[0], kDequantTable[0]), idct_detail::kRowPassShift);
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
            Transform8(x, 8, idct_detail::kColumnPassShift);
        }
    }
    for (int row = 0; row < 8; ++row) {
        int32_t* x = d + 8 * row;
        if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
            const int32_t sample = Sar32(x[0], idct_detail::kRowPassShift);
            for (int k = 0; k < 8; ++k) x[k] = sample;
        } else {
            Transform8(x, 1, idct_detail::kRowPassShift);
        }
    }
}

}  // namespace

void ReconstructNatural_Shortcut(int32_t* natural, const uint8_t* acPresent, uint16_t* destination, size_t stride) {
    int32_t samples[6][64];
    for (int block = 0; block < 6; ++block)
        InverseDct8x8_Shortcut(natural + 64 * block, acPresent[block], samples[block]);
    PackMacroblock(samples[0], samples[4], samples[5], destination, stride);
}

}  // namespace qb
