// Picture preparation: the fast RGB565 reduction and squared error give the plain versions' results
// on every width (rows whose pixels do not fill whole vectors, a stride wider than the picture) and
// on the extremes.
#include "picture_prep.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qb {
namespace {

TEST(PicturePrep, SquaredErrorGivesThePlainSums) {
    std::mt19937 random(3);
    for (uint32_t width : {1u, 5u, 16u, 37u, 640u, 2100u}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        const uint32_t height = 3, stride = width + 7;
        RgbImage image;
        image.width = width;
        image.height = height;
        image.rgb.resize(static_cast<size_t>(width) * height * 3);
        std::vector<uint16_t> decoded(static_cast<size_t>(stride) * height);
        for (int trial = 0; trial < 3; ++trial) {
            // Random pictures, then white against black and black against white.
            for (size_t i = 0; i < image.rgb.size(); ++i)
                image.rgb[i] = trial == 0 ? static_cast<uint8_t>(random()) : trial == 1 ? 255 : 0;
            for (uint16_t& p : decoded) p = trial == 0 ? static_cast<uint16_t>(random()) : trial == 1 ? 0 : 0xFFFF;
            EXPECT_EQ(PictureSquaredError(image, decoded.data(), stride),
                      PictureSquaredErrorPlain(image, decoded.data(), stride));
        }
        EXPECT_EQ(PictureSquaredError(image, decoded.data(), stride), 255.0 * 255.0 * 3 * width * height);
    }
}

TEST(PicturePrep, Rgb565ReductionGivesThePlainPixels) {
    // Every value of each channel, beside every value of the others shifted, then random pixels.
    RgbImage image;
    image.width = 256 * 3 + 5;
    image.height = 4;
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    std::mt19937 random(5);
    for (size_t i = 0; i < image.rgb.size(); ++i)
        image.rgb[i] = i < 256 * 9 ? static_cast<uint8_t>(i / 3 + 85 * (i % 3)) : static_cast<uint8_t>(random());
    std::vector<uint16_t> fast, plain;
    ToRgb565Picture(image, fast);
    ToRgb565PicturePlain(image, plain);
    EXPECT_EQ(fast, plain);
}

}  // namespace
}  // namespace qb
