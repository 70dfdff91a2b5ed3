// YUV4MPEG2 output: integer BT.601 conversion of each picture, three full planes per frame.
#include "y4m_writer.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "pixel_expand.h"

namespace qb::tool {

namespace {

// Writes pictures as a YUV4MPEG2 stream. Begin turns the frame rate into a fraction, which this
// function reduces, then writes the header line and sizes the plane buffer. Frame relies on that
// state: it fills three full-size planes, averages the two chroma planes down when 4:2:0 was
// chosen, and writes the result after a FRAME line. Both buffers are members and are reused from
// picture to picture.
uint32_t Gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

bool FrameRateFraction(double rate, uint32_t& numerator, uint32_t& denominator) {
    // The upper limit keeps rate * 1000 at or below 1e9, which fits in 32 bits.
    if (!isfinite(rate) || !(rate > 0) || rate > 1e6) return false;
    // The rate is kept to thousandths: 29.97 becomes 29970/1000, then 2997/100 after division by
    // 10.
    uint32_t n = static_cast<uint32_t>(llround(rate * 1000));
    uint32_t d = 1000;
    // A positive rate below 0.0005 rounds to zero thousandths and is refused.
    if (n == 0) return false;
    const uint32_t g = Gcd(n, d);
    numerator = n / g;
    denominator = d / g;
    return true;
}

bool Y4mWriter::Begin(FILE* file, uint32_t width, uint32_t height, double frameRate, Y4mChroma chroma,
                      std::string& error) {
    uint32_t num, den;
    if (!FrameRateFraction(frameRate, num, den)) {
        error = "the movie has no usable frame rate for YUV4MPEG2";
        return false;
    }
    file_ = file;
    width_ = width;
    height_ = height;
    chroma_ = chroma;
    // Room for three full planes even for 4:2:0, because the averaging in Frame starts from
    // full-size chroma.
    planes_.resize(static_cast<size_t>(width) * height * 3);
    const char* tag = chroma == Y4mChroma::Half420 ? "C420jpeg" : "C444";
    if (fprintf(file, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 %s\n", width, height, num, den, tag) < 0) {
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
            uint8_t rgb[3];
            ExpandXrgbPixel(src + 4 * x, rgb);
            const int r = rgb[0], g = rgb[1], b = rgb[2];
            const size_t i = static_cast<size_t>(y) * width_ + x;
            // Adding 128 before the shift rounds to nearest. White gives (220 * 255 + 128) >> 8 =
            // 219, plus 16 = 235; black gives 16.
            yp[i] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            // The weights in each chroma line sum to zero, so any grey gives exactly 128. Pure
            // blue gives 112 + 128 = 240 here.
            up[i] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            vp[i] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
    const uint8_t* out = planes_.data();
    size_t size = planes_.size();
    if (chroma_ == Y4mChroma::Half420) {
        // Each chroma sample is the rounded mean of the (up to) four it covers; an odd last column
        // or row averages the pixels it has.
        const uint32_t cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
        output_.resize(plane + 2 * static_cast<size_t>(cw) * ch);
        memcpy(output_.data(), yp, plane);
        for (int p = 0; p < 2; ++p) {
            const uint8_t* full = p == 0 ? up : vp;
            uint8_t* half = output_.data() + plane + p * static_cast<size_t>(cw) * ch;
            for (uint32_t cy = 0; cy < ch; ++cy) {
                for (uint32_t cx = 0; cx < cw; ++cx) {
                    uint32_t sum = 0, count = 0;
                    for (uint32_t y = 2 * cy; y < std::min(2 * cy + 2, height_); ++y) {
                        for (uint32_t x = 2 * cx; x < std::min(2 * cx + 2, width_); ++x) {
                            sum += full[static_cast<size_t>(y) * width_ + x];
                            ++count;
                        }
                    }
                    // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 12
                    // / 4 = 3. The count is at least 1, as cw and ch reach no further than the
                    // last pixel.
                    half[static_cast<size_t>(cy) * cw + cx] = static_cast<uint8_t>((sum + count / 2) / count);
                }
            }
        }
        out = output_.data();
        size = output_.size();
    }
    if (fputs("FRAME\n", file_) < 0 || fwrite(out, 1, size, file_) != size) {
        error = strerror(errno);
        return false;
    }
    return true;
}

}  // namespace qb::tool
