// A picture of 8-bit red, green and blue triples, rows packed: what every input reader produces and
// what the encoder consumes.
#ifndef QB_ENCODER_RGB_IMAGE_H
#define QB_ENCODER_RGB_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace qb {

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3 bytes, R then G then B, row after row

    uint8_t* Pixel(uint32_t x, uint32_t y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const uint8_t* Pixel(uint32_t x, uint32_t y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// A frame rate as a fraction, as video containers give it.
struct FrameRate {
    uint32_t numerator = 0;
    uint32_t denominator = 1;
    double Value() const { return denominator ? static_cast<double>(numerator) / denominator : 0.0; }
};

}  // namespace qb

#endif  // QB_ENCODER_RGB_IMAGE_H
