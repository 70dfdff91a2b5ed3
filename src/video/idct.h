// Reconstruction of one 16x16 I-frame macroblock: de-zigzag, dequantisation, the 8x8 inverse DCT
// in 16-fraction-bit fixed point, and colour packing of four luma and two chroma blocks (4:2:0)
// straight into RGB565. Integer only and bit-exact: sums and products wrap at 32 bits, shifts of
// signed values are arithmetic, and colours are packed without clamping.
#ifndef QB_VIDEO_IDCT_H
#define QB_VIDEO_IDCT_H

#include <stddef.h>
#include <stdint.h>

namespace qb {

// kZigZag[j] is the natural index (8 x row + column) of the coefficient sent at position j.
extern const uint8_t kZigZag[64];
// Dequantisation factors in natural order, one table for luma and chroma alike.
extern const int32_t kDequantTable[64];

constexpr int kMacroblockCoefficients = 384;  // six blocks of 64: four luma, Cb, Cr

// input: 64 coefficients in natural order (left unchanged); output: 64 samples in natural order,
// sample d[8r + j] being pixel row r, column j. Samples are neither rounded nor clamped.
void InverseDct8x8(const int32_t* input, int32_t* output);

// luma: the four luma sample blocks one after the other (top-left, top-right, bottom-left,
// bottom-right; 256 values); cb, cr: 64 samples each. Writes exactly the 16x16 pixels at
// destination, rows stride pixels apart.
void PackMacroblock(const int32_t* luma, const int32_t* cb, const int32_t* cr, uint16_t* destination, size_t stride);

// coefficients: 384 values, six blocks in transmission order. Writes the macroblock's 16x16
// pixels at destination, rows stride pixels apart, and nothing else.
void ReconstructMacroblock(const int16_t* coefficients, uint16_t* destination, size_t stride);

}  // namespace qb

#endif  // QB_VIDEO_IDCT_H
