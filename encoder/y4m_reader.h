// Reads raw video in the YUV4MPEG2 stream format (what `ffmpeg -f yuv4mpegpipe` writes) from a file
// or a pipe and converts each frame to 8-bit RGB.
//
// Accepted: 8-bit 4:2:0 (C420jpeg, C420mpeg2, C420paldv, C420, and no C tag), 4:2:2 (C422),
// 4:4:4 (C444) and grey (Cmono). Chroma is repeated over the luma samples it covers (siting is
// not interpolated). Samples are taken as BT.601 studio range unless the header says
// XCOLORRANGE=FULL. Everything else (deeper samples, alpha, 4:1:1) is refused with a message.
// Sizes are bounded (kMaxY4mSide) so that a hostile header cannot make the reader allocate
// without limit; a frame is allocated only once its header line has been read.
#ifndef QB_ENCODER_Y4M_READER_H
#define QB_ENCODER_Y4M_READER_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "rgb_image.h"

namespace qb {

constexpr uint32_t kMaxY4mSide = 8192;

class Y4mReader {
public:
    // Reads the stream header from file (not owned; positioned at the stream's start). False with
    // a message in *error when the header is missing, malformed or describes what we do not read.
    bool Open(FILE* file, std::string* error);

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    FrameRate Rate() const { return rate_; }  // 0/1 when the header gives none
    const std::string& ColourSpace() const { return colourSpace_; }
    bool Interlaced() const { return interlaced_; }
    // Bytes of one frame's samples (without its FRAME line).
    uint64_t FrameBytes() const;

    // Reads the next frame into image. 1: a frame; 0: end of the stream; -1: an error, with a
    // message in *error (a damaged frame header). A last frame cut short ends the stream, and
    // CutNotice then says so.
    int ReadFrame(RgbImage& image, std::string* error);
    // Empty unless the stream ended inside a frame: what was lost.
    const std::string& CutNotice() const { return cutNotice_; }

private:
    enum class Sampling { Yuv420, Yuv422, Yuv444, Mono };

    FILE* file_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    FrameRate rate_;
    std::string colourSpace_ = "420jpeg";
    Sampling sampling_ = Sampling::Yuv420;
    bool fullRange_ = false;
    bool interlaced_ = false;
    uint64_t framesRead_ = 0;
    std::vector<uint8_t> planes_;
    // Red by luma and V, blue by luma and U ([luma * 256 + chroma]), made at the first frame.
    std::vector<uint8_t> redOf_, blueOf_;
    std::string cutNotice_;
};

}  // namespace qb

#endif  // QB_ENCODER_Y4M_READER_H
