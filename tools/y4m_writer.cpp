// YUV4MPEG2 output: integer BT.601 conversion of each picture, three full planes per frame.
#include "y4m_writer.h"

#include <errno.h>
#include <math.h>
#include <string.h>

namespace qb::tool {

namespace {

uint32_t Gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// A channel of 5 or 6 significant bits stretched to the full 0..255 range by repeating its top bits.
uint8_t Expand(uint8_t v, int bits) { return static_cast<uint8_t>(v | (v >> bits)); }

}  // namespace

bool FrameRateFraction(double rate, uint32_t& numerator, uint32_t& denominator) {
    if (!isfinite(rate) || !(rate > 0) || rate > 1e6) return false;
    uint32_t n = static_cast<uint32_t>(llround(rate * 1000));
    uint32_t d = 1000;
    if (n == 0) return false;
    const uint32_t g = Gcd(n, d);
    numerator = n / g;
    denominator = d / g;
    return true;
}

bool Y4mWriter::Begin(FILE* file, uint32_t width, uint32_t height, double frameRate, std::string& error) {
    uint32_t num, den;
    if (!FrameRateFraction(frameRate, num, den)) {
        error = "the movie has no usable frame rate for YUV4MPEG2";
        return false;
    }
    file_ = file;
    width_ = width;
    height_ = height;
    planes_.resize(static_cast<size_t>(width) * height * 3);
    if (fprintf(file, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C444\n", width, height, num, den) < 0) {
        error = strerror(errno);
        return false;
    }
    return true;
}

bool Y4mWriter::Frame(const uint8_t* pixels, size_t pitch, std::string& error) {
    const size_t plane = static_cast<size_t>(width_) * height_;
    uint8_t* yp = planes_.data();
    uint8_t* up = yp + plane;
    uint8_t* vp = up + plane;
    for (uint32_t y = 0; y < height_; ++y) {
        const uint8_t* src = pixels + y * pitch;
        for (uint32_t x = 0; x < width_; ++x) {
            const int b = Expand(src[4 * x + 0], 5);
            const int g = Expand(src[4 * x + 1], 6);
            const int r = Expand(src[4 * x + 2], 5);
            const size_t i = static_cast<size_t>(y) * width_ + x;
            yp[i] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            up[i] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            vp[i] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
    if (fputs("FRAME\n", file_) < 0 || fwrite(planes_.data(), 1, planes_.size(), file_) != planes_.size()) {
        error = strerror(errno);
        return false;
    }
    return true;
}

}  // namespace qb::tool
