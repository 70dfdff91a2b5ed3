// The benchmarks' pictures: a photograph stand-in (octaves of smooth noise in brightness and colour
// with a few hard edges, as RGB565, drawn the same way every run) and the photograph fixture itself.
#ifndef QB_BENCH_BENCH_PICTURE_H
#define QB_BENCH_BENCH_PICTURE_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <random>
#include <utility>
#include <vector>

#include "encoder/iframe_encoder.h"
#include "encoder/rgb_image.h"

namespace qb {

// Octaves of smooth noise, one field for brightness and one for colour, drawn from `seed`.
struct NoiseFields {
    std::vector<double> light;
    std::vector<double> tint;
};

inline NoiseFields DrawNoiseOctaves(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<double> light(static_cast<size_t>(width) * height, 0), tint(light.size(), 0);
    for (int cell = 256; cell >= 2; cell /= 2) {
        const int columns = static_cast<int>(width) / cell + 2, rows = static_cast<int>(height) / cell + 2;
        std::vector<double> a(static_cast<size_t>(columns) * rows), b(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<double>(random() % 2001) / 1000 - 1;
            b[i] = static_cast<double>(random() % 2001) / 1000 - 1;
        }
        const double amplitude = cell / 4.0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const int ix = static_cast<int>(x) / cell, iy = static_cast<int>(y) / cell;
                const double tx = static_cast<double>(x % cell) / cell, ty = static_cast<double>(y % cell) / cell;
                auto lerp = [&](const std::vector<double>& g) {
                    auto at = [&](int cx, int cy) { return g[static_cast<size_t>(cy) * columns + cx]; };
                    return (at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx) * (1 - ty) +
                           (at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx) * ty;
                };
                light[static_cast<size_t>(y) * width + x] += amplitude * lerp(a);
                tint[static_cast<size_t>(y) * width + x] += amplitude * 0.5 * lerp(b);
            }
    }
    return {std::move(light), std::move(tint)};
}

// A width x height picture (the default size is the one the I-frame rows use).
inline std::vector<uint16_t> DrawPicture(uint32_t width = 640, uint32_t height = 480) {
    const NoiseFields noise = DrawNoiseOctaves(width, height, 640);
    const std::vector<double>& light = noise.light;
    const std::vector<double>& tint = noise.tint;
    std::vector<uint16_t> picture(light.size());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            double l = 128 + light[i];
            if ((x / 80 + y / 60) % 5 == 0) l = 255 - l;  // hard edges
            const double rgb[3] = {l + tint[i], l - tint[i] / 2, l - tint[i]};
            uint8_t c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = static_cast<uint8_t>(rgb[k] < 0 ? 0 : rgb[k] > 255 ? 255 : lround(rgb[k]));
            picture[i] = NearestRgb565(c[0], c[1], c[2]);
        }
    return picture;
}

// A binary PPM (P6, 8-bit, sides up to 8192); empty when it cannot be read.
inline RgbImage ReadPpm(const char* path) {
    RgbImage image;
    FILE* f = fopen(path, "rb");
    if (!f) return image;
    uint32_t w = 0, h = 0, maxValue = 0;
    if (fscanf(f, "P6 %u %u %u", &w, &h, &maxValue) == 3 && fgetc(f) != EOF && maxValue == 255 && w && h && w <= 8192 &&
        h <= 8192) {
        image.width = w;
        image.height = h;
        image.rgb.resize(static_cast<size_t>(w) * h * 3);
        if (fread(image.rgb.data(), 1, image.rgb.size(), f) != image.rgb.size()) image = RgbImage();
    }
    fclose(f);
    return image;
}

#ifdef QB_BENCH_PHOTO
// The photograph fixture (QB_BENCH_PHOTO); empty when it cannot be read.
inline RgbImage ReadPhoto() { return ReadPpm(QB_BENCH_PHOTO); }

// A width x height picture of the photograph at its own scale, mirrored at its edges to cover the
// picture (no seams), as RGB565; all black without the fixture.
inline std::vector<uint16_t> PhotoPicture(uint32_t width = 640, uint32_t height = 480) {
    const RgbImage photo = ReadPhoto();
    std::vector<uint16_t> picture(static_cast<size_t>(width) * height, 0);
    if (photo.width == 0) return picture;
    auto fold = [](uint32_t v, uint32_t n) { return (v / n) % 2 ? n - 1 - v % n : v % n; };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* c = photo.Pixel(fold(x, photo.width), fold(y, photo.height));
            picture[static_cast<size_t>(y) * width + x] = NearestRgb565(c[0], c[1], c[2]);
        }
    return picture;
}
#endif  // QB_BENCH_PHOTO

}  // namespace qb

#endif  // QB_BENCH_BENCH_PICTURE_H
