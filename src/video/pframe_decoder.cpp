// P-frame decoding: each 8x8 block of the picture is copied from a displaced block of the most
// recent picture (optionally adding a 16-bit value to every pixel pair), filled, kept, or cut in two
// halves described in turn, down to blocks of two pixels. Integer only, bit-exact.
//
// Hostile payloads: the three streams are bounded by B, W and the payload's size, and read as zeros
// once they run out; a block whose displaced source would leave the recent picture has its source
// clamped into it. So every read stays inside the payload and the recent picture, and every write
// inside the target.
#include "video/pframe_decoder.h"

#include <string.h>

#include "common/bytes.h"
#include "video/pframe_streams.h"
#include "video/video_kernels.h"

// A pixel pair is one 32-bit number whose low half is the left pixel, which is what a native 32-bit
// load of two adjacent 16-bit pixels gives on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel pairs assume a little-endian host");

namespace qb {
namespace {

using pframe_detail::PFrameStreams;

struct PFrame {
    const PFrameDecoder& decoder;
    const uint16_t* recent;
    uint16_t* target;
    int64_t pixelCount;
    PFrameStreams streams;
};

inline uint32_t LoadPair(const uint8_t* p) {
    uint32_t pair;
    memcpy(&pair, p, 4);
    return pair;
}
inline void StorePair(uint8_t* p, uint32_t pair) { memcpy(p, &pair, 4); }
inline uint16_t LoadPixel(const uint8_t* p) {
    uint16_t pixel;
    memcpy(&pixel, p, 2);
    return pixel;
}
inline void StorePixel(uint8_t* p, uint16_t pixel) { memcpy(p, &pixel, 2); }

inline uint8_t* TargetBytes(PFrame& f, size_t index) { return reinterpret_cast<uint8_t*>(f.target + index); }

// Reads a motion index and gives the first byte of the W x H source block for the block at pixel
// index `index`; a source that would leave the recent picture is clamped into it.
template <uint32_t W, uint32_t H>
const uint8_t* DisplacedSource(PFrame& f, size_t index) {
    const int64_t span = static_cast<int64_t>(f.decoder.rowOffset[H - 1] >> 1) + W;
    int64_t s = static_cast<int64_t>(index) + f.decoder.motion.offset[f.streams.Motion()];
    if (s < 0) s = 0;
    if (s > f.pixelCount - span) s = f.pixelCount - span;
    return reinterpret_cast<const uint8_t*>(f.recent + s);
}

template <uint32_t W, uint32_t H>
void CopyDisplaced(PFrame& f, size_t index) {
    const uint8_t* source = DisplacedSource<W, H>(f, index);
    uint8_t* target = TargetBytes(f, index);
    for (uint32_t k = 0; k < H; ++k) {
        const uint32_t row = f.decoder.rowOffset[k];
        memcpy(target + row, source + row, 2 * W);
    }
}

// Blocks of width 2 or more add v to both halves of each 32-bit pixel pair, so a carry out of the
// left pixel goes into the right one; blocks of width 1 add to each pixel alone.
template <uint32_t W, uint32_t H>
void CopyDisplacedAdd(PFrame& f, size_t index) {
    const uint8_t* source = DisplacedSource<W, H>(f, index);
    const uint16_t v = f.streams.Word();
    uint8_t* target = TargetBytes(f, index);
    if constexpr (W == 1) {
        for (uint32_t k = 0; k < H; ++k) {
            const uint32_t row = f.decoder.rowOffset[k];
            StorePixel(target + row, static_cast<uint16_t>(LoadPixel(source + row) + v));
        }
    } else {
        const uint32_t add = v * 0x10001u;
        for (uint32_t k = 0; k < H; ++k) {
            const uint32_t row = f.decoder.rowOffset[k];
            for (uint32_t j = 0; j < 2 * W; j += 4) StorePair(target + row + j, LoadPair(source + row + j) + add);
        }
    }
}

template <uint32_t W, uint32_t H>
void Fill(PFrame& f, size_t index) {
    const uint16_t v = f.streams.Word();
    uint8_t* target = TargetBytes(f, index);
    if constexpr (W == 1) {
        for (uint32_t k = 0; k < H; ++k) StorePixel(target + f.decoder.rowOffset[k], v);
    } else {
        const uint32_t pair = v * 0x10001u;
        for (uint32_t k = 0; k < H; ++k) {
            const uint32_t row = f.decoder.rowOffset[k];
            for (uint32_t j = 0; j < 2 * W; j += 4) StorePair(target + row + j, pair);
        }
    }
}

// Two-pixel blocks only: the first pixel (left, or top) with one word, the second with the next.
template <uint32_t W, uint32_t H>
void FillEach(PFrame& f, size_t index) {
    const uint16_t first = f.streams.Word();
    const uint16_t second = f.streams.Word();
    uint8_t* target = TargetBytes(f, index);
    StorePixel(target, first);
    StorePixel(target + (W == 2 ? 2 : f.decoder.rowOffset[1]), second);
}

// Decodes the description of the W x H block whose first pixel is target pixel `index`.
template <uint32_t W, uint32_t H>
void DescribeBlock(PFrame& f, size_t index) {
    PFrameStreams& s = f.streams;
    if constexpr (W >= 2 && H >= 2) {
        // 0 copy, 10 top/bottom, 110 left/right, 1110 keep, 11110 copy and add, 11111 fill.
        if (!s.Bit()) return CopyDisplaced<W, H>(f, index);
        if (!s.Bit()) {
            DescribeBlock<W, H / 2>(f, index);
            DescribeBlock<W, H / 2>(f, index + (f.decoder.rowOffset[H / 2] >> 1));
            return;
        }
        if (!s.Bit()) {
            DescribeBlock<W / 2, H>(f, index);
            DescribeBlock<W / 2, H>(f, index + W / 2);
            return;
        }
        if (!s.Bit()) return;
        if (!s.Bit()) return CopyDisplacedAdd<W, H>(f, index);
        return Fill<W, H>(f, index);
    } else if constexpr (W * H > 2) {
        // 8x1, 4x1, 1x8, 1x4: 0 copy, 10 halves, 110 keep, 1110 copy and add, 1111 fill.
        if (!s.Bit()) return CopyDisplaced<W, H>(f, index);
        if (!s.Bit()) {
            if constexpr (H == 1) {
                DescribeBlock<W / 2, 1>(f, index);
                DescribeBlock<W / 2, 1>(f, index + W / 2);
            } else {
                DescribeBlock<1, H / 2>(f, index);
                DescribeBlock<1, H / 2>(f, index + (f.decoder.rowOffset[H / 2] >> 1));
            }
            return;
        }
        if (!s.Bit()) return;
        if (!s.Bit()) return CopyDisplacedAdd<W, H>(f, index);
        return Fill<W, H>(f, index);
    } else {
        // 2x1, 1x2: 0 copy, 10 keep, 110 copy and add, 1110 fill, 1111 fill each.
        if (!s.Bit()) return CopyDisplaced<W, H>(f, index);
        if (!s.Bit()) return;
        if (!s.Bit()) return CopyDisplacedAdd<W, H>(f, index);
        if (!s.Bit()) return Fill<W, H>(f, index);
        return FillEach<W, H>(f, index);
    }
}

}  // namespace

void BindPFrameDecoder(uint32_t width, uint32_t height, PFrameDecoder& decoder) {
    decoder.width = width;
    decoder.height = height;
    decoder.rowBytes = 2 * width;
    for (uint32_t k = 0; k < 8; ++k) decoder.rowOffset[k] = 2 * width * k;
    BuildMotionTable(width, decoder.motion);
}

// Walks the picture's whole 8x8 blocks row by row. A well-formed track's width and height are
// multiples of 16; any columns or rows beyond the last whole block are left as they are.
void DecodePFrameInto(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder, const uint16_t* recent,
                      uint16_t* target) {
    PFrame f{decoder, recent, target, static_cast<int64_t>(static_cast<uint64_t>(decoder.width) * decoder.height),
             PFrameStreams(payload, size)};
    const size_t blockRow = static_cast<size_t>(decoder.rowOffset[7] >> 1) + decoder.width;
    size_t rowStart = 0;
    for (uint32_t y = 0; decoder.height - y >= 8; y += 8) {
        for (uint32_t x = 0; decoder.width - x >= 8; x += 8) DescribeBlock<8, 8>(f, rowStart + x);
        rowStart += blockRow;
    }
}

// Through the kernel table, whose decoder is this file's or an exact faster one.
void DecodePFramePicture(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder, const uint16_t* recent,
                         uint16_t* target) {
    ActiveVideoKernels().decodePFrame(payload, size, decoder, recent, target);
}

void DecodePFrame(const uint8_t* payload, uint32_t size, VideoDecoderState& state, PictureBudget& budget) {
    if (!EnsurePictures(state, size, budget)) return;
    DecodePFramePicture(payload, size, state.pframeDecoder, state.recentPicture, state.otherPicture);
    SwapPictures(state);
}

}  // namespace qb
