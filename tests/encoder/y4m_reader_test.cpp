// YUV4MPEG2 reading: the samples of each layout land on the right pixels in the right colours.
#include "y4m_reader.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qb {
namespace {

// Reads the first frame of a stream held in memory.
int ReadFirst(const std::string& stream, Y4mReader& reader, RgbImage& image, std::string& error) {
    FILE* f = tmpfile();
    fwrite(stream.data(), 1, stream.size(), f);
    rewind(f);
    int got = reader.Open(f, &error) ? reader.ReadFrame(image, &error) : -2;
    fclose(f);
    return got;
}

TEST(Y4mReader, ConvertsEachLayout) {
    struct Case {
        const char* name;
        std::string header;
        std::string planes;  // a 2x2 frame
        uint8_t topLeft[3], bottomRight[3];
    } cases[] = {
        {"4:2:0 studio range, white and black",
         "YUV4MPEG2 W2 H2 F30000:1001 C420mpeg2",
         std::string("\xEB\x10\x10\x10", 4) + "\x80\x80",
         {255, 255, 255},
         {0, 0, 0}},
        {"no colour space tag reads as 4:2:0",
         "YUV4MPEG2 W2 H2",
         std::string("\x10\x10\x10\xEB", 4) + "\x80\x80",
         {0, 0, 0},
         {255, 255, 255}},
        {"full range",
         "YUV4MPEG2 W2 H2 C420jpeg XCOLORRANGE=FULL",
         std::string("\xFF\x00\x00\x80", 4) + "\x80\x80",
         {255, 255, 255},
         {128, 128, 128}},
        {"4:4:4 red in one corner",
         "YUV4MPEG2 W2 H2 C444",
         std::string("\x51\xEB\xEB\xEB", 4) + std::string("\x5A\x80\x80\x80", 4) + std::string("\xF0\x80\x80\x80", 4),
         {255, 0, 0},
         {255, 255, 255}},
        {"4:2:2",
         "YUV4MPEG2 W2 H2 C422",
         std::string("\x10\x10\xEB\xEB", 4) + "\x80\x80\x80\x80",
         {0, 0, 0},
         {255, 255, 255}},
        {"grey", "YUV4MPEG2 W2 H2 Cmono", std::string("\x10\x7E\x7E\xEB", 4), {0, 0, 0}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Y4mReader reader;
        RgbImage image;
        std::string error;
        ASSERT_EQ(ReadFirst(c.header + "\nFRAME\n" + c.planes, reader, image, error), 1) << error;
        ASSERT_EQ(image.width, 2u);
        ASSERT_EQ(image.height, 2u);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(image.Pixel(0, 0)[ch], c.topLeft[ch], 2) << "channel " << ch;
            EXPECT_NEAR(image.Pixel(1, 1)[ch], c.bottomRight[ch], 2) << "channel " << ch;
        }
    }
}

TEST(Y4mReader, OddSizesTakeRoundedUpChromaAndFrameRateIsKept) {
    // 3x3 4:2:0: 9 luma samples, 2x2 chroma samples per plane.
    Y4mReader reader;
    RgbImage image;
    std::string error;
    std::string frame(9, '\x10');
    frame[8] = '\xEB';
    frame += std::string(8, '\x80');
    ASSERT_EQ(ReadFirst("YUV4MPEG2 W3 H3 F30000:1001 A1:1 Ip\nFRAME Ixyz\n" + frame, reader, image, error), 1) << error;
    EXPECT_EQ(reader.Rate().numerator, 30000u);
    EXPECT_EQ(reader.Rate().denominator, 1001u);
    EXPECT_EQ(image.Pixel(2, 2)[0], 255);
    EXPECT_EQ(image.Pixel(1, 1)[0], 0);
}

// Every pixel of a random 4:2:0 frame of odd width (pixel pairs and a last single pixel), in studio
// and in full range, against the BT.601 formula rounded to the nearest byte.
TEST(Y4mReader, Converts420AsTheFormulaGives) {
    constexpr uint32_t kW = 37, kH = 5, kCw = (kW + 1) / 2, kCh = (kH + 1) / 2;
    std::mt19937 random(11);
    std::string planes(kW * kH + 2 * kCw * kCh, '\0');
    for (char& c : planes) c = static_cast<char>(random());
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full range" : "studio range");
        const std::string header = std::string("YUV4MPEG2 W37 H5 F25:1 C420jpeg") + (full ? " XCOLORRANGE=FULL" : "");
        Y4mReader reader;
        RgbImage image;
        std::string error;
        ASSERT_EQ(ReadFirst(header + "\nFRAME\n" + planes, reader, image, error), 1) << error;
        const double lumaScale = full ? 1.0 : 255.0 / 219.0, chromaScale = full ? 1.0 : 255.0 / 224.0;
        const double lumaOffset = full ? 0.0 : 16.0;
        auto byte = [](double v) { return static_cast<int>(std::clamp<long>(std::lround(v), 0, 255)); };
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const size_t c = (y / 2) * kCw + x / 2;
                const double l = (static_cast<uint8_t>(planes[y * kW + x]) - lumaOffset) * lumaScale;
                const double u = (static_cast<uint8_t>(planes[kW * kH + c]) - 128.0) * chromaScale;
                const double v = (static_cast<uint8_t>(planes[kW * kH + kCw * kCh + c]) - 128.0) * chromaScale;
                const uint8_t* p = image.Pixel(x, y);
                ASSERT_EQ(p[0], byte(l + 1.402 * v)) << x << "," << y;
                ASSERT_EQ(p[1], byte(l - 0.344136 * u - 0.714136 * v)) << x << "," << y;
                ASSERT_EQ(p[2], byte(l + 1.772 * u)) << x << "," << y;
            }
    }
}

// The vector levels this build and this processor run.
std::vector<YuvToRgb::Level> VectorLevels() {
    std::vector<YuvToRgb::Level> levels;
#if defined(__SSE2__) && QB_SIMD
    levels.push_back(YuvToRgb::Level::Sse2);
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) levels.push_back(YuvToRgb::Level::Avx2);
#endif
#endif
    return levels;
}

// Every (luma, u, v) triple, in both ranges and both chroma layouts, at each vector level: the
// vector rows give the plain rows' bytes, the pixels next to a rounding half (worked out by the
// formula) included. Each row is the 256 luma values under one chroma pair (the same plain bytes in
// either layout), written into a buffer of exactly its size.
TEST(YuvToRgb, RowsAgreeWithThePlainRowsOnEveryTriple) {
    const std::vector<YuvToRgb::Level> levels = VectorLevels();
    EXPECT_EQ(YuvToRgb(false).RowLevel(), levels.empty() ? YuvToRgb::Level::Plain : levels.back());
    if (levels.empty()) GTEST_SKIP() << "no vector path on this target";
    uint8_t luma[256];
    for (int l = 0; l < 256; ++l) luma[l] = static_cast<uint8_t>(l);
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full range" : "studio range");
        std::vector<YuvToRgb> converts;
        for (YuvToRgb::Level level : levels) {
            converts.emplace_back(full, level);
            ASSERT_EQ(converts.back().RowLevel(), level);
        }
        std::vector<uint8_t> fast(256 * 3), plain(256 * 3);
        uint8_t u[256], v[256];
        for (int pair = 0; pair < 65536; ++pair) {
            std::fill(u, u + 256, static_cast<uint8_t>(pair >> 8));
            std::fill(v, v + 256, static_cast<uint8_t>(pair));
            converts[0].RowPlain(luma, u, v, 256, 0, plain.data());
            for (const YuvToRgb& convert : converts)
                for (int chromaShift : {0, 1}) {
                    convert.Row(luma, u, v, 256, chromaShift, fast.data(), fast.size());
                    if (fast != plain) {
                        const size_t at = std::mismatch(fast.begin(), fast.end(), plain.begin()).first - fast.begin();
                        FAIL() << "level " << static_cast<int>(convert.RowLevel()) << ", chroma shift " << chromaShift
                               << ": luma " << at / 3 << " u " << (pair >> 8) << " v " << (pair & 255) << " channel "
                               << at % 3 << ": " << int(fast[at]) << " against " << int(plain[at]);
                    }
                }
        }
    }
}

// Rows of random samples of every width up to 70 (vector steps, tails, chroma changing pixel by
// pixel), with room for the row alone and with the rest of a frame after it.
TEST(YuvToRgb, RowsOfEveryWidthAgreeWithThePlainRows) {
    std::mt19937 random(5);
    for (YuvToRgb::Level level : VectorLevels())
        for (bool full : {false, true}) {
            const YuvToRgb convert(full, level);
            for (int chromaShift : {0, 1})
                for (uint32_t width = 1; width <= 70; ++width) {
                    SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + ", width " +
                                 std::to_string(width) + ", chroma shift " + std::to_string(chromaShift) +
                                 (full ? ", full range" : ", studio range"));
                    std::vector<uint8_t> luma(width), u(width), v(width);
                    for (auto* plane : {&luma, &u, &v})
                        for (uint8_t& s : *plane) s = static_cast<uint8_t>(random());
                    std::vector<uint8_t> plain(width * 3);
                    convert.RowPlain(luma.data(), u.data(), v.data(), width, chromaShift, plain.data());
                    for (size_t extra : {size_t{0}, size_t{64}}) {
                        std::vector<uint8_t> fast(width * 3 + extra, 0xA5);
                        convert.Row(luma.data(), u.data(), v.data(), width, chromaShift, fast.data(), fast.size());
                        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), fast.begin())) << "room " << fast.size();
                    }
                }
        }
}

// Whole frames of random samples in each layout, odd sizes: each pixel takes the chroma samples
// that cover it (none for grey), converted as the plain row converts them. (The plain row's bytes
// are held to the formula above; here on targets that work out doubles with extra precision too.)
TEST(Y4mReader, ConvertsEachLayoutWithTheSamplesThatCoverEachPixel) {
    constexpr uint32_t kW = 37, kH = 5;
    struct Layout {
        const char* tag;
        uint32_t chromaWidth, chromaHeight;  // 0: no chroma planes
    } layouts[] = {
        {"C420jpeg", (kW + 1) / 2, (kH + 1) / 2}, {"C422", (kW + 1) / 2, kH}, {"C444", kW, kH}, {"Cmono", 0, 0}};
    std::mt19937 random(3);
    for (const Layout& layout : layouts)
        for (bool full : {false, true}) {
            SCOPED_TRACE(std::string(layout.tag) + (full ? " full range" : " studio range"));
            const uint32_t chroma = layout.chromaWidth * layout.chromaHeight;
            std::string planes(kW * kH + 2 * chroma, '\0');
            for (char& c : planes) c = static_cast<char>(random());
            Y4mReader reader;
            RgbImage image;
            std::string error;
            const std::string header =
                std::string("YUV4MPEG2 W37 H5 ") + layout.tag + (full ? " XCOLORRANGE=FULL" : "");
            ASSERT_EQ(ReadFirst(header + "\nFRAME\n" + planes, reader, image, error), 1) << error;
            const YuvToRgb convert(full, YuvToRgb::Level::Plain);
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    uint8_t u = 128, v = 128;
                    if (chroma) {
                        const size_t c = (layout.chromaHeight == kH ? y : y / 2) * layout.chromaWidth +
                                         (layout.chromaWidth == kW ? x : x / 2);
                        u = static_cast<uint8_t>(planes[kW * kH + c]);
                        v = static_cast<uint8_t>(planes[kW * kH + chroma + c]);
                    }
                    const uint8_t l = static_cast<uint8_t>(planes[y * kW + x]);
                    uint8_t expected[3];
                    convert.RowPlain(&l, &u, &v, 1, 0, expected);
                    const uint8_t* p = image.Pixel(x, y);
                    ASSERT_TRUE(std::equal(expected, expected + 3, p)) << x << "," << y;
                }
        }
}

}  // namespace
}  // namespace qb
