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

#include <memory>
#include <string>
#include <vector>

#include "rgb_image.h"

namespace qb {

constexpr uint32_t kMaxY4mSide = 8192;

// Rows of 8-bit YUV samples to RGB by the BT.601 matrix, studio or full range. Every byte is the
// channel's formula worked out in double precision, clamped to 0..255 and rounded halves up. RowPlain
// does just that; Row gives the same bytes, with integer vectors where the target has them.
class YuvToRgb {
public:
    // Plain rows; 16 pixels a step in SSE2; 32 pixels a step in AVX2 (on processors with it).
    enum class Level { Plain, Sse2, Avx2 };

    // Row uses the best level the target, the processor and the arithmetic allow, at most most.
    explicit YuvToRgb(bool fullRange, Level most = Level::Avx2);

    // width pixels: luma one sample a pixel; u and v one sample a pixel (chromaShift 0) or one for
    // each pair of pixels (chromaShift 1, (width + 1) / 2 samples); 3 * width bytes to out.
    void RowPlain(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, int chromaShift,
                  uint8_t* out) const;
    // The same bytes. room (at least 3 * width) is how many bytes from out may be written: the vector
    // path stores whole vectors, which may reach past the row into bytes a later row rewrites.
    void Row(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, int chromaShift, uint8_t* out,
             size_t room) const;
    // What Row runs.
    Level RowLevel() const { return level_; }

private:
    void Pixel(uint8_t l, uint8_t u, uint8_t v, uint8_t* out) const;
    // Row's vector steps; the pixels they leave (from the returned one on) are the caller's.
    template <int kChromaShift, bool kShuffle>
    uint32_t VectorRow(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* out,
                       size_t room) const;
    uint32_t VectorRowSse2(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, int chromaShift,
                           uint8_t* out, size_t room) const;
    template <int kChromaShift>
    uint32_t WideRow(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* out,
                     size_t room) const;
    uint32_t VectorRowAvx2(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, int chromaShift,
                           uint8_t* out, size_t room) const;

    // Each term of the matrix for every sample value, as the formula computes it.
    double lumaOf_[256], greenOfU_[256], greenOfV_[256];
    // Red by luma and V, blue by luma and U ([luma * 256 + chroma]).
    std::vector<uint8_t> redOf_, blueOf_;
    // The matrix in fixed point (20 fraction bits): luma and chroma factors, and the offset with the
    // rounding half and half the uncertain window added.
    int32_t fixedLuma_ = 0, fixedRed_ = 0, fixedGreenU_ = 0, fixedGreenV_ = 0, fixedBlue_ = 0, fixedOffset_ = 0;
    Level level_ = Level::Plain;
};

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
    std::unique_ptr<YuvToRgb> convert_;  // made at the first frame
    std::vector<uint8_t> neutral_;       // a chroma row without colour, for grey
    std::string cutNotice_;
};

}  // namespace qb

#endif  // QB_ENCODER_Y4M_READER_H
