// The I-frame encoder's vector kernels against their plain versions: the same doubles and sums, on
// random input and at the extremes.
#include "iframe_encoder_kernels.h"

#include <gtest/gtest.h>
#include <string.h>

#include <stdint.h>

#include <random>

#include "iframe_encoder.h"
#include "video/fast_path_support.h"
#include "video/idct.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

// Blocks of samples as the encoder makes them (whole samples plus a half, moved by the wrap
// repairs by fractions) and beyond: random, saturated at either end, alternating extremes.
std::vector<std::vector<double>> SampleBlocks() {
    std::vector<std::vector<double>> blocks;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> real(-400, 400);
    std::uniform_int_distribution<int> whole(-128, 127);
    for (int n = 0; n < 200; ++n) {
        std::vector<double> block(64);
        for (double& s : block) s = n % 2 ? real(random) : whole(random) + 0.5;
        blocks.push_back(block);
    }
    for (double extreme : {-128.5, 127.5, 255.5, -1e6, 1e6}) {
        blocks.push_back(std::vector<double>(64, extreme));
        std::vector<double> checker(64);
        for (int i = 0; i < 64; ++i) checker[i] = (i + i / 8) % 2 ? extreme : -extreme;
        blocks.push_back(checker);
    }
    return blocks;
}

TEST(IFrameEncoderKernels, TransformVersionsGiveTheSameDoubles) {
    for (const std::vector<double>& block : SampleBlocks()) {
        double plain[64], chosen[64];
        ForwardDct8x8Plain(block.data(), plain);
        ForwardDct8x8(block.data(), chosen);
        ASSERT_EQ(memcmp(plain, chosen, sizeof plain), 0);
#if QB_IFRAME_SSE2
        double vector[64];
        ForwardDct8x8Sse2(block.data(), vector);
        ASSERT_EQ(memcmp(plain, vector, sizeof plain), 0);
#endif
    }
}

TEST(IFrameEncoderKernels, MacroblockErrorVersionsGiveTheSameSums) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pixel(0, 65535);
    constexpr size_t kStride = 24;
    std::vector<uint16_t> source(16 * kStride);
    uint16_t decoded[256];
    for (int n = 0; n < 100; ++n) {
        // Random pixels, then every source pixel white against black (the largest error).
        for (uint16_t& p : source) p = static_cast<uint16_t>(n == 99 ? 0xFFFF : pixel(random));
        for (uint16_t& p : decoded) p = static_cast<uint16_t>(n == 99 ? 0 : pixel(random));
        const int64_t plain = MacroblockErrorPlain(source.data(), kStride, decoded);
        EXPECT_EQ(MacroblockErrorFast(source.data(), kStride, decoded), plain);
#if QB_IFRAME_SSE2
        EXPECT_EQ(MacroblockErrorSse2(source.data(), kStride, decoded), plain);
#endif
        if (n == 99) {
            EXPECT_EQ(plain, 256 * 3 * 255 * 255);
        }
    }
}

// The encoder packs its trial macroblocks with the library's fastest packing kernel: at every level,
// the reference's pixels.
TEST(IFrameEncoderKernels, PackingGivesTheLibrarysPixels) {
    // Samples in range, just outside it (where channels wrap) and anywhere in 32 bits (where the
    // sums themselves wrap).
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> near(-300, 300), any(INT32_MIN, INT32_MAX);
    int32_t samples[6][64];
    for (uint32_t level : SupportedLevels()) {
        SCOPED_TRACE(LevelName(level));
        ScopedCpuMask use(level);
        for (int n = 0; n < 300; ++n) {
            for (auto& block : samples)
                for (int32_t& s : block) s = n < 100 ? near(random) / 3 : n < 200 ? near(random) : any(random);
            uint16_t library[256], kernel[256];
            PackMacroblock(samples[0], samples[4], samples[5], library, 16);
            ActiveVideoKernels().packMacroblock(samples[0], samples[4], samples[5], kernel, 16);
            ASSERT_EQ(memcmp(library, kernel, sizeof library), 0) << n;
        }
    }
}

}  // namespace
}  // namespace qb
