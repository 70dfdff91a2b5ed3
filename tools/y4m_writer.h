// YUV4MPEG2 output of one video track, for piping into a video encoder.
#ifndef QB_TOOLS_Y4M_WRITER_H
#define QB_TOOLS_Y4M_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace qb::tool {

// The frame rate as the fraction a YUV4MPEG2 header carries (numerator and denominator, reduced,
// the rate rounded to a thousandth). False when the rate is not a positive finite number.
bool FrameRateFraction(double rate, uint32_t& numerator, uint32_t& denominator);

// 4:4:4 keeps every pixel's colour; 4:2:0 (what most video players take) keeps one colour per 2x2
// pixels, the mean of the four, sited at their centre ("C420jpeg").
enum class Y4mChroma { Full444, Half420 };

class Y4mWriter {
public:
    // Writes the stream header: the chosen sampling, square pixels, progressive frames.
    bool Begin(FILE* file, uint32_t width, uint32_t height, double frameRate, Y4mChroma chroma, std::string& error);
    // Writes one frame from little-endian 0x00RRGGBB words whose channels carry 5, 6 and 5
    // significant bits (rows `pitch` bytes apart), expanded to 8 bits by bit replication and
    // converted to limited-range BT.601 Y'CbCr.
    bool Frame(const uint8_t* pixels, size_t pitch, std::string& error);

private:
    FILE* file_ = nullptr;
    Y4mChroma chroma_ = Y4mChroma::Full444;
    std::vector<uint8_t> output_;  // the frame's planes as written
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<uint8_t> planes_;
};

}  // namespace qb::tool

#endif  // QB_TOOLS_Y4M_WRITER_H
