// Pictures and movies for the encoder tests: a deterministic photograph-like texture, views of it
// that pan, and whole-movie decoding through the strict checker.
#ifndef QB_TESTS_ENCODER_ENCODER_TEST_SUPPORT_H
#define QB_TESTS_ENCODER_ENCODER_TEST_SUPPORT_H

#include <stdint.h>

#include <vector>

#include "movie_checker.h"
#include "rgb_image.h"

namespace qb::test {

// A width x height picture with smooth shading, edges and fine grain, like a photograph; the same
// seed gives the same picture.
RgbImage PhotoLike(uint32_t width, uint32_t height, uint32_t seed);

// The width x height window of picture whose top-left corner is (x, y).
RgbImage Window(const RgbImage& picture, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// Pseudo-random RGB565 pixels.
std::vector<uint16_t> NoisePixels(size_t count, uint32_t seed);

// Every frame list's picture of the first video track, as the strict check decodes them, and the
// check's result.
struct DecodedMovie {
    MovieCheckResult check;
    std::vector<std::vector<uint16_t>> pictures;
};
DecodedMovie DecodeWithChecker(const std::vector<uint8_t>& movie, const MovieCheckOptions& options = {});

}  // namespace qb::test

#endif  // QB_TESTS_ENCODER_ENCODER_TEST_SUPPORT_H
