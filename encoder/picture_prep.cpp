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

namespace {

// ToRgb565 and FromRgb565 channel by channel, as tables.
struct ChannelTables {
    uint16_t red[256], green[256], blue[256];  // 8-bit value -> its bits in the RGB565 word
    uint8_t wide5[32], wide6[64];              // 5- and 6-bit value -> 8 bits
    ChannelTables() {
        for (uint32_t v = 0; v < 256; ++v) {
            const uint8_t c = static_cast<uint8_t>(v);
            red[v] = ToRgb565(c, 0, 0);
            green[v] = ToRgb565(0, c, 0);
            blue[v] = ToRgb565(0, 0, c);
        }
        for (uint32_t v = 0; v < 64; ++v) {
            uint8_t rgb[3];
            FromRgb565(static_cast<uint16_t>(v << 5), rgb);
            wide6[v] = rgb[1];
            if (v < 32) {
                FromRgb565(static_cast<uint16_t>(v), rgb);
                wide5[v] = rgb[2];
            }
        }
    }
};
const ChannelTables kChannels;

}  // namespace

void ToRgb565Picture(const RgbImage& image, std::vector<uint16_t>& pixels) {
    const size_t count = static_cast<size_t>(image.width) * image.height;
    pixels.resize(count);
    const uint8_t* p = image.rgb.data();
    for (size_t i = 0; i < count; ++i, p += 3)
        pixels[i] = static_cast<uint16_t>(kChannels.red[p[0]] | kChannels.green[p[1]] | kChannels.blue[p[2]]);
}

// Summed in integers row by row (a row of at most 8192 pixels stays below 2^32), then in a double,
// which holds every such sum exactly.
double PictureSquaredError(const RgbImage& image, const uint16_t* decoded, uint32_t stride) {
    double sum = 0.0;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint16_t* row = decoded + static_cast<size_t>(y) * stride;
        const uint8_t* s = image.Pixel(0, y);
        uint64_t rowSum = 0;
        for (uint32_t x = 0; x < image.width; ++x, s += 3) {
            const uint16_t p = row[x];
            const int32_t dr = kChannels.wide5[p >> 11] - s[0];
            const int32_t dg = kChannels.wide6[(p >> 5) & 63] - s[1];
            const int32_t db = kChannels.wide5[p & 31] - s[2];
            rowSum += static_cast<uint32_t>(dr * dr + dg * dg + db * db);
        }
        sum += static_cast<double>(rowSum);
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
