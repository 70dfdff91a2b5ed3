// Picture preparation: the fast RGB565 reduction and squared error give the plain versions' results
// at every processor level this machine offers (chosen through the level mask), on every width (rows
// whose pixels do not fill whole vectors, a stride wider than the picture) and on the extremes.
#include "picture_prep.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video/fast_path_support.h"

namespace qb {
namespace {

RgbImage MakeImage(uint32_t width, uint32_t height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    return image;
}

// Widths around every block size (16, 32) and the 1024-pixel runs of the vector sums.
const uint32_t kWidths[] = {1u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 63u, 640u, 1040u, 2100u};

TEST(PicturePrep, SquaredErrorGivesThePlainSumsAtEveryLevel) {
    for (uint32_t level : SupportedLevels()) {
        ScopedCpuMask use(level);
        std::mt19937 random(3);
        for (uint32_t width : kWidths) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", width " << width);
            const uint32_t height = 3, stride = width + 7;
            RgbImage image = MakeImage(width, height);
            std::vector<uint16_t> decoded(static_cast<size_t>(stride) * height);
            for (int trial = 0; trial < 3; ++trial) {
                // Random pictures, then white against black and black against white.
                for (uint8_t& c : image.rgb) c = trial == 0 ? static_cast<uint8_t>(random()) : trial == 1 ? 255 : 0;
                for (uint16_t& p : decoded) p = trial == 0 ? static_cast<uint16_t>(random()) : trial == 1 ? 0 : 0xFFFF;
                EXPECT_EQ(PictureSquaredError(image, decoded.data(), stride),
                          PictureSquaredErrorPlain(image, decoded.data(), stride));
            }
            EXPECT_EQ(PictureSquaredError(image, decoded.data(), stride), 255.0 * 255.0 * 3 * width * height);
        }
    }
}

TEST(PicturePrep, SquaredErrorWidensEveryRgb565Value) {
    // Every RGB565 value once, against its own bit-replicated widening (error 0) and against a
    // source that differs by one in each channel in turn (error 1 a pixel).
    RgbImage image = MakeImage(2048, 32);
    std::vector<uint16_t> decoded(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        decoded[v] = static_cast<uint16_t>(v);
        FromRgb565(static_cast<uint16_t>(v), &image.rgb[3 * v]);
    }
    RgbImage nudged = image;
    for (size_t i = 0; i < nudged.rgb.size(); ++i)
        if (i % 3 == (i / 3) % 3) nudged.rgb[i] = static_cast<uint8_t>(nudged.rgb[i] ^ 1);
    for (uint32_t level : SupportedLevels()) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        ScopedCpuMask use(level);
        EXPECT_EQ(PictureSquaredError(image, decoded.data(), 2048), 0.0);
        EXPECT_EQ(PictureSquaredError(nudged, decoded.data(), 2048), 65536.0);
    }
}

TEST(PicturePrep, Rgb565ReductionGivesThePlainPixelsAtEveryLevel) {
    // Every value of each channel, beside every value of the others shifted, then random pixels, in
    // pictures whose pixel counts end in every kind of part block.
    const uint32_t sizes[][2] = {{1, 1}, {15, 1}, {17, 1}, {31, 3}, {33, 1}, {47, 1}, {256 * 3 + 5, 4}};
    for (uint32_t level : SupportedLevels()) {
        ScopedCpuMask use(level);
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << size[0] << "x" << size[1]);
            RgbImage image = MakeImage(size[0], size[1]);
            std::mt19937 random(5);
            for (size_t i = 0; i < image.rgb.size(); ++i)
                image.rgb[i] =
                    i < 256 * 9 ? static_cast<uint8_t>(i / 3 + 85 * (i % 3)) : static_cast<uint8_t>(random());
            std::vector<uint16_t> fast, plain;
            ToRgb565Picture(image, fast);
            ToRgb565PicturePlain(image, plain);
            EXPECT_EQ(fast, plain);
        }
    }
}

}  // namespace
}  // namespace qb
