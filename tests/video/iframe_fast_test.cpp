// The fast I-frame decoder against the reference: the prefix tree, the prefix symbols (deep codes,
// cut-off streams, small capacities), and whole pictures from the encoder, from hostile payloads
// and from random streams, at every processor level, with guard pixels around the picture.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "common/bytes.h"
#include "encoder/iframe_encoder.h"
#include "video/fast_path_support.h"
#include "video/iframe_decoder.h"
#include "video/video_decoder_state.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

// A frequency table of one range over all 256 symbols: pattern 0 random, 1 sparse, 2 all equal,
// 3 Fibonacci-like (codes far longer than the lookup), 4 one symbol, 5 none.
std::vector<uint8_t> FrequencyTable(std::mt19937& random, int pattern) {
    std::vector<uint8_t> t{0, 255};
    uint32_t a = 1, b = 1;
    for (int s = 0; s < 256; ++s) {
        uint8_t f = 0;
        switch (pattern) {
            case 0:
                f = static_cast<uint8_t>(random());
                break;
            case 1:
                f = random() % 6 == 0 ? static_cast<uint8_t>(1 + random() % 255) : 0;
                break;
            case 2:
                f = 7;
                break;
            case 3:
                if (s < 14) {
                    f = static_cast<uint8_t>(a > 255 ? 255 : a);
                    const uint32_t c = a + b;
                    a = b;
                    b = c;
                }
                break;
            case 4:
                f = s == 77 ? static_cast<uint8_t>(1 + random() % 3) : 0;
                break;
            default:
                break;
        }
        t.push_back(f);
    }
    t.push_back(0);
    return t;
}

TEST(PrefixFast, TreeEqualsTheScanningBuild) {
    const uint32_t seed = 31;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 120; ++trial) {
        const std::vector<uint8_t> table = FrequencyTable(random, trial % 6);
        auto expected = std::make_unique<PrefixHuffman>();
        auto got = std::make_unique<PrefixHuffman>();
        ReadFrequencyTable(table.data(), table.size(), expected->frequency);
        expected->frequency[kPrefixEndSymbol] = 1;
        memcpy(got->frequency, expected->frequency, sizeof got->frequency);
        BuildPrefixTree(*expected);
        BuildPrefixTree_Queues(*got);
        ASSERT_EQ(got->root, expected->root) << "trial " << trial << " seed " << seed;
        ASSERT_EQ(memcmp(got->child0, expected->child0, sizeof got->child0), 0) << "trial " << trial;
        ASSERT_EQ(memcmp(got->child1, expected->child1, sizeof got->child1), 0) << "trial " << trial;
    }
}

TEST(PrefixFast, SymbolsEqualTheTreeWalk) {
    const uint32_t seed = 32;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> bytes = FrequencyTable(random, trial % 6);
        while (bytes.size() % 4) bytes.push_back(0xEE);
        const size_t words = trial % 3 == 0 ? random() % 400 : random() % 40;  // long ones for the batches
        for (size_t i = 0; i < 4 * words; ++i) bytes.push_back(static_cast<uint8_t>(random()));
        // Cut the coded stream anywhere, even inside a word or inside the table.
        const size_t size = trial % 5 == 0 ? random() % (bytes.size() + 1) : bytes.size();
        const size_t capacity = trial % 7 == 0 ? random() % 20 : 4096;

        auto expected = std::make_unique<PrefixHuffman>();
        StartPrefixHuffman(*expected, bytes.data(), size);
        auto got = std::make_unique<PrefixHuffman>(*expected);
        std::vector<uint8_t> outExpected(capacity + 1, 0xCC), outGot(capacity + 1, 0xCC);
        const size_t n = DecodePrefixSymbols(*expected, outExpected.data(), capacity);
        const size_t m = DecodePrefixSymbols_Lookup(*got, outGot.data(), capacity);
        ASSERT_EQ(m, n) << "trial " << trial << " seed " << seed;
        // The fast decoder may scribble on the bytes past its count, but never past capacity.
        ASSERT_TRUE(std::equal(outExpected.begin(), outExpected.begin() + n, outGot.begin()))
            << "trial " << trial << " seed " << seed;
        ASSERT_EQ(outGot[capacity], 0xCC) << "trial " << trial << " seed " << seed;
    }
}

constexpr uint16_t kGuard = 0x5AA5;

// Decodes at the level given, into a picture with a guard row above and below.
std::vector<uint16_t> DecodeAt(uint32_t level, const std::vector<uint8_t>& payload, uint32_t width, uint32_t height) {
    ScopedCpuMask mask(level);
    std::vector<uint16_t> canvas(static_cast<size_t>(width) * (height + 2), kGuard);
    const std::vector<uint8_t> copy = payload;
    DecodeIFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), canvas.data() + width, width, height);
    EXPECT_EQ(payload, copy) << "the decoder changed its payload";
    return canvas;
}

void ExpectEqualAtEveryLevel(const std::vector<uint8_t>& payload, uint32_t width, uint32_t height,
                             const std::string& what) {
    const std::vector<uint16_t> expected = DecodeAt(0, payload, width, height);
    for (const uint32_t level : SupportedLevels()) {
        if (level == 0) continue;
        ASSERT_EQ(DecodeAt(level, payload, width, height), expected) << LevelName(level) << ": " << what;
    }
}

std::vector<uint16_t> Scene(std::mt19937& random, uint32_t width, uint32_t height, int style) {
    std::vector<uint16_t> picture(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint16_t p = 0;
            switch (style) {
                case 0:
                    p = static_cast<uint16_t>(random());
                    break;  // noise: long codes, big values
                case 1:
                    p = static_cast<uint16_t>(((x * 3 + y) & 31) | (((x ^ y) & 63) << 5) | ((y & 31) << 11));
                    break;
                default:
                    p = static_cast<uint16_t>(0x8410 + (x / 16) * 0x0841);
                    break;  // flat blocks: DC only
            }
            picture[static_cast<size_t>(y) * width + x] = p;
        }
    return picture;
}

TEST(IFrameFast, PicturesEqualTheReference) {
    const uint32_t seed = 33;
    std::mt19937 random(seed);
    struct Size {
        uint32_t width, height;
    };
    for (const Size size : {Size{64, 48}, Size{160, 32}}) {
        for (int style = 0; style < 3; ++style) {
            for (const double rate : {0.0, 30.0}) {
                const std::vector<uint16_t> scene = Scene(random, size.width, size.height, style);
                IFrameEncoderOptions options;
                options.rateWeight = rate;
                std::vector<uint8_t> payload;
                ASSERT_TRUE(EncodeIFrame(scene.data(), size.width, size.width, size.height, options, payload));
                ExpectEqualAtEveryLevel(payload, size.width, size.height,
                                        "style " + std::to_string(style) + " rate " + std::to_string(rate));
            }
        }
    }
}

// Payloads that break every rule: truncations, noise, flipped bytes, huge fields, pictures whose
// sizes are not multiples of 16. The fast decoder must read them exactly as the reference does.
TEST(IFrameFast, HostilePayloadsEqualTheReference) {
    const uint32_t seed = 34;
    std::mt19937 random(seed);
    const std::vector<uint16_t> scene = Scene(random, 64, 48, 1);
    std::vector<uint8_t> good;
    ASSERT_TRUE(EncodeIFrame(scene.data(), 64, 64, 48, IFrameEncoderOptions(), good));
    for (size_t size = 0; size < good.size(); size += 1 + size / 16)
        ExpectEqualAtEveryLevel(std::vector<uint8_t>(good.begin(), good.begin() + size), 64, 48,
                                "cut at " + std::to_string(size) + " seed " + std::to_string(seed));
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> bad = good;
        const int what = trial % 4;
        if (what == 0) {
            bad.resize(random() % 600);
            for (uint8_t& b : bad) b = static_cast<uint8_t>(random());
            if (bad.size() >= 4 && trial % 8 == 0) StoreLe32(bad.data(), static_cast<uint32_t>(random() % bad.size()));
        } else if (what == 1) {
            for (int n = 0; n < 4; ++n) bad[random() % bad.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        } else if (what == 2) {
            bad[4 + random() % 64] = static_cast<uint8_t>(random());  // magnitude bits
            const size_t l = bad[0] | (bad[1] << 8);
            bad[8 + l] = static_cast<uint8_t>(random());  // N
        } else {
            bad.resize(bad.size() - random() % 64);
        }
        const uint32_t width = trial % 5 == 0 ? 40 : 64, height = trial % 7 == 0 ? 24 : 48;
        ExpectEqualAtEveryLevel(bad, width, height, "trial " + std::to_string(trial) + " seed " + std::to_string(seed));
    }
}

// Payloads made of random streams behind a well-formed layout: every prefix byte value (sizes up
// to 15 bits, every run, end-of-block bytes and sixteen-zero runs) in long prefix buffers, so the
// unchecked coefficient loop and the batched prefix decoding run, and reach the ends of their
// streams at every alignment when the payload is cut.
TEST(IFrameFast, RandomStreamsEqualTheReference) {
    const uint32_t seed = 35;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<uint8_t> payload(4);
        const uint32_t magnitudeLength = random() % 6000;
        StoreLe32(payload.data(), magnitudeLength);
        for (uint32_t i = 0; i < magnitudeLength; ++i) payload.push_back(static_cast<uint8_t>(random()));
        payload.resize(payload.size() + 8);
        StoreLe32(payload.data() + payload.size() - 4, trial % 4 == 0 ? 0xFFFFFFFFu : random() % 30000);  // N
        const size_t tableStart = payload.size();
        const std::vector<uint8_t> table = FrequencyTable(random, trial % 3 == 0 ? 2 : 0);
        payload.insert(payload.end(), table.begin(), table.end());
        while ((payload.size() - tableStart) % 4) payload.push_back(0xEE);
        const size_t words = random() % 6000;
        for (size_t i = 0; i < 4 * words; ++i) payload.push_back(static_cast<uint8_t>(random()));
        if (trial % 2) payload.resize(random() % (payload.size() + 1));
        ExpectEqualAtEveryLevel(payload, 128, 64, "trial " + std::to_string(trial) + " seed " + std::to_string(seed));
    }
}

}  // namespace
}  // namespace qb
