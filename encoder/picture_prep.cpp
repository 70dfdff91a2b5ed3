// Padding to whole macroblocks, RGB565 reduction and picture measures.
#include "picture_prep.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/bytes.h"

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
double PictureSquaredErrorPlain(const RgbImage& image, const uint16_t* decoded, uint32_t stride) {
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

namespace {

// A pixel's 8-bit channels (red, green, blue in its three low bytes) as the OR of what its high
// byte and its low byte give: red and green's top three bits (and the bit green's low end repeats)
// come from the high byte, green's low three bits and blue from the low one.
struct WideTables {
    uint32_t high[256], low[256];
    WideTables() {
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t r = v >> 3, gHigh = v & 7;
            high[v] = ((r << 3) | (r >> 2)) | (((gHigh << 5) | (gHigh >> 1)) << 8);
            const uint32_t gLow = v >> 5, b = v & 31;
            low[v] = ((gLow << 2) << 8) | (((b << 3) | (b >> 2)) << 16);
        }
    }
};
const WideTables kWide;

// Sum of squared differences of n bytes.
uint64_t SquaredDifferences(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t total = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        // Each 32-bit lane takes at most 2 x 65025 per step: 2048 steps stay far below 2^31.
        const size_t end = i + std::min<size_t>((n - i) & ~static_cast<size_t>(15), 16 * 2048);
        __m128i sum = zero;
        for (; i < end; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i dLow = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
            const __m128i dHigh = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
            sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(dLow, dLow), _mm_madd_epi16(dHigh, dHigh)));
        }
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
        total += static_cast<uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    for (; i < n; ++i) {
        const int32_t d = a[i] - b[i];
        total += static_cast<uint32_t>(d * d);
    }
    return total;
}

}  // namespace

// Each decoded row is widened into interleaved bytes first, so that the differences run over
// whole vectors of bytes. Same sums as PictureSquaredErrorPlain.
double PictureSquaredError(const RgbImage& image, const uint16_t* decoded, uint32_t stride) {
    // One byte more than the row: each pixel is stored as four bytes, the fourth overwritten next.
    std::vector<uint8_t> wide(static_cast<size_t>(image.width) * 3 + 1);
    double sum = 0.0;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint16_t* row = decoded + static_cast<size_t>(y) * stride;
        uint8_t* out = wide.data();
        for (uint32_t x = 0; x < image.width; ++x, out += 3) {
            const uint16_t p = row[x];
            const uint32_t rgb = kWide.high[p >> 8] | kWide.low[p & 255];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            memcpy(out, &rgb, 4);
#else
            StoreLe32(out, rgb);
#endif
        }
        sum += static_cast<double>(
            SquaredDifferences(wide.data(), image.Pixel(0, y), static_cast<size_t>(image.width) * 3));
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
