// Macroblock reconstruction, reference path: plain C++ that defines the exact result.
// Integer only and bit-exact; every sum and product wraps at 32 bits (through the wrapping
// functions of common/bytes.h, so that out-of-range input is defined behaviour), and nothing is clamped.
#include "video/idct.h"

#include "common/bytes.h"
#include "video/idct_transform.h"
#include "video/video_kernels.h"

namespace qb {

using idct_detail::Transform8;

void InverseDct8x8(const int32_t* input, int32_t* output) {
    for (int i = 0; i < 64; ++i) output[i] = WrapMul32(input[i], kDequantTable[i]);
    for (int column = 0; column < 8; ++column) Transform8(output + column, 8, idct_detail::kColumnPassShift);
    // The only descaling: one shift in the row pass, with no rounding term.
    for (int row = 0; row < 8; ++row) Transform8(output + 8 * row, 1, idct_detail::kRowPassShift);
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

void ReconstructNatural(int32_t* natural, const uint8_t*, uint16_t* destination, size_t stride) {
    int32_t samples[6][64];
    for (int block = 0; block < 6; ++block) InverseDct8x8(natural + 64 * block, samples[block]);
    PackMacroblock(samples[0], samples[4], samples[5], destination, stride);
    for (int i = 0; i < kMacroblockCoefficients; ++i) natural[i] = 0;
}

}  // namespace qb
