// Prepares input pictures for coding: pads them to whole 16x16 macroblocks by repeating the last
// column and row, reduces them to the RGB565 values the frame buffers hold, and measures pictures
// against each other.
#ifndef QB_ENCODER_PICTURE_PREP_H
#define QB_ENCODER_PICTURE_PREP_H

#include <stdint.h>

#include <vector>

#include "rgb_image.h"

namespace qb {

// The picture size rounded up to multiples of 16 (the sizes a video track can have).
uint32_t PaddedSide(uint32_t side);

// Copies image into padded (PaddedSide of each side), repeating the last column to the right and
// the last row downwards. image must be at least 1x1.
void PadPicture(const RgbImage& image, RgbImage& padded);

// The RGB565 value nearest to an 8-bit colour, each channel rounded on its own.
inline uint16_t ToRgb565(uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t r5 = (r * 31u + 127u) / 255u;
    const uint32_t g6 = (g * 63u + 127u) / 255u;
    const uint32_t b5 = (b * 31u + 127u) / 255u;
    return static_cast<uint16_t>((r5 << 11) | (g6 << 5) | b5);
}

// An RGB565 value's 8-bit channels, the low bits filled from the high ones.
inline void FromRgb565(uint16_t p, uint8_t* rgb) {
    const uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
    rgb[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    rgb[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    rgb[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

// The whole picture in RGB565, rows packed. This and PictureSquaredError use the vector kernels of
// the best processor level in use (picture_prep_kernels.h), with the same results at every level.
void ToRgb565Picture(const RgbImage& image, std::vector<uint16_t>& pixels);
// The same, pixel by pixel by ToRgb565: the plain version the fast one is held to.
void ToRgb565PicturePlain(const RgbImage& image, std::vector<uint16_t>& pixels);

// Peak signal-to-noise ratio in dB over the 8-bit channels of the top-left width x height area of
// a decoded RGB565 picture (rows `stride` pixels apart) against image; 99 for an exact match.
double PictureChannelPsnr(const RgbImage& image, const uint16_t* decoded, uint32_t stride);
// The summed squared error behind PictureChannelPsnr.
double PictureSquaredError(const RgbImage& image, const uint16_t* decoded, uint32_t stride);
// The same, pixel by pixel: the plain version the fast one is held to.
double PictureSquaredErrorPlain(const RgbImage& image, const uint16_t* decoded, uint32_t stride);

// PSNR from a summed squared error over `samples` 8-bit values.
double PsnrFromError(double squaredError, double samples);

}  // namespace qb

#endif  // QB_ENCODER_PICTURE_PREP_H
