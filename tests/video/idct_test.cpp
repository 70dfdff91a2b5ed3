#include "video/idct.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

namespace qb {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int32_t> Samples(const std::vector<std::pair<int, int32_t>>& coefficients) {
    int32_t in[64] = {};
    for (const auto& c : coefficients) in[c.first] = c.second;
    std::vector<int32_t> out(64);
    InverseDct8x8(in, out.data());
    return out;
}

TEST(InverseDct, PinnedBlocks) {
    struct Case {
        int index;
        int32_t value;
        int32_t row[8];  // every row of the block
    };
    const Case cases[] = {
        {0, 100, {25, 25, 25, 25, 25, 25, 25, 25}},
        {0, 5, {1, 1, 1, 1, 1, 1, 1, 1}},
        {0, -5, {-2, -2, -2, -2, -2, -2, -2, -2}},  // floor, not truncation
        {1, 10, {2, 1, 1, 0, -1, -2, -2, -3}},      // dequantised to 150
        // The odd part forms z10 x -2.613126 before shifting: the negated product of the
        // positive constant would give 0 in column 4.
        {3, 5, {1, -1, -2, -1, 1, 1, 0, -2}},
        // 15500 x -171254 wraps at 32 bits before the shift (the smooth result would start
        // 242, -428, 85, 362).
        {5, 500, {242, 596, -939, 1386, -1387, 938, -597, -243}},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> out = Samples({{c.index, c.value}});
        for (int r = 0; r < 8; ++r)
            for (int j = 0; j < 8; ++j)
                EXPECT_EQ(out[8 * r + j], c.row[j])
                    << "coefficient " << c.index << " = " << c.value << " at " << r << "," << j;
    }
}

TEST(InverseDct, LeavesInputAlone) {
    int32_t in[64];
    for (int i = 0; i < 64; ++i) in[i] = i - 20;
    int32_t copy[64];
    memcpy(copy, in, sizeof in);
    int32_t out[64];
    InverseDct8x8(in, out);
    EXPECT_EQ(memcmp(in, copy, sizeof in), 0);
}

// A direct evaluation of the transform the fixed-point code approximates: the table entries carry
// the factors c(u) c(v), and one step is an eighth of the usual orthonormal scaling.
TEST(InverseDct, AgreesWithDirectModel) {
    auto c = [](int k) { return k == 0 ? 1.0 : sqrt(2.0) * cos(k * kPi / 16); };
    auto norm = [](int k) { return k == 0 ? sqrt(0.5) : 1.0; };
    std::mt19937 random(1234);
    for (int trial = 0; trial < 300; ++trial) {
        int32_t in[64] = {};
        // Magnitudes falling with frequency, as in pictures, keep every product inside 32 bits.
        const int nonzero = 1 + static_cast<int>(random() % 64);
        for (int n = 0; n < nonzero; ++n) {
            const int i = static_cast<int>(random() % 64);
            const int32_t limit = 120 / (1 + i / 8 + i % 8);
            in[i] = static_cast<int32_t>(random() % (2 * limit + 1)) - limit;
        }
        int32_t out[64];
        InverseDct8x8(in, out);
        for (int r = 0; r < 8; ++r) {
            for (int j = 0; j < 8; ++j) {
                double sum = 0;
                for (int u = 0; u < 8; ++u)
                    for (int v = 0; v < 8; ++v)
                        sum += norm(u) * norm(v) * in[8 * u + v] * kDequantTable[8 * u + v] / (c(u) * c(v)) *
                               cos((2 * r + 1) * u * kPi / 16) * cos((2 * j + 1) * v * kPi / 16);
                const double model = sum / 32;
                // The fixed-point result floors; allow for that and for the rounding of products.
                ASSERT_NEAR(out[8 * r + j], model - 0.5, 1.5) << "trial " << trial << " at " << r << "," << j;
            }
        }
    }
}

TEST(InverseDct, TablesAreTheirDerivations) {
    // Zig-zag: anti-diagonals from the top-left, the first going right, alternating direction.
    std::vector<int> zigzag;
    for (int d = 0; d < 15; ++d) {
        for (int i = 0; i <= d; ++i) {
            const int row = d % 2 ? i : d - i;
            const int column = d - row;
            if (row < 8 && column < 8) zigzag.push_back(8 * row + column);
        }
    }
    ASSERT_EQ(zigzag.size(), 64u);
    for (int j = 0; j < 64; ++j) EXPECT_EQ(kZigZag[j], zigzag[j]) << "position " << j;

    const int luminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    auto c = [](int k) { return k == 0 ? 1.0 : sqrt(2.0) * cos(k * kPi / 16); };
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            EXPECT_EQ(kDequantTable[8 * u + v], lround(luminance[8 * u + v] * c(u) * c(v))) << u << "," << v;
}

struct Macroblock {
    int32_t luma[256] = {};
    int32_t cb[64] = {};
    int32_t cr[64] = {};
};

uint16_t PackOne(int32_t y, int32_t u, int32_t v) {
    Macroblock m;
    for (int32_t& s : m.luma) s = y;
    for (int32_t& s : m.cb) s = u;
    for (int32_t& s : m.cr) s = v;
    uint16_t out[256];
    PackMacroblock(m.luma, m.cb, m.cr, out, 16);
    for (int i = 1; i < 256; ++i) EXPECT_EQ(out[i], out[0]);
    return out[0];
}

TEST(PackMacroblock, ColoursAndWrapArounds) {
    struct Case {
        int32_t y, u, v;
        uint16_t pixel;
    };
    const Case cases[] = {
        {0, 0, 0, 0x8410},                                                   // mid level in every channel
        {127, 0, 0, 0xFFFF},    {-128, 0, 0, 0x0000}, {127, 10, 0, 0xFFE2},  // blue 34 carries into green
        {-128, -10, 0, 0x001D},  // negative blue borrows from the fields above
        {140, 0, 0, 0x1081},     // red wraps to 12, green 268 spills into red, blue 33 carries
        {0, 0, -130, 0xFE10},    // red wraps, green 193
    };
    for (const Case& c : cases) EXPECT_EQ(PackOne(c.y, c.u, c.v), c.pixel) << c.y << " " << c.u << " " << c.v;
}

TEST(PackMacroblock, SamplesLandInTheirPlaces) {
    Macroblock m;
    m.cr[8 * 3 + 5] = 8;             // serves rows 6..7, columns 10..11 (luma block 1)
    m.luma[64 * 2 + 8 * 1 + 0] = 8;  // block 2 (bottom-left), row 1, column 0: pixel (9, 0)
    m.luma[64 * 3 + 8 * 7 + 7] = 8;  // block 3, row 7, column 7: pixel (15, 15)
    uint16_t out[256];
    PackMacroblock(m.luma, m.cb, m.cr, out, 16);
    std::vector<std::pair<int, int>> changed;
    for (int r = 0; r < 16; ++r)
        for (int j = 0; j < 16; ++j)
            if (out[16 * r + j] != 0x8410) changed.push_back({r, j});
    const std::vector<std::pair<int, int>> expected = {{6, 10}, {6, 11}, {7, 10}, {7, 11}, {9, 0}, {15, 15}};
    EXPECT_EQ(changed, expected);
}

TEST(ReconstructMacroblock, DeZigzagsAndWritesOnlyItsArea) {
    int16_t coefficients[kMacroblockCoefficients] = {};
    coefficients[2] = 100;  // block 0, sent third: natural index 8, the first vertical frequency
    constexpr size_t kStride = 20;
    std::vector<uint16_t> picture(kStride * 17, 0xABCD);
    ReconstructMacroblock(coefficients, picture.data(), kStride);

    int32_t natural[64] = {};
    natural[8] = 100;
    int32_t luma[256] = {};
    InverseDct8x8(natural, luma);
    int32_t zero[64] = {};
    uint16_t expected[256];
    PackMacroblock(luma, zero, zero, expected, 16);
    EXPECT_NE(expected[0], expected[16]);  // varies from row to row
    EXPECT_EQ(expected[0], expected[7]);   // not along a row
    for (size_t r = 0; r < 17; ++r)
        for (size_t j = 0; j < kStride; ++j) {
            const uint16_t want = r < 16 && j < 16 ? expected[16 * r + j] : 0xABCD;
            EXPECT_EQ(picture[r * kStride + j], want) << r << "," << j;
        }
}

}  // namespace
}  // namespace qb
