// Padding to whole macroblocks, RGB565 reduction and picture measures.
#include "picture_prep.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "picture_prep_kernels.h"
#include "platform/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
namespace sse2 {

// The red, green and blue bytes of 16 interleaved pixels (48 bytes), by four rounds of byte
// interleaving: each round takes bytes 3k, 3k + 1 and 3k + 2 a step nearer their own vectors.
inline void Deinterleave16(const uint8_t* p, __m128i& r, __m128i& g, __m128i& b) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    for (int round = 0; round < 4; ++round) {
        const __m128i nx = _mm_unpacklo_epi8(x, _mm_unpackhi_epi64(y, y));
        const __m128i ny = _mm_unpacklo_epi8(_mm_unpackhi_epi64(x, x), z);
        const __m128i nz = _mm_unpacklo_epi8(y, _mm_unpackhi_epi64(z, z));
        x = nx;
        y = ny;
        z = nz;
    }
    r = x;
    g = y;
    b = z;
}

// floor((v x scale + 127) / 255) of eight 16-bit values v (0..255): (n + 1) x 257 / 65536 is
// floor(n / 255) for every n this takes (up to 63 x 255 + 127).
inline __m128i Reduce(__m128i v, int scale) {
    const __m128i n =
        _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(static_cast<int16_t>(scale))), _mm_set1_epi16(128));
    return _mm_mulhi_epu16(n, _mm_set1_epi16(257));
}

inline __m128i Rgb565Of(__m128i r, __m128i g, __m128i b) {
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(Reduce(r, 31), 11), _mm_slli_epi16(Reduce(g, 63), 5)),
                        Reduce(b, 31));
}

}  // namespace sse2
#endif

#if defined(__SSE2__)
static size_t Rgb565Blocks_Sse2(const uint8_t* p, uint16_t* pixels, size_t count) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= count; i += 16, p += 48) {
        __m128i r, g, b;
        sse2::Deinterleave16(p, r, g, b);
        const __m128i low =
            sse2::Rgb565Of(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high =
            sse2::Rgb565Of(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&pixels[i]), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&pixels[i + 8]), high);
    }
    return i;
}

// Sixteen pixels at a time: the source's channels split apart, the decoded ones widened in 16-bit
// lanes, the differences squared and summed in pairs. Same sums as RowSquaredError.
static uint32_t SquaredErrorBlocks_Sse2(const uint16_t* row, const uint8_t* s, uint32_t width, uint64_t& rowSum) {
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = 0;
    while (x + 16 <= width) {
        // Each 32-bit lane takes at most 6 x 2 x 65025 per 16 pixels: 1024 pixels stay far
        // below 2^31.
        const uint32_t end = std::min(width & ~15u, x + 1024);
        __m128i total = zero;
        for (; x < end; x += 16) {
            __m128i r, g, b;
            sse2::Deinterleave16(s + 3 * x, r, g, b);
            for (int half = 0; half < 2; ++half) {
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 8 * half));
                const __m128i sr = half ? _mm_unpackhi_epi8(r, zero) : _mm_unpacklo_epi8(r, zero);
                const __m128i sg = half ? _mm_unpackhi_epi8(g, zero) : _mm_unpacklo_epi8(g, zero);
                const __m128i sb = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
                const __m128i wr =
                    _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 8), _mm_set1_epi16(0xF8)), _mm_srli_epi16(p, 13));
                const __m128i wg = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 3), _mm_set1_epi16(0xFC)),
                                                _mm_and_si128(_mm_srli_epi16(p, 9), _mm_set1_epi16(3)));
                const __m128i wb = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 3), _mm_set1_epi16(0xF8)),
                                                _mm_and_si128(_mm_srli_epi16(p, 2), _mm_set1_epi16(7)));
                const __m128i dr = _mm_sub_epi16(wr, sr), dg = _mm_sub_epi16(wg, sg), db = _mm_sub_epi16(wb, sb);
                total =
                    _mm_add_epi32(total, _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(dr, dr), _mm_madd_epi16(dg, dg)),
                                                       _mm_madd_epi16(db, db)));
            }
        }
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
        rowSum += static_cast<uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
    return x;
}
#endif

namespace {

using Rgb565BlocksFn = size_t (*)(const uint8_t* rgb, uint16_t* pixels, size_t count);
using SquaredErrorBlocksFn = uint32_t (*)(const uint16_t* row, const uint8_t* source, uint32_t width, uint64_t& sum);

size_t NoRgb565Blocks(const uint8_t*, uint16_t*, size_t) { return 0; }
uint32_t NoSquaredErrorBlocks(const uint16_t*, const uint8_t*, uint32_t, uint64_t&) { return 0; }

// The best kernels the processor levels in use allow (EnabledCpuFlags, asked at every call so that a
// test's level mask takes effect at once); none, and the table loops alone, when no level is on.
struct PrepKernels {
    Rgb565BlocksFn rgb565 = NoRgb565Blocks;
    SquaredErrorBlocksFn squaredError = NoSquaredErrorBlocks;
};

PrepKernels ChoosePrepKernels() {
    PrepKernels k;
    const uint32_t flags = EnabledCpuFlags();
    (void)flags;
#if QB_ENCODER_X86_KERNELS
    if (flags & kCpuAvx2) {
        k.rgb565 = Rgb565Blocks_Avx2;
        k.squaredError = SquaredErrorBlocks_Avx2;
        return k;
    }
    if (flags & kCpuSse41) {
        k.rgb565 = Rgb565Blocks_Sse41;
        k.squaredError = SquaredErrorBlocks_Sse41;
        return k;
    }
#endif
#if defined(__SSE2__)
    if (flags & kCpuSse2) {
        k.rgb565 = Rgb565Blocks_Sse2;
        k.squaredError = SquaredErrorBlocks_Sse2;
        return k;
    }
#endif
#if QB_ENCODER_NEON_KERNELS
    if (flags & kCpuNeon) {
        k.rgb565 = Rgb565Blocks_Neon;
        k.squaredError = SquaredErrorBlocks_Neon;
        return k;
    }
#endif
    return k;
}

}  // namespace

void ToRgb565Picture(const RgbImage& image, std::vector<uint16_t>& pixels) {
    const size_t count = static_cast<size_t>(image.width) * image.height;
    pixels.resize(count);
    const uint8_t* p = image.rgb.data();
    size_t i = ChoosePrepKernels().rgb565(p, pixels.data(), count);
    for (p += 3 * i; i < count; ++i, p += 3)
        pixels[i] = static_cast<uint16_t>(kChannels.red[p[0]] | kChannels.green[p[1]] | kChannels.blue[p[2]]);
}

void ToRgb565PicturePlain(const RgbImage& image, std::vector<uint16_t>& pixels) {
    const size_t count = static_cast<size_t>(image.width) * image.height;
    pixels.resize(count);
    const uint8_t* p = image.rgb.data();
    for (size_t i = 0; i < count; ++i, p += 3) pixels[i] = ToRgb565(p[0], p[1], p[2]);
}

// The squared error of pixels [x, end) of one row: `row` decoded, `source` the row's 8-bit pixels.
static uint64_t RowSquaredError(const uint16_t* row, const uint8_t* source, uint32_t x, uint32_t end) {
    uint64_t sum = 0;
    for (; x < end; ++x) {
        const uint16_t p = row[x];
        const uint8_t* q = source + 3 * x;
        const int32_t dr = kChannels.wide5[p >> 11] - q[0];
        const int32_t dg = kChannels.wide6[(p >> 5) & 63] - q[1];
        const int32_t db = kChannels.wide5[p & 31] - q[2];
        sum += static_cast<uint32_t>(dr * dr + dg * dg + db * db);
    }
    return sum;
}

// Summed in integers row by row (a row of at most 8192 pixels stays below 2^32), then in a double,
// which holds every such sum exactly.
double PictureSquaredErrorPlain(const RgbImage& image, const uint16_t* decoded, uint32_t stride) {
    double sum = 0.0;
    for (uint32_t y = 0; y < image.height; ++y)
        sum += static_cast<double>(
            RowSquaredError(decoded + static_cast<size_t>(y) * stride, image.Pixel(0, y), 0, image.width));
    return sum;
}

// Whole blocks by the vector kernel in use, the rest of each row by RowSquaredError.
double PictureSquaredError(const RgbImage& image, const uint16_t* decoded, uint32_t stride) {
    const SquaredErrorBlocksFn blocks = ChoosePrepKernels().squaredError;
    double sum = 0.0;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint16_t* row = decoded + static_cast<size_t>(y) * stride;
        const uint8_t* s = image.Pixel(0, y);
        uint64_t rowSum = 0;
        const uint32_t x = blocks(row, s, image.width, rowSum);
        rowSum += RowSquaredError(row, s, x, image.width);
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
