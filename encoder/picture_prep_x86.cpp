// RGB565 reduction and squared error with SSE4.1 byte shuffles (16 pixels a block) and AVX2 (32).
//
// Splitting packed RGB triples: the 24 bytes of 8 pixels lie in two vectors, a (bytes 0-15) and b
// (bytes 16-23 in its low half); one shuffle of each puts a channel's bytes into 16-bit lanes, zero
// above, and an OR joins them. The second 8 pixels of a 48-byte block are brought into the same
// shape by byte alignment, so the same six shuffle patterns serve both halves. AVX2 does this in
// each 128-bit lane on its own, so a 256-bit vector holds pixels 0-7 and 16-23 (or 8-15 and 24-31).
//
// Reduction to 5 and 6 bits: _mm_mulhrs_epi16(v, k) is (v * k + 2^14) >> 15, and for every v in
// 0..255, (v * 3984 + 2^14) >> 15 = (v * 31 + 127) / 255 and (v * 8096 + 2^14) >> 15 =
// (v * 63 + 127) / 255 (checked for all 256 values of each by the tests against ToRgb565).
//
// Widening RGB565 to 8 bits by bit replication, with the unsigned high half of a 16-bit product:
// r5 x 2048 x 264 / 65536 = r5 x 33 / 4, whose floor is (r5 << 3) | (r5 >> 2); likewise
// g6 x 32 x 8320 / 65536 = g6 x 65 / 16, floor (g6 << 2) | (g6 >> 4); blue is moved to the top
// five bits first and widened as red.
#include "picture_prep_kernels.h"

#if QB_ENCODER_X86_KERNELS

#include <immintrin.h>

#define QB_TARGET_SSE41 __attribute__((target("sse4.1")))
#define QB_TARGET_AVX2 __attribute__((target("avx2")))

namespace qb {
namespace {

// Shuffle patterns: [channel][0] takes from a, [channel][1] from b (see above).
struct SplitPatterns {
    int8_t bytes[3][2][16];
};

constexpr SplitPatterns MakeSplitPatterns() {
    SplitPatterns s{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 8; ++i) {
            const int at = 3 * i + c;
            s.bytes[c][0][2 * i] = static_cast<int8_t>(at < 16 ? at : -128);
            s.bytes[c][1][2 * i] = static_cast<int8_t>(at < 16 ? -128 : at - 16);
            s.bytes[c][0][2 * i + 1] = -128;
            s.bytes[c][1][2 * i + 1] = -128;
        }
    return s;
}

constexpr SplitPatterns kSplit = MakeSplitPatterns();

constexpr short kRound5 = 3984, kRound6 = 8096;  // see the mulhrs identities above
constexpr short kWiden5 = 264, kWiden6 = 8320;   // and the widening ones

QB_TARGET_SSE41 inline __m128i Pattern(int channel, int from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSplit.bytes[channel][from]));
}

// The channels of 8 pixels, as 16-bit values.
struct Channels128 {
    __m128i r, g, b;
};

QB_TARGET_SSE41 inline Channels128 Split8(__m128i a, __m128i b) {
    Channels128 c;
    c.r = _mm_or_si128(_mm_shuffle_epi8(a, Pattern(0, 0)), _mm_shuffle_epi8(b, Pattern(0, 1)));
    c.g = _mm_or_si128(_mm_shuffle_epi8(a, Pattern(1, 0)), _mm_shuffle_epi8(b, Pattern(1, 1)));
    c.b = _mm_or_si128(_mm_shuffle_epi8(a, Pattern(2, 0)), _mm_shuffle_epi8(b, Pattern(2, 1)));
    return c;
}

QB_TARGET_SSE41 inline __m128i Rgb565Of(const Channels128& c) {
    const __m128i r = _mm_mulhrs_epi16(c.r, _mm_set1_epi16(kRound5));
    const __m128i g = _mm_mulhrs_epi16(c.g, _mm_set1_epi16(kRound6));
    const __m128i b = _mm_mulhrs_epi16(c.b, _mm_set1_epi16(kRound5));
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
}

// The squared error of 8 decoded pixels p against source channels c, in four 32-bit lanes.
QB_TARGET_SSE41 inline __m128i SquaredError8(__m128i p, const Channels128& c) {
    const __m128i wr =
        _mm_mulhi_epu16(_mm_and_si128(p, _mm_set1_epi16(static_cast<short>(0xF800))), _mm_set1_epi16(kWiden5));
    const __m128i wg = _mm_mulhi_epu16(_mm_and_si128(p, _mm_set1_epi16(0x07E0)), _mm_set1_epi16(kWiden6));
    const __m128i wb = _mm_mulhi_epu16(_mm_slli_epi16(p, 11), _mm_set1_epi16(kWiden5));
    const __m128i dr = _mm_sub_epi16(wr, c.r), dg = _mm_sub_epi16(wg, c.g), db = _mm_sub_epi16(wb, c.b);
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(dr, dr), _mm_madd_epi16(dg, dg)), _mm_madd_epi16(db, db));
}

QB_TARGET_SSE41 inline uint32_t LaneSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

QB_TARGET_AVX2 inline __m256i Load2x128(const void* low, const void* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

QB_TARGET_AVX2 inline __m256i Pattern256(int channel, int from) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kSplit.bytes[channel][from])));
}

struct Channels256 {
    __m256i r, g, b;
};

QB_TARGET_AVX2 inline Channels256 Split8x2(__m256i a, __m256i b) {
    Channels256 c;
    c.r = _mm256_or_si256(_mm256_shuffle_epi8(a, Pattern256(0, 0)), _mm256_shuffle_epi8(b, Pattern256(0, 1)));
    c.g = _mm256_or_si256(_mm256_shuffle_epi8(a, Pattern256(1, 0)), _mm256_shuffle_epi8(b, Pattern256(1, 1)));
    c.b = _mm256_or_si256(_mm256_shuffle_epi8(a, Pattern256(2, 0)), _mm256_shuffle_epi8(b, Pattern256(2, 1)));
    return c;
}

QB_TARGET_AVX2 inline __m256i Rgb565Of(const Channels256& c) {
    const __m256i r = _mm256_mulhrs_epi16(c.r, _mm256_set1_epi16(kRound5));
    const __m256i g = _mm256_mulhrs_epi16(c.g, _mm256_set1_epi16(kRound6));
    const __m256i b = _mm256_mulhrs_epi16(c.b, _mm256_set1_epi16(kRound5));
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r, 11), _mm256_slli_epi16(g, 5)), b);
}

QB_TARGET_AVX2 inline __m256i SquaredError8x2(__m256i p, const Channels256& c) {
    const __m256i wr = _mm256_mulhi_epu16(_mm256_and_si256(p, _mm256_set1_epi16(static_cast<short>(0xF800))),
                                          _mm256_set1_epi16(kWiden5));
    const __m256i wg = _mm256_mulhi_epu16(_mm256_and_si256(p, _mm256_set1_epi16(0x07E0)), _mm256_set1_epi16(kWiden6));
    const __m256i wb = _mm256_mulhi_epu16(_mm256_slli_epi16(p, 11), _mm256_set1_epi16(kWiden5));
    const __m256i dr = _mm256_sub_epi16(wr, c.r), dg = _mm256_sub_epi16(wg, c.g), db = _mm256_sub_epi16(wb, c.b);
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(dr, dr), _mm256_madd_epi16(dg, dg)),
                            _mm256_madd_epi16(db, db));
}

// The lanes together take at most 3 x 65025 per pixel, so the lanes of a run of 1024 pixels, and their
// sum, stay below 2^28.
constexpr uint32_t kLaneRun = 1024;

}  // namespace

QB_TARGET_SSE41 size_t Rgb565Blocks_Sse41(const uint8_t* rgb, uint16_t* pixels, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16, rgb += 48) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16));
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32));
        const __m128i low = Rgb565Of(Split8(x, y));
        const __m128i high = Rgb565Of(Split8(_mm_alignr_epi8(z, y, 8), _mm_srli_si128(z, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i + 8), high);
    }
    return i;
}

QB_TARGET_AVX2 size_t Rgb565Blocks_Avx2(const uint8_t* rgb, uint16_t* pixels, size_t count) {
    size_t i = 0;
    for (; i + 32 <= count; i += 32, rgb += 96) {
        const __m256i x = Load2x128(rgb, rgb + 48);
        const __m256i y = Load2x128(rgb + 16, rgb + 64);
        const __m256i z = Load2x128(rgb + 32, rgb + 80);
        const __m256i low = Rgb565Of(Split8x2(x, y));  // pixels 0-7 and 16-23
        const __m256i high = Rgb565Of(Split8x2(_mm256_alignr_epi8(z, y, 8), _mm256_srli_si256(z, 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + i), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + i + 16), _mm256_permute2x128_si256(low, high, 0x31));
    }
    return i + Rgb565Blocks_Sse41(rgb, pixels + i, count - i);
}

QB_TARGET_SSE41 uint32_t SquaredErrorBlocks_Sse41(const uint16_t* row, const uint8_t* source, uint32_t width,
                                                  uint64_t& sum) {
    const uint32_t blocks = width & ~15u;
    uint32_t x = 0;
    while (x < blocks) {
        const uint32_t end = blocks - x < kLaneRun ? blocks : x + kLaneRun;
        __m128i total = _mm_setzero_si128();
        for (; x < end; x += 16) {
            const uint8_t* s = source + 3 * static_cast<size_t>(x);
            const __m128i sx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i sy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
            const __m128i sz = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 8));
            total = _mm_add_epi32(total, SquaredError8(p0, Split8(sx, sy)));
            total = _mm_add_epi32(total, SquaredError8(p1, Split8(_mm_alignr_epi8(sz, sy, 8), _mm_srli_si128(sz, 8))));
        }
        sum += LaneSum(total);
    }
    return blocks;
}

QB_TARGET_AVX2 uint32_t SquaredErrorBlocks_Avx2(const uint16_t* row, const uint8_t* source, uint32_t width,
                                                uint64_t& sum) {
    const uint32_t blocks = width & ~31u;
    uint32_t x = 0;
    while (x < blocks) {
        const uint32_t end = blocks - x < kLaneRun ? blocks : x + kLaneRun;
        __m256i total = _mm256_setzero_si256();
        for (; x < end; x += 32) {
            const uint8_t* s = source + 3 * static_cast<size_t>(x);
            const __m256i sx = Load2x128(s, s + 48);
            const __m256i sy = Load2x128(s + 16, s + 64);
            const __m256i sz = Load2x128(s + 32, s + 80);
            const __m256i p0 = Load2x128(row + x, row + x + 16);  // pixels 0-7 and 16-23
            const __m256i p1 = Load2x128(row + x + 8, row + x + 24);
            total = _mm256_add_epi32(total, SquaredError8x2(p0, Split8x2(sx, sy)));
            total = _mm256_add_epi32(
                total, SquaredError8x2(p1, Split8x2(_mm256_alignr_epi8(sz, sy, 8), _mm256_srli_si256(sz, 8))));
        }
        sum += LaneSum(_mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1)));
    }
    return blocks +
           SquaredErrorBlocks_Sse41(row + blocks, source + 3 * static_cast<size_t>(blocks), width - blocks, sum);
}

}  // namespace qb

#endif  // QB_ENCODER_X86_KERNELS
