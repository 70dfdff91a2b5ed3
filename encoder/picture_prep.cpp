// Padding to whole macroblocks, RGB565 reduction and picture measures.
#include "picture_prep.h"

#include <string.h>

#include <cmath>

namespace qb {

uint32_t PaddedSide(uint32_t side) { return (side + 15u) & ~15u; }

void PadPicture(const RgbImage& image, RgbImage& padded) {
    const uint32_t w = PaddedSide(image.width), h = PaddedSide(image.height);
    padded.width = w;
    padded.height = h;
    padded.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t sy = y < image.height ? y : image.height - 1;
        memcpy(padded.Pixel(0, y), image.Pixel(0, sy), static_cast<size_t>(image.width) * 3);
        const uint8_t* last = image.Pixel(image.width - 1, sy);
        for (uint32_t x = image.width; x < w; ++x) memcpy(padded.Pixel(x, y), last, 3);
    }
}

void ToRgb565Picture(const RgbImage& image, std::vector<uint16_t>& pixels) {
    const size_t count = static_cast<size_t>(image.width) * image.height;
    pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &image.rgb[i * 3];
        pixels[i] = ToRgb565(p[0], p[1], p[2]);
    }
}

double PictureSquaredError(const RgbImage& image, const uint16_t* decoded, uint32_t stride) {
    double sum = 0.0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            uint8_t rgb[3];
            FromRgb565(decoded[static_cast<size_t>(y) * stride + x], rgb);
            const uint8_t* s = image.Pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const double d = static_cast<double>(rgb[c]) - s[c];
                sum += d * d;
            }
        }
    }
    return sum;
}

double PsnrFromError(double squaredError, double samples) {
    if (samples <= 0.0) return 0.0;
    const double mse = squaredError / samples;
    if (mse <= 0.0) return 99.0;
    const double psnr = 10.0 * std::log10(255.0 * 255.0 / mse);
    return psnr < 99.0 ? psnr : 99.0;
}

double PictureChannelPsnr(const RgbImage& image, const uint16_t* decoded, uint32_t stride) {
    return PsnrFromError(PictureSquaredError(image, decoded, stride),
                         3.0 * static_cast<double>(image.width) * image.height);
}

}  // namespace qb
