// YUV4MPEG2 parsing and conversion to RGB (BT.601 matrix, studio or full range).
#include "y4m_reader.h"

#include <stdlib.h>

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb {
namespace {

constexpr size_t kMaxHeaderLine = 4096;

// Reads one line (without its '\n') of at most kMaxHeaderLine bytes. 1: a line; 0: end of file
// before any byte; -1: end of file inside the line, or a line too long.
int ReadLine(FILE* file, std::string& line) {
    line.clear();
    for (;;) {
        const int c = fgetc(file);
        if (c == EOF) return line.empty() ? 0 : -1;
        if (c == '\n') return 1;
        if (line.size() >= kMaxHeaderLine) return -1;
        line.push_back(static_cast<char>(c));
    }
}

// A decimal number of at most nine digits (no sign); false for anything else.
bool ParseNumber(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    value = v;
    return true;
}

// v rounded to the nearest integer (halves up) and clamped to 0..255. Taking the integer part away
// from a value below 256 is exact, so this rounds as std::lround does.
uint8_t ClampByte(double v) {
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    const int whole = static_cast<int>(v);
    return static_cast<uint8_t>(whole + (v - whole >= 0.5));
}

}  // namespace

bool Y4mReader::Open(FILE* file, std::string* error) {
    file_ = file;
    std::string line;
    const int got = ReadLine(file, line);
    if (got == 0) {
        *error = "empty input: no YUV4MPEG2 header";
        return false;
    }
    if (got < 0 || line.compare(0, 10, "YUV4MPEG2 ") != 0) {
        *error = "not a YUV4MPEG2 stream (the first line must start with \"YUV4MPEG2 \")";
        return false;
    }
    bool haveWidth = false, haveHeight = false;
    size_t pos = 10;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        const std::string token = line.substr(pos, end - pos);
        pos = end + 1;
        if (token.empty()) continue;
        const std::string value = token.substr(1);
        switch (token[0]) {
            case 'W':
                if (!ParseNumber(value, width_)) {
                    *error = "bad width in YUV4MPEG2 header: " + token;
                    return false;
                }
                haveWidth = true;
                break;
            case 'H':
                if (!ParseNumber(value, height_)) {
                    *error = "bad height in YUV4MPEG2 header: " + token;
                    return false;
                }
                haveHeight = true;
                break;
            case 'F': {
                const size_t colon = value.find(':');
                uint32_t n = 0, d = 0;
                if (colon == std::string::npos || !ParseNumber(value.substr(0, colon), n) ||
                    !ParseNumber(value.substr(colon + 1), d) || d == 0) {
                    *error = "bad frame rate in YUV4MPEG2 header: " + token;
                    return false;
                }
                rate_ = {n, d};
                break;
            }
            case 'I':
                interlaced_ = !(value == "p" || value == "?");
                break;
            case 'C':
                colourSpace_ = value;
                break;
            case 'X':
                if (value == "COLORRANGE=FULL") fullRange_ = true;
                if (value == "COLORRANGE=LIMITED") fullRange_ = false;
                break;
            default:
                break;  // aspect ratio and future tags do not matter here
        }
    }
    if (!haveWidth || !haveHeight) {
        *error = "YUV4MPEG2 header lacks its width (W) or height (H)";
        return false;
    }
    if (width_ == 0 || height_ == 0 || width_ > kMaxY4mSide || height_ > kMaxY4mSide) {
        *error = "unsupported picture size " + std::to_string(width_) + "x" + std::to_string(height_) +
                 " (each side must be 1.." + std::to_string(kMaxY4mSide) + ")";
        return false;
    }
    if (colourSpace_ == "420jpeg" || colourSpace_ == "420mpeg2" || colourSpace_ == "420paldv" ||
        colourSpace_ == "420") {
        sampling_ = Sampling::Yuv420;
    } else if (colourSpace_ == "422") {
        sampling_ = Sampling::Yuv422;
    } else if (colourSpace_ == "444") {
        sampling_ = Sampling::Yuv444;
    } else if (colourSpace_ == "mono") {
        sampling_ = Sampling::Mono;
    } else {
        *error = "unsupported YUV4MPEG2 colour space C" + colourSpace_ +
                 " (8-bit C420jpeg, C420mpeg2, C420paldv, C420, C422, C444 or Cmono are read; "
                 "convert with ffmpeg -pix_fmt yuv420p)";
        return false;
    }
    return true;
}

uint64_t Y4mReader::FrameBytes() const {
    const uint64_t w = width_, h = height_;
    switch (sampling_) {
        case Sampling::Yuv420:
            return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        case Sampling::Yuv422:
            return w * h + 2 * ((w + 1) / 2) * h;
        case Sampling::Yuv444:
            return 3 * w * h;
        case Sampling::Mono:
            return w * h;
    }
    return 0;
}

int Y4mReader::ReadFrame(RgbImage& image, std::string* error) {
    std::string line;
    const int got = ReadLine(file_, line);
    if (got == 0) return 0;
    if (got < 0 || line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        *error = "damaged stream: frame " + std::to_string(framesRead_) + " does not start with FRAME";
        return -1;
    }
    const uint64_t w = width_, h = height_;
    uint64_t cw = w, ch = h;
    switch (sampling_) {
        case Sampling::Yuv420:
            cw = (w + 1) / 2;
            ch = (h + 1) / 2;
            break;
        case Sampling::Yuv422:
            cw = (w + 1) / 2;
            break;
        case Sampling::Yuv444:
            break;
        case Sampling::Mono:
            cw = ch = 0;
            break;
    }
    const uint64_t lumaBytes = w * h;
    const uint64_t frameBytes = lumaBytes + 2 * cw * ch;
    planes_.resize(static_cast<size_t>(frameBytes));
    const size_t read = fread(planes_.data(), 1, planes_.size(), file_);
    if (read != planes_.size()) {
        cutNotice_ = "the input ends inside frame " + std::to_string(framesRead_) + " (" + std::to_string(read) +
                     " of its " + std::to_string(frameBytes) + " bytes); the " + std::to_string(framesRead_) +
                     " whole frames before it are used";
        return 0;
    }
    ++framesRead_;

    const uint8_t* yPlane = planes_.data();
    const uint8_t* uPlane = yPlane + lumaBytes;
    const uint8_t* vPlane = uPlane + cw * ch;
    image.width = width_;
    image.height = height_;
    image.rgb.resize(static_cast<size_t>(lumaBytes * 3));
    const double lumaScale = fullRange_ ? 1.0 : 255.0 / 219.0;
    const double chromaScale = fullRange_ ? 1.0 : 255.0 / 224.0;
    const double lumaOffset = fullRange_ ? 0.0 : 16.0;
    // Each term of the matrix for every sample value, computed as the per-pixel formula would.
    double lumaOf[256], redOfV[256], greenOfU[256], greenOfV[256], blueOfU[256];
    for (int i = 0; i < 256; ++i) {
        lumaOf[i] = (i - lumaOffset) * lumaScale;
        const double c = (i - 128.0) * chromaScale;
        redOfV[i] = 1.402 * c;
        greenOfU[i] = 0.344136 * c;
        greenOfV[i] = 0.714136 * c;
        blueOfU[i] = 1.772 * c;
    }
    // Red and blue depend on two samples each: taken from tables of every pair.
    if (redOf_.empty()) {
        redOf_.resize(65536);
        blueOf_.resize(65536);
        for (int l = 0; l < 256; ++l)
            for (int c = 0; c < 256; ++c) {
                redOf_[l * 256 + c] = ClampByte(lumaOf[l] + redOfV[c]);
                blueOf_[l * 256 + c] = ClampByte(lumaOf[l] + blueOfU[c]);
            }
    }
    const bool mono = sampling_ == Sampling::Mono;
    const uint8_t neutral = 128;  // no colour: both chroma terms are 0
    // Held in locals: the byte stores below could otherwise alias the vectors' own pointers.
    const uint8_t* const redOf = redOf_.data();
    const uint8_t* const blueOf = blueOf_.data();
    for (uint64_t y = 0; y < h; ++y) {
        const uint64_t cy = sampling_ == Sampling::Yuv420 ? y / 2 : y;
        const uint8_t* lumaRow = yPlane + y * w;
        const uint8_t* uRow = mono ? nullptr : uPlane + cy * cw;
        const uint8_t* vRow = mono ? nullptr : vPlane + cy * cw;
        const int chromaShift = sampling_ == Sampling::Yuv444 ? 0 : 1;
        uint8_t* out = &image.rgb[static_cast<size_t>(y * w * 3)];
        uint64_t x = 0;
#if defined(__SSE2__)
        if (!mono && chromaShift == 1) {
            // Pixel pairs that share their chroma: green of both at once, with the same operations
            // in the same order as ClampByte(lumaOf[l] - greenOfU[u] - greenOfV[v]), so the same
            // bytes. Clamped to 0..255 first; then the whole part plus one where the rest is at
            // least a half.
            const __m128d low = _mm_setzero_pd(), high = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
            for (; x + 2 <= w; x += 2, out += 6) {
                const uint8_t l0 = lumaRow[x], l1 = lumaRow[x + 1];
                const uint8_t u = uRow[x >> 1], v = vRow[x >> 1];
                __m128d g = _mm_sub_pd(_mm_sub_pd(_mm_set_pd(lumaOf[l1], lumaOf[l0]), _mm_set1_pd(greenOfU[u])),
                                       _mm_set1_pd(greenOfV[v]));
                g = _mm_min_pd(_mm_max_pd(g, low), high);
                const __m128i whole = _mm_cvttpd_epi32(g);
                const __m128i up = _mm_castpd_si128(_mm_cmpge_pd(_mm_sub_pd(g, _mm_cvtepi32_pd(whole)), half));
                // The comparison's mask is 64 bits a lane; its low halves line up with the integers.
                const __m128i rounded = _mm_sub_epi32(whole, _mm_shuffle_epi32(up, _MM_SHUFFLE(3, 3, 2, 0)));
                out[0] = redOf[l0 * 256 + v];
                out[1] = static_cast<uint8_t>(_mm_cvtsi128_si32(rounded));
                out[2] = blueOf[l0 * 256 + u];
                out[3] = redOf[l1 * 256 + v];
                out[4] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(rounded, _MM_SHUFFLE(3, 2, 1, 1))));
                out[5] = blueOf[l1 * 256 + u];
            }
        }
#endif
        for (; x < w; ++x, out += 3) {
            const uint8_t l = lumaRow[x];
            const uint8_t u = mono ? neutral : uRow[x >> chromaShift];
            const uint8_t v = mono ? neutral : vRow[x >> chromaShift];
            out[0] = redOf[l * 256 + v];
            out[1] = ClampByte(lumaOf[l] - greenOfU[u] - greenOfV[v]);
            out[2] = blueOf[l * 256 + u];
        }
    }
    return 1;
}

}  // namespace qb
