// P-frame decoding, fast path: the reference walk of pframe_decoder.cpp, block for block and bit
// for bit, with the hot state in locals so that stores into the target picture (which may alias
// anything as byte stores) do not force it to be reloaded: the row step, the motion table and the
// stream cursors are read before a block's copies start. An 8x8 copy is eight 16-byte row moves,
// and the clamp of a displaced source that would leave the recent picture sits on a branch that a
// well-formed payload never takes. Row offsets are k x decoder.rowOffset[1] in 32-bit arithmetic,
// which is how BindPFrameDecoder makes them.
#include <string.h>

#include "common/bytes.h"
#include "video/pframe_decoder.h"
#include "video/pframe_streams.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

using pframe_detail::PFrameStreams;

struct Frame {
    const uint16_t* recent;
    uint16_t* target;
    const int32_t* offsets;
    const uint32_t* rowOffset;  // decoder.rowOffset
    uint32_t rowBytes;          // decoder.rowOffset[1]
    int64_t pixelCount;
    PFrameStreams streams;
};

inline uint32_t Row(const Frame& f, uint32_t k) { return f.rowOffset[k]; }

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

template <uint32_t W, uint32_t H>
const uint8_t* DisplacedSource(Frame& f, size_t index) {
    const uint8_t m = f.streams.Motion();
    int64_t s = static_cast<int64_t>(index) + f.offsets[m];
    const int64_t last = f.pixelCount - (static_cast<int64_t>(Row(f, H - 1) >> 1) + W);
    if (__builtin_expect(s < 0 || s > last, 0)) {
        if (s < 0) s = 0;
        if (s > last) s = last;
    }
    return reinterpret_cast<const uint8_t*>(f.recent + s);
}

template <uint32_t W, uint32_t H>
void CopyDisplaced(Frame& f, size_t index) {
    const uint8_t* source = DisplacedSource<W, H>(f, index);
    uint8_t* target = reinterpret_cast<uint8_t*>(f.target + index);
    // 2 W bytes per row: an 8-pixel row is one 16-byte move.
    for (uint32_t k = 0; k < H; ++k) memcpy(target + Row(f, k), source + Row(f, k), 2 * W);
}

template <uint32_t W, uint32_t H>
void CopyDisplacedAdd(Frame& f, size_t index) {
    const uint8_t* source = DisplacedSource<W, H>(f, index);
    const uint16_t v = f.streams.Word();
    uint8_t* target = reinterpret_cast<uint8_t*>(f.target + index);
    const uint32_t step = f.rowBytes;
    if constexpr (W == 1) {
        for (uint32_t k = 0; k < H; ++k)
            StorePixel(target + k * step, static_cast<uint16_t>(LoadPixel(source + k * step) + v));
    } else {
        const uint32_t add = v * 0x10001u;
        for (uint32_t k = 0; k < H; ++k)
            for (uint32_t j = 0; j < 2 * W; j += 4)
                StorePair(target + k * step + j, LoadPair(source + k * step + j) + add);
    }
}

template <uint32_t W, uint32_t H>
void Fill(Frame& f, size_t index) {
    const uint16_t v = f.streams.Word();
    uint8_t* target = reinterpret_cast<uint8_t*>(f.target + index);
    const uint32_t step = f.rowBytes;
    if constexpr (W == 1) {
        for (uint32_t k = 0; k < H; ++k) StorePixel(target + k * step, v);
    } else {
        const uint32_t pair = v * 0x10001u;
        for (uint32_t k = 0; k < H; ++k)
            for (uint32_t j = 0; j < 2 * W; j += 4) StorePair(target + k * step + j, pair);
    }
}

template <uint32_t W, uint32_t H>
void FillEach(Frame& f, size_t index) {
    const uint16_t first = f.streams.Word();
    const uint16_t second = f.streams.Word();
    uint8_t* target = reinterpret_cast<uint8_t*>(f.target + index);
    StorePixel(target, first);
    StorePixel(target + (W == 2 ? 2 : f.rowBytes), second);
}

// The reference's codes, block size by block size. FirstBitRead: the caller has read the first
// bit and it was 1.
template <uint32_t W, uint32_t H, bool FirstBitRead = false>
void DescribeBlock(Frame& f, size_t index) {
    PFrameStreams& s = f.streams;
    if constexpr (W >= 2 && H >= 2) {
        if (!FirstBitRead && !s.Bit()) return CopyDisplaced<W, H>(f, index);
        if (!s.Bit()) {
            DescribeBlock<W, H / 2>(f, index);
            DescribeBlock<W, H / 2>(f, index + (Row(f, H / 2) >> 1));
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
        if (!s.Bit()) return CopyDisplaced<W, H>(f, index);
        if (!s.Bit()) {
            if constexpr (H == 1) {
                DescribeBlock<W / 2, 1>(f, index);
                DescribeBlock<W / 2, 1>(f, index + W / 2);
            } else {
                DescribeBlock<1, H / 2>(f, index);
                DescribeBlock<1, H / 2>(f, index + (Row(f, H / 2) >> 1));
            }
            return;
        }
        if (!s.Bit()) return;
        if (!s.Bit()) return CopyDisplacedAdd<W, H>(f, index);
        return Fill<W, H>(f, index);
    } else {
        if (!s.Bit()) return CopyDisplaced<W, H>(f, index);
        if (!s.Bit()) return;
        if (!s.Bit()) return CopyDisplacedAdd<W, H>(f, index);
        if (!s.Bit()) return Fill<W, H>(f, index);
        return FillEach<W, H>(f, index);
    }
}

// A run of `count` whole-block copies along a block row, all with motion index m, from the block at
// pixel `index` on. When no block of the run needs its source clamped (the sources rise with the
// blocks, so the first and the last decide), the run is eight row moves of 16 x count bytes, the
// same bytes the blocks would copy one by one; otherwise each block is copied as the reference does.
void CopyRun(Frame& f, size_t index, uint8_t m, uint32_t count) {
    const int64_t first = static_cast<int64_t>(index) + f.offsets[m];
    const int64_t lastBlock = first + 8 * static_cast<int64_t>(count - 1);
    const int64_t last = f.pixelCount - (static_cast<int64_t>(Row(f, 7) >> 1) + 8);
    const uint32_t step = f.rowBytes;
    uint8_t* target = reinterpret_cast<uint8_t*>(f.target + index);
    if (first >= 0 && lastBlock <= last) {
        const uint8_t* source = reinterpret_cast<const uint8_t*>(f.recent + first);
        if (count == 1) {  // a lone block: eight 16-byte moves, no calls
            for (uint32_t k = 0; k < 8; ++k) memcpy(target + k * step, source + k * step, 16);
            return;
        }
        for (uint32_t k = 0; k < 8; ++k) memcpy(target + k * step, source + k * step, 16 * static_cast<size_t>(count));
        return;
    }
    for (uint32_t j = 0; j < count; ++j) {
        int64_t s = first + 8 * static_cast<int64_t>(j);
        if (s < 0) s = 0;
        if (s > last) s = last;
        const uint8_t* source = reinterpret_cast<const uint8_t*>(f.recent + s);
        for (uint32_t k = 0; k < 8; ++k) memcpy(target + 16 * j + k * step, source + k * step, 16);
    }
}

}  // namespace

void DecodePFrameInto_CopyRuns(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder,
                               const uint16_t* recent, uint16_t* target) {
    Frame f{recent,
            target,
            decoder.motion.offset,
            decoder.rowOffset,
            decoder.rowOffset[1],
            static_cast<int64_t>(static_cast<uint64_t>(decoder.width) * decoder.height),
            PFrameStreams(payload, size)};
    const size_t blockRow = static_cast<size_t>(decoder.rowOffset[7] >> 1) + decoder.width;
    const uint32_t width = decoder.width, height = decoder.height;
    // Runs copy from the recent picture into the target in one move per row, which equals the
    // block-by-block copies only when the two pictures do not overlap.
    const size_t bytes = static_cast<size_t>(f.pixelCount) * 2;
    const uintptr_t r = reinterpret_cast<uintptr_t>(recent), t = reinterpret_cast<uintptr_t>(target);
    const bool runs = r + bytes <= t || t + bytes <= r;
    size_t rowStart = 0;
    for (uint32_t y = 0; height - y >= 8; y += 8) {
        for (uint32_t x = 0; width - x >= 8;) {
            // The common case first: a whole-block copy, code 0, and the copies after it along the
            // row with the same motion index (a pan codes whole rows of blocks so).
            if (f.streams.Bit()) {
                DescribeBlock<8, 8, true>(f, rowStart + x);
                x += 8;
                continue;
            }
            const uint8_t m = f.streams.Motion();
            uint32_t count = 1;
            while (runs && width - x - 8 * count >= 8) {
                // Only the bit cursor and the motion cursor move while a copy is read.
                PFrameStreams& s = f.streams;
                const uint8_t* bits = s.bits;
                const uint32_t word = s.word, bitsLeft = s.bitsLeft;
                const uint8_t* motion = s.motion;
                if (s.Bit() == 0 && s.Motion() == m) {
                    ++count;
                } else {
                    s.bits = bits;  // not part of the run: the next block reads it again
                    s.word = word;
                    s.bitsLeft = bitsLeft;
                    s.motion = motion;
                    break;
                }
            }
            CopyRun(f, rowStart + x, m, count);
            x += 8 * count;
        }
        rowStart += blockRow;
    }
}

}  // namespace qb
