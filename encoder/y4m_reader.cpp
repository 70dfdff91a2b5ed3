// YUV4MPEG2 parsing and conversion to RGB (BT.601 matrix, studio or full range).
#include "y4m_reader.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>

// The vector conversion needs SSE2; a build without fast paths (QB_SIMD=0) keeps to the plain one.
#if defined(__SSE2__) && !(defined(QB_SIMD) && !QB_SIMD)
#define QB_Y4M_SSE2 1
#include <emmintrin.h>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same steps in the three-operand encoding with byte shuffles, where the processor has it.
#define QB_Y4M_AVX2 1
#include <immintrin.h>
#else
#define QB_Y4M_AVX2 0
#endif
#else
#define QB_Y4M_SSE2 0
#define QB_Y4M_AVX2 0
#endif

namespace qb {
namespace {

constexpr size_t kMaxHeaderLine = 4096;

// Reads one line (without its '\n') of at most kMaxHeaderLine bytes. 1: a line; 0: end of file
// before any byte; -1: end of file inside the line, or a line too long.
int ReadLine(FILE* file, std::string& line) {
    line.clear();
    for (;;) {
        const int c = fgetc(file);
        if (c == EOF) return line.empty() ? 0 : -1;
        if (c == '\n') return 1;
        if (line.size() >= kMaxHeaderLine) return -1;
        line.push_back(static_cast<char>(c));
    }
}

// A decimal number of at most nine digits (no sign); false for anything else.
bool ParseNumber(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    value = v;
    return true;
}

// v rounded to the nearest integer (halves up) and clamped to 0..255. Taking the integer part away
// from a value below 256 is exact, so this rounds as std::lround does.
uint8_t ClampByte(double v) {
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    const int whole = static_cast<int>(v);
    return static_cast<uint8_t>(whole + (v - whole >= 0.5));
}

// Fixed point of the vector conversion: 20 fraction bits in 32-bit lanes. A factor is split as
// high * 128 + low so that _mm_madd_epi16 on the pair (sample, sample << 7) makes its product
// exactly; both halves fit 16 bits for every factor of the matrix, and every sum stays far inside
// 32 bits (about -300..600 times 2^20).
constexpr int kFractionBits = 20;
constexpr int32_t kOne = 1 << kFractionBits;
// Half the width of the window around a rounding half where the fixed point cannot decide. The
// offset adds it, so a value of the window has all of kUncertain's bits clear.
constexpr int32_t kHalfWindow = 1 << 8;
[[maybe_unused]] constexpr int32_t kUncertain = (kOne - 1) & ~(2 * kHalfWindow - 1);

int32_t Fixed(double factor) { return static_cast<int32_t>(std::lround(factor * kOne)); }

// How far factor * sample for |sample| <= largest may be from its fixed-point form.
double FixedError(double factor, int32_t fixed, double largest) {
    return std::fabs(fixed - factor * kOne) / kOne * largest;
}

}  // namespace

YuvToRgb::YuvToRgb(bool fullRange, Level most) {
    const double lumaScale = fullRange ? 1.0 : 255.0 / 219.0;
    const double chromaScale = fullRange ? 1.0 : 255.0 / 224.0;
    const double lumaOffset = fullRange ? 0.0 : 16.0;
    double redOfV[256], blueOfU[256];
    for (int i = 0; i < 256; ++i) {
        lumaOf_[i] = (i - lumaOffset) * lumaScale;
        const double c = (i - 128.0) * chromaScale;
        redOfV[i] = 1.402 * c;
        greenOfU_[i] = 0.344136 * c;
        greenOfV_[i] = 0.714136 * c;
        blueOfU[i] = 1.772 * c;
    }
    redOf_.resize(65536);
    blueOf_.resize(65536);
    for (int l = 0; l < 256; ++l)
        for (int c = 0; c < 256; ++c) {
            redOf_[l * 256 + c] = ClampByte(lumaOf_[l] + redOfV[c]);
            blueOf_[l * 256 + c] = ClampByte(lumaOf_[l] + blueOfU[c]);
        }

    fixedLuma_ = Fixed(lumaScale);
    fixedRed_ = Fixed(1.402 * chromaScale);
    fixedGreenU_ = -Fixed(0.344136 * chromaScale);
    fixedGreenV_ = -Fixed(0.714136 * chromaScale);
    fixedBlue_ = Fixed(1.772 * chromaScale);
    fixedOffset_ = -fixedLuma_ * static_cast<int32_t>(lumaOffset) + kOne / 2 + kHalfWindow;
    // The fixed point is trusted only where its error against the formula (each factor's rounding
    // times the largest sample, luma 255 and chroma 128 from the middle, and a margin far above the
    // double formula's own rounding) stays within half the window.
    const double lumaError = FixedError(lumaScale, fixedLuma_, 255.0) + 1e-9;
    const double redError = lumaError + FixedError(1.402 * chromaScale, fixedRed_, 128.0);
    const double greenError = lumaError + FixedError(0.344136 * chromaScale, -fixedGreenU_, 128.0) +
                              FixedError(0.714136 * chromaScale, -fixedGreenV_, 128.0);
    const double blueError = lumaError + FixedError(1.772 * chromaScale, fixedBlue_, 128.0);
    const double worst = std::max(redError, std::max(greenError, blueError));
    Level best = Level::Plain;
    if (worst <= static_cast<double>(kHalfWindow) / kOne) {
#if QB_Y4M_AVX2
        __builtin_cpu_init();
        best = __builtin_cpu_supports("avx2") ? Level::Avx2 : Level::Sse2;
#elif QB_Y4M_SSE2
        best = Level::Sse2;
#endif
    }
    level_ = std::min(best, most);
}

void YuvToRgb::Pixel(uint8_t l, uint8_t u, uint8_t v, uint8_t* out) const {
    out[0] = redOf_[l * 256 + v];
    out[1] = ClampByte(lumaOf_[l] - greenOfU_[u] - greenOfV_[v]);
    out[2] = blueOf_[l * 256 + u];
}

void YuvToRgb::RowPlain(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, int chromaShift,
                        uint8_t* out) const {
    for (uint32_t x = 0; x < width; ++x, out += 3) Pixel(luma[x], u[x >> chromaShift], v[x >> chromaShift], out);
}

#if QB_Y4M_SSE2
namespace {

// A factor as the 16-bit pair _mm_madd_epi16 multiplies with (sample, sample << 7).
__attribute__((always_inline)) inline __m128i SplitFactor(int32_t factor) {
    const uint32_t high = static_cast<uint16_t>(factor >> 7), low = static_cast<uint16_t>(factor & 127);
    return _mm_set1_epi32(static_cast<int32_t>(high << 16 | low));
}

// 8 samples (16-bit lanes) as the pairs (sample, sample << 7) of 4 + 4 lanes.
__attribute__((always_inline)) inline void Pairs(__m128i samples, __m128i& low, __m128i& high) {
    const __m128i shifted = _mm_slli_epi16(samples, 7);
    low = _mm_unpacklo_epi16(samples, shifted);
    high = _mm_unpackhi_epi16(samples, shifted);
}

// Where chroma covers a pair of pixels, the steps take the even pixels apart from the odd ones, so
// that one chroma term serves both without being repeated: the luma terms and the bytes come in the
// order 0, 2, .. 14, then 1, 3, .. 15. The pixel of each byte of that order:
inline uint32_t PairedPixel(uint32_t byte) {
    const uint32_t within = byte & 7;
    return (byte & ~15u) + 2 * within + ((byte >> 3) & 1);
}

// One channel of 16 pixels: its chroma terms (4 lanes a vector: 16 of them, or 8 that serve the
// even pixels and then the odd ones) plus the luma terms, which hold the offset. The bytes are
// rounded by the shift (the offset holds the half) and clamped to 0..255 by the saturating packs;
// certain gets a zero byte for each pixel whose value lies in the uncertain window (the packs
// saturate: zero stays zero and nothing else becomes zero).
template <int kChromaShift>
__attribute__((always_inline)) inline __m128i Channel(const __m128i* chroma, const __m128i* lumaTerm, __m128i uncertain,
                                                      __m128i& certain) {
    __m128i value[4];
    for (int i = 0; i < 4; ++i) {
        value[i] = _mm_add_epi32(chroma[kChromaShift == 0 ? i : i & 1], lumaTerm[i]);
    }
    const __m128i bytes = _mm_packus_epi16(
        _mm_packs_epi32(_mm_srai_epi32(value[0], kFractionBits), _mm_srai_epi32(value[1], kFractionBits)),
        _mm_packs_epi32(_mm_srai_epi32(value[2], kFractionBits), _mm_srai_epi32(value[3], kFractionBits)));
    const __m128i window =
        _mm_packs_epi16(_mm_packs_epi32(_mm_and_si128(value[0], uncertain), _mm_and_si128(value[1], uncertain)),
                        _mm_packs_epi32(_mm_and_si128(value[2], uncertain), _mm_and_si128(value[3], uncertain)));
    certain = _mm_min_epu8(certain, window);
    return bytes;
}

// A channel's 16 bytes in the pixels' order.
template <int kChromaShift>
__attribute__((always_inline)) inline __m128i InPixelOrder(__m128i bytes) {
    return kChromaShift == 0 ? bytes : _mm_unpacklo_epi8(bytes, _mm_unpackhi_epi64(bytes, bytes));
}

// 16 pixels' red, green and blue bytes as 48 bytes of triples, in four 16-byte stores 12 bytes
// apart (each store's last 4 bytes are zero, and the next store or whatever follows rewrites them).
__attribute__((always_inline)) inline void StoreTriples(__m128i red, __m128i green, __m128i blue, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i rgLow = _mm_unpacklo_epi8(red, green), rgHigh = _mm_unpackhi_epi8(red, green);
    const __m128i bLow = _mm_unpacklo_epi8(blue, zero), bHigh = _mm_unpackhi_epi8(blue, zero);
    const __m128i quads[4] = {_mm_unpacklo_epi16(rgLow, bLow), _mm_unpackhi_epi16(rgLow, bLow),
                              _mm_unpacklo_epi16(rgHigh, bHigh), _mm_unpackhi_epi16(rgHigh, bHigh)};
    // In each 64-bit half, the second pixel's three bytes moved down next to the first's.
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i second =
        _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF, static_cast<int>(0xFF000000u));
    for (int i = 0; i < 4; ++i) {
        const __m128i six =
            _mm_or_si128(_mm_and_si128(quads[i], first), _mm_and_si128(_mm_srli_epi64(quads[i], 8), second));
        const __m128i twelve = _mm_or_si128(_mm_move_epi64(six), _mm_slli_si128(_mm_srli_si128(six, 8), 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * i), twelve);
    }
}

#if QB_Y4M_AVX2
// Byte shuffles that take 16 pixels' channel bytes to the triples: for each of the three 16-byte
// parts of the output and each channel, the byte that lands on each byte, or none (0x80). The
// bytes in the pixels' order, or even pixels first (paired).
struct TripleShuffles {
    uint8_t select[3][3][16];
    constexpr explicit TripleShuffles(bool paired) : select() {
        for (int part = 0; part < 3; ++part)
            for (int channel = 0; channel < 3; ++channel)
                for (int i = 0; i < 16; ++i) {
                    const int at = 16 * part + i, pixel = at / 3;
                    const int byte = paired ? (pixel & 1) * 8 + pixel / 2 : pixel;
                    select[part][channel][i] = static_cast<uint8_t>(at % 3 == channel ? byte : 0x80);
                }
    }
};
constexpr TripleShuffles kTripleShuffles[2] = {TripleShuffles(false), TripleShuffles(true)};

// StoreTriples with byte shuffles: the 48 bytes exactly, in three stores.
template <bool kPaired>
__attribute__((target("avx2"))) inline void ShuffleTriples(__m128i red, __m128i green, __m128i blue, uint8_t* out) {
    for (int part = 0; part < 3; ++part) {
        const auto* select = kTripleShuffles[kPaired].select[part];
        const __m128i bytes = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(red, _mm_loadu_si128(reinterpret_cast<const __m128i*>(select[0]))),
                         _mm_shuffle_epi8(green, _mm_loadu_si128(reinterpret_cast<const __m128i*>(select[1])))),
            _mm_shuffle_epi8(blue, _mm_loadu_si128(reinterpret_cast<const __m128i*>(select[2]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), bytes);
    }
}
#endif

}  // namespace

template <int kChromaShift, bool kShuffle>
inline uint32_t YuvToRgb::VectorRow(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width,
                                    uint8_t* out, size_t room) const {
    const __m128i zero = _mm_setzero_si128(), middle = _mm_set1_epi16(128);
    const __m128i lumaFactor = SplitFactor(fixedLuma_), redFactor = SplitFactor(fixedRed_);
    const __m128i greenUFactor = SplitFactor(fixedGreenU_), greenVFactor = SplitFactor(fixedGreenV_);
    const __m128i blueFactor = SplitFactor(fixedBlue_);
    const __m128i offset = _mm_set1_epi32(fixedOffset_), uncertain = _mm_set1_epi32(kUncertain);
    constexpr int kChromaVectors = kChromaShift == 0 ? 4 : 2;
    uint32_t x = 0;
    // 16 pixels a step, while the stores fit (52 bytes from the step's first pixel, 48 shuffled).
    constexpr size_t kStored = kShuffle ? 48 : 52;
    for (; x + 16 <= width && 3 * static_cast<size_t>(x) + kStored <= room; x += 16) {
        const __m128i l8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
        __m128i lumaTerm[4];
        if (kChromaShift == 0) {
            Pairs(_mm_unpacklo_epi8(l8, zero), lumaTerm[0], lumaTerm[1]);
            Pairs(_mm_unpackhi_epi8(l8, zero), lumaTerm[2], lumaTerm[3]);
        } else {
            Pairs(_mm_and_si128(l8, _mm_set1_epi16(0xFF)), lumaTerm[0], lumaTerm[1]);
            Pairs(_mm_srli_epi16(l8, 8), lumaTerm[2], lumaTerm[3]);
        }
        for (__m128i& term : lumaTerm) term = _mm_add_epi32(_mm_madd_epi16(term, lumaFactor), offset);
        // Chroma samples less 128 as pairs: 16 of them, or 8 for 16 pixels.
        __m128i uPairs[4], vPairs[4];
        if (kChromaShift == 0) {
            const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
            const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
            Pairs(_mm_sub_epi16(_mm_unpacklo_epi8(u8, zero), middle), uPairs[0], uPairs[1]);
            Pairs(_mm_sub_epi16(_mm_unpackhi_epi8(u8, zero), middle), uPairs[2], uPairs[3]);
            Pairs(_mm_sub_epi16(_mm_unpacklo_epi8(v8, zero), middle), vPairs[0], vPairs[1]);
            Pairs(_mm_sub_epi16(_mm_unpackhi_epi8(v8, zero), middle), vPairs[2], vPairs[3]);
        } else {
            const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
            const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
            Pairs(_mm_sub_epi16(_mm_unpacklo_epi8(u8, zero), middle), uPairs[0], uPairs[1]);
            Pairs(_mm_sub_epi16(_mm_unpacklo_epi8(v8, zero), middle), vPairs[0], vPairs[1]);
        }
        __m128i certain = _mm_set1_epi8(-1), chroma[kChromaVectors];
        for (int i = 0; i < kChromaVectors; ++i) chroma[i] = _mm_madd_epi16(vPairs[i], redFactor);
        const __m128i red = Channel<kChromaShift>(chroma, lumaTerm, uncertain, certain);
        for (int i = 0; i < kChromaVectors; ++i)
            chroma[i] = _mm_add_epi32(_mm_madd_epi16(uPairs[i], greenUFactor), _mm_madd_epi16(vPairs[i], greenVFactor));
        const __m128i green = Channel<kChromaShift>(chroma, lumaTerm, uncertain, certain);
        for (int i = 0; i < kChromaVectors; ++i) chroma[i] = _mm_madd_epi16(uPairs[i], blueFactor);
        const __m128i blue = Channel<kChromaShift>(chroma, lumaTerm, uncertain, certain);
#if QB_Y4M_AVX2
        if (kShuffle)
            ShuffleTriples<kChromaShift != 0>(red, green, blue, out + 3 * static_cast<size_t>(x));
        else
#endif
            StoreTriples(InPixelOrder<kChromaShift>(red), InPixelOrder<kChromaShift>(green),
                         InPixelOrder<kChromaShift>(blue), out + 3 * static_cast<size_t>(x));
        // The pixels with a value next to a half: from the formula itself.
        for (unsigned unsure = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(certain, zero))); unsure != 0;
             unsure &= unsure - 1) {
            const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(unsure));
            const uint32_t at = x + (kChromaShift == 0 ? bit : PairedPixel(bit));
            Pixel(luma[at], u[at >> kChromaShift], v[at >> kChromaShift], out + 3 * static_cast<size_t>(at));
        }
    }
    return x;
}

__attribute__((flatten)) uint32_t YuvToRgb::VectorRowSse2(const uint8_t* luma, const uint8_t* u, const uint8_t* v,
                                                          uint32_t width, int chromaShift, uint8_t* out,
                                                          size_t room) const {
    return chromaShift == 0 ? VectorRow<0, false>(luma, u, v, width, out, room)
                            : VectorRow<1, false>(luma, u, v, width, out, room);
}

#if QB_Y4M_AVX2
namespace {

// Pairs, Channel and the triples of 32 pixels in 256-bit vectors. Unpacks and packs work inside
// each 128-bit half, and every pack undoes an unpack, so the bytes come out in the pixels' order:
// the low half of each vector holds the first 16 pixels, the high half the next 16.
__attribute__((target("avx2"), always_inline)) inline void Pairs256(__m256i samples, __m256i& low, __m256i& high) {
    const __m256i shifted = _mm256_slli_epi16(samples, 7);
    low = _mm256_unpacklo_epi16(samples, shifted);
    high = _mm256_unpackhi_epi16(samples, shifted);
}

template <int kChromaShift>
__attribute__((target("avx2"), always_inline)) inline __m256i Channel256(const __m256i* chroma, const __m256i* lumaTerm,
                                                                         __m256i uncertain, __m256i& certain) {
    __m256i value[4];
    for (int i = 0; i < 4; ++i) {
        value[i] = _mm256_add_epi32(chroma[kChromaShift == 0 ? i : i & 1], lumaTerm[i]);
    }
    const __m256i bytes = _mm256_packus_epi16(
        _mm256_packs_epi32(_mm256_srai_epi32(value[0], kFractionBits), _mm256_srai_epi32(value[1], kFractionBits)),
        _mm256_packs_epi32(_mm256_srai_epi32(value[2], kFractionBits), _mm256_srai_epi32(value[3], kFractionBits)));
    const __m256i window = _mm256_packs_epi16(
        _mm256_packs_epi32(_mm256_and_si256(value[0], uncertain), _mm256_and_si256(value[1], uncertain)),
        _mm256_packs_epi32(_mm256_and_si256(value[2], uncertain), _mm256_and_si256(value[3], uncertain)));
    certain = _mm256_min_epu8(certain, window);
    return bytes;
}

}  // namespace

// 32 pixels a step in 256-bit vectors, then a 16-pixel step of VectorRow where 16 are left.
// Flattened: the steps and their helpers are compiled here, for this processor.
template <int kChromaShift>
__attribute__((target("avx2"), flatten)) uint32_t YuvToRgb::WideRow(const uint8_t* luma, const uint8_t* u,
                                                                    const uint8_t* v, uint32_t width, uint8_t* out,
                                                                    size_t room) const {
    const __m256i zero = _mm256_setzero_si256(), middle = _mm256_set1_epi16(128);
    const __m256i lumaFactor = _mm256_broadcastsi128_si256(SplitFactor(fixedLuma_));
    const __m256i redFactor = _mm256_broadcastsi128_si256(SplitFactor(fixedRed_));
    const __m256i greenUFactor = _mm256_broadcastsi128_si256(SplitFactor(fixedGreenU_));
    const __m256i greenVFactor = _mm256_broadcastsi128_si256(SplitFactor(fixedGreenV_));
    const __m256i blueFactor = _mm256_broadcastsi128_si256(SplitFactor(fixedBlue_));
    const __m256i offset = _mm256_set1_epi32(fixedOffset_), uncertain = _mm256_set1_epi32(kUncertain);
    __m256i select[3][3];
    for (int part = 0; part < 3; ++part)
        for (int channel = 0; channel < 3; ++channel)
            select[part][channel] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTripleShuffles[kChromaShift].select[part][channel])));
    constexpr int kChromaVectors = kChromaShift == 0 ? 4 : 2;
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i l8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
        __m256i lumaTerm[4];
        if (kChromaShift == 0) {
            Pairs256(_mm256_unpacklo_epi8(l8, zero), lumaTerm[0], lumaTerm[1]);
            Pairs256(_mm256_unpackhi_epi8(l8, zero), lumaTerm[2], lumaTerm[3]);
        } else {
            Pairs256(_mm256_and_si256(l8, _mm256_set1_epi16(0xFF)), lumaTerm[0], lumaTerm[1]);
            Pairs256(_mm256_srli_epi16(l8, 8), lumaTerm[2], lumaTerm[3]);
        }
        for (__m256i& term : lumaTerm) term = _mm256_add_epi32(_mm256_madd_epi16(term, lumaFactor), offset);
        __m256i uPairs[4], vPairs[4];
        if (kChromaShift == 0) {
            const __m256i u8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x));
            const __m256i v8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
            Pairs256(_mm256_sub_epi16(_mm256_unpacklo_epi8(u8, zero), middle), uPairs[0], uPairs[1]);
            Pairs256(_mm256_sub_epi16(_mm256_unpackhi_epi8(u8, zero), middle), uPairs[2], uPairs[3]);
            Pairs256(_mm256_sub_epi16(_mm256_unpacklo_epi8(v8, zero), middle), vPairs[0], vPairs[1]);
            Pairs256(_mm256_sub_epi16(_mm256_unpackhi_epi8(v8, zero), middle), vPairs[2], vPairs[3]);
        } else {
            // 16 chroma samples widened across both halves: the first 8 (the first 16 pixels') low.
            const __m256i u16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)));
            const __m256i v16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)));
            Pairs256(_mm256_sub_epi16(u16, middle), uPairs[0], uPairs[1]);
            Pairs256(_mm256_sub_epi16(v16, middle), vPairs[0], vPairs[1]);
        }
        __m256i certain = _mm256_set1_epi8(-1), chroma[kChromaVectors];
        for (int i = 0; i < kChromaVectors; ++i) chroma[i] = _mm256_madd_epi16(vPairs[i], redFactor);
        const __m256i red = Channel256<kChromaShift>(chroma, lumaTerm, uncertain, certain);
        for (int i = 0; i < kChromaVectors; ++i)
            chroma[i] = _mm256_add_epi32(_mm256_madd_epi16(uPairs[i], greenUFactor),
                                         _mm256_madd_epi16(vPairs[i], greenVFactor));
        const __m256i green = Channel256<kChromaShift>(chroma, lumaTerm, uncertain, certain);
        for (int i = 0; i < kChromaVectors; ++i) chroma[i] = _mm256_madd_epi16(uPairs[i], blueFactor);
        const __m256i blue = Channel256<kChromaShift>(chroma, lumaTerm, uncertain, certain);
        // Each half shuffled to its 16 pixels' three parts; the halves put back in order.
        __m256i parts[3];
        for (int part = 0; part < 3; ++part)
            parts[part] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(red, select[part][0]), _mm256_shuffle_epi8(green, select[part][1])),
                _mm256_shuffle_epi8(blue, select[part][2]));
        uint8_t* at = out + 3 * static_cast<size_t>(x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(parts[0], parts[1], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 32), _mm256_permute2x128_si256(parts[2], parts[0], 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 64), _mm256_permute2x128_si256(parts[1], parts[2], 0x31));
        for (unsigned unsure = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(certain, zero)));
             unsure != 0; unsure &= unsure - 1) {
            const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(unsure));
            const uint32_t p = x + (kChromaShift == 0 ? bit : PairedPixel(bit));
            Pixel(luma[p], u[p >> kChromaShift], v[p >> kChromaShift], out + 3 * static_cast<size_t>(p));
        }
    }
    const size_t done = 3 * static_cast<size_t>(x);
    return x + VectorRow<kChromaShift, true>(luma + x, u + (x >> kChromaShift), v + (x >> kChromaShift), width - x,
                                             out + done, room - done);
}

uint32_t YuvToRgb::VectorRowAvx2(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width,
                                 int chromaShift, uint8_t* out, size_t room) const {
    return chromaShift == 0 ? WideRow<0>(luma, u, v, width, out, room) : WideRow<1>(luma, u, v, width, out, room);
}
#endif
#endif

void YuvToRgb::Row(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, int chromaShift,
                   uint8_t* out, size_t room) const {
    uint32_t x = 0;
#if QB_Y4M_SSE2
#if QB_Y4M_AVX2
    if (level_ == Level::Avx2)
        x = VectorRowAvx2(luma, u, v, width, chromaShift, out, room);
    else
#endif
        if (level_ == Level::Sse2)
        x = VectorRowSse2(luma, u, v, width, chromaShift, out, room);
#else
    (void)room;
#endif
    for (; x < width; ++x) Pixel(luma[x], u[x >> chromaShift], v[x >> chromaShift], out + 3 * static_cast<size_t>(x));
}

bool Y4mReader::Open(FILE* file, std::string* error) {
    file_ = file;
    std::string line;
    const int got = ReadLine(file, line);
    if (got == 0) {
        *error = "empty input: no YUV4MPEG2 header";
        return false;
    }
    if (got < 0 || line.compare(0, 10, "YUV4MPEG2 ") != 0) {
        *error = "not a YUV4MPEG2 stream (the first line must start with \"YUV4MPEG2 \")";
        return false;
    }
    bool haveWidth = false, haveHeight = false;
    size_t pos = 10;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        const std::string token = line.substr(pos, end - pos);
        pos = end + 1;
        if (token.empty()) continue;
        const std::string value = token.substr(1);
        switch (token[0]) {
            case 'W':
                if (!ParseNumber(value, width_)) {
                    *error = "bad width in YUV4MPEG2 header: " + token;
                    return false;
                }
                haveWidth = true;
                break;
            case 'H':
                if (!ParseNumber(value, height_)) {
                    *error = "bad height in YUV4MPEG2 header: " + token;
                    return false;
                }
                haveHeight = true;
                break;
            case 'F': {
                const size_t colon = value.find(':');
                uint32_t n = 0, d = 0;
                if (colon == std::string::npos || !ParseNumber(value.substr(0, colon), n) ||
                    !ParseNumber(value.substr(colon + 1), d) || d == 0) {
                    *error = "bad frame rate in YUV4MPEG2 header: " + token;
                    return false;
                }
                rate_ = {n, d};
                break;
            }
            case 'I':
                interlaced_ = !(value == "p" || value == "?");
                break;
            case 'C':
                colourSpace_ = value;
                break;
            case 'X':
                if (value == "COLORRANGE=FULL") fullRange_ = true;
                if (value == "COLORRANGE=LIMITED") fullRange_ = false;
                break;
            default:
                break;  // aspect ratio and future tags do not matter here
        }
    }
    if (!haveWidth || !haveHeight) {
        *error = "YUV4MPEG2 header lacks its width (W) or height (H)";
        return false;
    }
    if (width_ == 0 || height_ == 0 || width_ > kMaxY4mSide || height_ > kMaxY4mSide) {
        *error = "unsupported picture size " + std::to_string(width_) + "x" + std::to_string(height_) +
                 " (each side must be 1.." + std::to_string(kMaxY4mSide) + ")";
        return false;
    }
    if (colourSpace_ == "420jpeg" || colourSpace_ == "420mpeg2" || colourSpace_ == "420paldv" ||
        colourSpace_ == "420") {
        sampling_ = Sampling::Yuv420;
    } else if (colourSpace_ == "422") {
        sampling_ = Sampling::Yuv422;
    } else if (colourSpace_ == "444") {
        sampling_ = Sampling::Yuv444;
    } else if (colourSpace_ == "mono") {
        sampling_ = Sampling::Mono;
    } else {
        *error = "unsupported YUV4MPEG2 colour space C" + colourSpace_ +
                 " (8-bit C420jpeg, C420mpeg2, C420paldv, C420, C422, C444 or Cmono are read; "
                 "convert with ffmpeg -pix_fmt yuv420p)";
        return false;
    }
    return true;
}

uint64_t Y4mReader::FrameBytes() const {
    const uint64_t w = width_, h = height_;
    switch (sampling_) {
        case Sampling::Yuv420:
            return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        case Sampling::Yuv422:
            return w * h + 2 * ((w + 1) / 2) * h;
        case Sampling::Yuv444:
            return 3 * w * h;
        case Sampling::Mono:
            return w * h;
    }
    return 0;
}

int Y4mReader::ReadFrame(RgbImage& image, std::string* error) {
    std::string line;
    const int got = ReadLine(file_, line);
    if (got == 0) return 0;
    if (got < 0 || line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        *error = "damaged stream: frame " + std::to_string(framesRead_) + " does not start with FRAME";
        return -1;
    }
    const uint64_t w = width_, h = height_;
    uint64_t cw = w, ch = h;
    switch (sampling_) {
        case Sampling::Yuv420:
            cw = (w + 1) / 2;
            ch = (h + 1) / 2;
            break;
        case Sampling::Yuv422:
            cw = (w + 1) / 2;
            break;
        case Sampling::Yuv444:
            break;
        case Sampling::Mono:
            cw = ch = 0;
            break;
    }
    const uint64_t lumaBytes = w * h;
    const uint64_t frameBytes = lumaBytes + 2 * cw * ch;
    planes_.resize(static_cast<size_t>(frameBytes));
    const size_t read = fread(planes_.data(), 1, planes_.size(), file_);
    if (read != planes_.size()) {
        cutNotice_ = "the input ends inside frame " + std::to_string(framesRead_) + " (" + std::to_string(read) +
                     " of its " + std::to_string(frameBytes) + " bytes); the " + std::to_string(framesRead_) +
                     " whole frames before it are used";
        return 0;
    }
    ++framesRead_;

    const uint8_t* yPlane = planes_.data();
    const uint8_t* uPlane = yPlane + lumaBytes;
    const uint8_t* vPlane = uPlane + cw * ch;
    image.width = width_;
    image.height = height_;
    image.rgb.resize(static_cast<size_t>(lumaBytes * 3));
    if (!convert_) convert_.reset(new YuvToRgb(fullRange_));
    const bool mono = sampling_ == Sampling::Mono;
    if (mono && neutral_.size() != w) neutral_.assign(static_cast<size_t>(w), 128);  // no colour
    const int chromaShift = sampling_ == Sampling::Yuv420 || sampling_ == Sampling::Yuv422 ? 1 : 0;
    uint8_t* const rgb = image.rgb.data();
    const size_t rgbBytes = image.rgb.size();
    for (uint64_t y = 0; y < h; ++y) {
        const uint64_t cy = sampling_ == Sampling::Yuv420 ? y / 2 : y;
        const uint8_t* uRow = mono ? neutral_.data() : uPlane + cy * cw;
        const uint8_t* vRow = mono ? neutral_.data() : vPlane + cy * cw;
        const size_t at = static_cast<size_t>(y * w * 3);
        convert_->Row(yPlane + y * w, uRow, vRow, width_, chromaShift, rgb + at, rgbBytes - at);
    }
    return 1;
}

}  // namespace qb
