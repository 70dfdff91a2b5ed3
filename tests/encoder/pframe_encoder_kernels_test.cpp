// The block error kernels: the versions on eight-pixel rows give the plain versions' sums, on
// random channel values and on the extremes (the largest differences a channel can have).
#include "pframe_encoder_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qb {
namespace {

constexpr size_t kStride = 37;  // rows of an odd length, so source rows are not aligned

struct Planes {
    std::vector<int16_t> r, g, b;
    SourceBlock At(size_t offset) const { return SourceBlock{&r[offset], &g[offset], &b[offset], kStride}; }
};

// Channel values as the encoder holds them: red and blue 0..248 in steps of 8, green 0..252 in 4.
int16_t Red(uint32_t v) { return static_cast<int16_t>((v & 31) * 8); }
int16_t Green(uint32_t v) { return static_cast<int16_t>((v & 63) * 4); }

TEST(PFrameEncoderKernels, FastVersionsGiveThePlainSums) {
    std::mt19937 random(7);
    Planes planes;
    const size_t count = kStride * 12;
    for (size_t i = 0; i < count; ++i) {
        planes.r.push_back(Red(random()));
        planes.g.push_back(Green(random()));
        planes.b.push_back(Red(random()));
    }
    for (int trial = 0; trial < 200; ++trial) {
        TargetBlock t;
        for (int k = 0; k < 64; ++k) {
            // Every tenth trial has the extreme target against whatever the source holds.
            const bool extreme = trial % 10 == 0;
            t.r[k] = extreme ? 248 : Red(random());
            t.g[k] = extreme ? 0 : Green(random());
            t.b[k] = extreme ? 248 : Red(random());
        }
        const SourceBlock s = planes.At(random() % (count - 7 * kStride - 8));
        EXPECT_EQ(RankError(s, t), RankError_Plain(s, t));
        int32_t fast[4], plain[4];
        QuarterErrors(s, t, fast);
        QuarterErrors_Plain(s, t, plain);
        for (int q = 0; q < 4; ++q) EXPECT_EQ(fast[q], plain[q]) << "quarter " << q;
        int32_t fastPixels[64], plainPixels[64];
        EXPECT_EQ(PixelErrors(s, t, fastPixels), PixelErrors_Plain(s, t, plainPixels));
        for (int k = 0; k < 64; ++k) ASSERT_EQ(fastPixels[k], plainPixels[k]) << "pixel " << k;
        int32_t fastSums[kRects], plainSums[kRects];
        SumRectangles(fastPixels, fastSums);
        SumRectangles_Plain(plainPixels, plainSums);
        for (int k = 0; k < kRects; ++k) ASSERT_EQ(fastSums[k], plainSums[k]) << "rectangle " << k;
    }
}

TEST(PFrameEncoderKernels, RectangleSumsAddUpTheirPixels) {
    // Pixel k holds k + 1: every rectangle's sum is checked against its pixels one by one.
    int32_t e[64], sums[kRects];
    for (int k = 0; k < 64; ++k) e[k] = k + 1;
    SumRectangles(e, sums);
    for (int lh = 0; lh < 4; ++lh)
        for (int lw = 0; lw < 4; ++lw)
            for (int y = 0; y < 8; y += 1 << lh)
                for (int x = 0; x < 8; x += 1 << lw) {
                    int32_t expected = 0;
                    for (int r = y; r < y + (1 << lh); ++r)
                        for (int c = x; c < x + (1 << lw); ++c) expected += e[r * 8 + c];
                    ASSERT_EQ(sums[kRectIndex.At(x, y, lw, lh)], expected) << x << "," << y << " " << lw << "x" << lh;
                }
}

TEST(PFrameEncoderKernels, PlainSumsAreTheBlocksError) {
    // A source that differs from the target by 8 in red at one pixel of each quarter, and by 4 in
    // green at a pixel of row 2 (one of the ranking rows).
    Planes planes;
    planes.r.assign(kStride * 8, 0);
    planes.g.assign(kStride * 8, 0);
    planes.b.assign(kStride * 8, 0);
    const int places[4][2] = {{1, 1}, {0, 6}, {5, 2}, {7, 7}};
    for (const auto& p : places) planes.r[p[0] * kStride + p[1]] = 8;
    planes.g[2 * kStride + 3] = 4;
    TargetBlock t = {};
    const SourceBlock s = planes.At(0);
    int32_t quarter[4];
    QuarterErrors_Plain(s, t, quarter);
    EXPECT_EQ(quarter[0], 64 + 16);
    EXPECT_EQ(quarter[1], 64);
    EXPECT_EQ(quarter[2], 64);
    EXPECT_EQ(quarter[3], 64);
    EXPECT_EQ(RankError_Plain(s, t), 16 + 64);  // rows 2 and 5
    int32_t e[64];
    EXPECT_EQ(PixelErrors_Plain(s, t, e), 4 * 64 + 16);
    EXPECT_EQ(e[2 * 8 + 3], 16);
    EXPECT_EQ(e[7 * 8 + 7], 64);
}

}  // namespace
}  // namespace qb
