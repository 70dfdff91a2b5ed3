// Test pictures and movie decoding for the encoder tests.
#include "encoder/encoder_test_support.h"

#include <string.h>

#include <cmath>

namespace qb::test {
namespace {

uint32_t NextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

}  // namespace

RgbImage PhotoLike(uint32_t width, uint32_t height, uint32_t seed) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    uint32_t state = seed * 2654435761u + 1;
    // A few soft blobs of colour over a sky-like gradient, hard-edged shapes, and grain.
    struct Blob {
        double x, y, r, red, green, blue;
    } blobs[12];
    for (Blob& b : blobs) {
        b.x = NextRandom(state) % width;
        b.y = NextRandom(state) % height;
        b.r = 10 + NextRandom(state) % (width / 4 + 1);
        b.red = NextRandom(state) % 256;
        b.green = NextRandom(state) % 256;
        b.blue = NextRandom(state) % 256;
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double r = 90 + 100.0 * y / height, g = 120 + 60.0 * std::sin(x * 0.02), b = 200 - 80.0 * y / height;
            for (const Blob& bl : blobs) {
                const double d2 = (x - bl.x) * (x - bl.x) + (y - bl.y) * (y - bl.y);
                const double wgt = std::exp(-d2 / (bl.r * bl.r));
                r += (bl.red - r) * wgt * 0.8;
                g += (bl.green - g) * wgt * 0.8;
                b += (bl.blue - b) * wgt * 0.8;
            }
            if (((x / 37) + (y / 29)) % 7 == 0) {
                r *= 0.5;
                g *= 0.6;
            }
            const double grain = static_cast<double>(NextRandom(state) % 17) - 8.0;
            uint8_t* p = image.Pixel(x, y);
            const double v[3] = {r + grain, g + grain, b + grain};
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(v[c] < 0 ? 0 : v[c] > 255 ? 255 : v[c]);
        }
    }
    return image;
}

RgbImage Window(const RgbImage& picture, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    RgbImage out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (uint32_t r = 0; r < height; ++r)
        memcpy(out.Pixel(0, r), picture.Pixel(x, y + r), static_cast<size_t>(width) * 3);
    return out;
}

std::vector<uint16_t> NoisePixels(size_t count, uint32_t seed) {
    std::vector<uint16_t> pixels(count);
    uint32_t state = seed;
    for (uint16_t& p : pixels) p = static_cast<uint16_t>(NextRandom(state));
    return pixels;
}

DecodedMovie DecodeWithChecker(const std::vector<uint8_t>& movie, const MovieCheckOptions& options) {
    DecodedMovie out;
    out.check = CheckMovie(movie.data(), movie.size(), options,
                           [&](uint32_t, const uint16_t* picture, uint32_t width, uint32_t height) {
                               const size_t n = static_cast<size_t>(width) * height;
                               out.pictures.emplace_back(picture ? picture : nullptr, picture ? picture + n : nullptr);
                           });
    return out;
}

}  // namespace qb::test
