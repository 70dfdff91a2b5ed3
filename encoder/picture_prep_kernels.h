// The vector kernels behind ToRgb565Picture and PictureSquaredError, one set per instruction set,
// chosen at run time by picture_prep.cpp. Each handles whole blocks of pixels only and says how many
// it took; the caller finishes the rest with the plain formulas, so every pixel gets the same result
// whichever kernel ran.
#ifndef QB_ENCODER_PICTURE_PREP_KERNELS_H
#define QB_ENCODER_PICTURE_PREP_KERNELS_H

#include <stddef.h>
#include <stdint.h>

// Kernels chosen by processor level are built where the library builds its own (QB_SIMD on).
#if QB_SIMD && (defined(__x86_64__) || defined(__i386__))
#define QB_ENCODER_X86_KERNELS 1
#else
#define QB_ENCODER_X86_KERNELS 0
#endif
#if QB_SIMD && defined(__aarch64__)
#define QB_ENCODER_NEON_KERNELS 1
#else
#define QB_ENCODER_NEON_KERNELS 0
#endif

namespace qb {

// Rgb565Blocks_*: the RGB565 values of the first `count` rounded down to whole blocks of the packed
// 8-bit RGB triples at rgb, into pixels; returns how many pixels that was.
// SquaredErrorBlocks_*: adds to sum the squared error of the first `width` rounded down to whole
// blocks of decoded RGB565 pixels (row) against 8-bit RGB triples (source); returns how many pixels
// that was. sum is exact: 32-bit lanes are emptied into it every 1024 pixels.
#if QB_ENCODER_X86_KERNELS
size_t Rgb565Blocks_Sse41(const uint8_t* rgb, uint16_t* pixels, size_t count);  // 16 pixels a block
size_t Rgb565Blocks_Avx2(const uint8_t* rgb, uint16_t* pixels, size_t count);   // 32, then 16
uint32_t SquaredErrorBlocks_Sse41(const uint16_t* row, const uint8_t* source, uint32_t width, uint64_t& sum);
uint32_t SquaredErrorBlocks_Avx2(const uint16_t* row, const uint8_t* source, uint32_t width, uint64_t& sum);
#endif
#if QB_ENCODER_NEON_KERNELS
size_t Rgb565Blocks_Neon(const uint8_t* rgb, uint16_t* pixels, size_t count);  // 16 pixels a block
uint32_t SquaredErrorBlocks_Neon(const uint16_t* row, const uint8_t* source, uint32_t width, uint64_t& sum);
#endif

}  // namespace qb

#endif  // QB_ENCODER_PICTURE_PREP_KERNELS_H
