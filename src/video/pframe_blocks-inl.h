// The P-frame block actions, shared by the reference decoder (pframe_decoder.cpp) and its fast
// variant (pframe_decoder_copy_runs.cpp): the sink the block grammar (pframe_grammar.h) hands every
// action to. Included by those two files only.
//
// A pixel pair is one 32-bit number whose low half is the left pixel, which is what a native 32-bit
// load of two adjacent 16-bit pixels gives on a little-endian machine.
//
// The hot state is in the sink's own fields, so that stores into the target picture (which may alias
// anything as byte stores) do not force the decoder's fields to be reloaded. Row k of a block starts
// k x rowBytes bytes after its first row, in 32-bit arithmetic: BindPFrameDecoder makes the row
// offsets so, and they fit once the track has pictures.
//
// Hostile payloads: the streams read as zeros once they run out, and a displaced source that would
// leave the recent picture is clamped into it, so every read stays inside the payload and the recent
// picture and every write inside the target.
#ifndef QB_VIDEO_PFRAME_BLOCKS_INL_H
#define QB_VIDEO_PFRAME_BLOCKS_INL_H

#include <string.h>

#include "video/pframe_decoder.h"
#include "video/pframe_grammar.h"
#include "video/pframe_streams.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel pairs assume a little-endian host");

namespace qb {
namespace pframe_detail {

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

struct PFrameBlocks {
    PFrameBlocks(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder, const uint16_t* recentPicture,
                 uint16_t* targetPicture)
        : recent(recentPicture),
          target(targetPicture),
          offsets(decoder.motion.offset),
          rowOffset(decoder.rowOffset),
          rowBytes(decoder.rowOffset[1]),
          pixelCount(static_cast<int64_t>(static_cast<uint64_t>(decoder.width) * decoder.height)),
          streams(payload, size) {}

    const uint16_t* recent;
    uint16_t* target;
    const int32_t* offsets;     // decoder.motion.offset
    const uint32_t* rowOffset;  // decoder.rowOffset
    uint32_t rowBytes;          // decoder.rowOffset[1]
    int64_t pixelCount;
    PFrameStreams streams;

    uint32_t Bit() { return streams.Bit(); }
    size_t Below(size_t index, uint32_t rows) const { return index + (rowOffset[rows] >> 1); }
    uint8_t* TargetBytes(size_t index) { return reinterpret_cast<uint8_t*>(target + index); }

    // The largest source index a W x H block may start at.
    template <uint32_t W, uint32_t H>
    int64_t LastSource() const {
        return pixelCount - (static_cast<int64_t>(rowOffset[H - 1] >> 1) + W);
    }

    // Reads a motion index and gives the first byte of the W x H source block for the block at
    // `index`; a source that would leave the recent picture is clamped into it.
    template <uint32_t W, uint32_t H>
    const uint8_t* DisplacedSource(size_t index) {
        int64_t s = static_cast<int64_t>(index) + offsets[streams.Motion()];
        const int64_t last = LastSource<W, H>();
        if (__builtin_expect(s < 0 || s > last, 0)) {
            if (s < 0) s = 0;
            if (s > last) s = last;
        }
        return reinterpret_cast<const uint8_t*>(recent + s);
    }

    template <uint32_t W, uint32_t H, PBlockAction A>
    void Act(size_t index) {
        uint8_t* out = TargetBytes(index);
        const uint32_t step = rowBytes;
        if constexpr (A == PBlockAction::CopyDisplaced) {
            const uint8_t* source = DisplacedSource<W, H>(index);
            // 2 W bytes per row: an 8-pixel row is one 16-byte move.
            for (uint32_t k = 0; k < H; ++k) memcpy(out + rowOffset[k], source + rowOffset[k], 2 * W);
        } else if constexpr (A == PBlockAction::CopyDisplacedAdd) {
            // Blocks of width 2 or more add v to both halves of each pixel pair, so a carry out of the
            // left pixel goes into the right one; blocks of width 1 add to each pixel alone.
            const uint8_t* source = DisplacedSource<W, H>(index);
            const uint16_t v = streams.Word();
            if constexpr (W == 1) {
                for (uint32_t k = 0; k < H; ++k)
                    StorePixel(out + k * step, static_cast<uint16_t>(LoadPixel(source + k * step) + v));
            } else {
                const uint32_t add = v * 0x10001u;
                for (uint32_t k = 0; k < H; ++k)
                    for (uint32_t j = 0; j < 2 * W; j += 4)
                        StorePair(out + k * step + j, LoadPair(source + k * step + j) + add);
            }
        } else if constexpr (A == PBlockAction::Fill) {
            const uint16_t v = streams.Word();
            if constexpr (W == 1) {
                for (uint32_t k = 0; k < H; ++k) StorePixel(out + k * step, v);
            } else {
                const uint32_t pair = v * 0x10001u;
                for (uint32_t k = 0; k < H; ++k)
                    for (uint32_t j = 0; j < 2 * W; j += 4) StorePair(out + k * step + j, pair);
            }
        } else if constexpr (A == PBlockAction::FillEach) {
            // Two-pixel blocks only: the first pixel (left, or top) with one word, the second with the
            // next.
            const uint16_t first = streams.Word();
            const uint16_t second = streams.Word();
            StorePixel(out, first);
            StorePixel(out + (W == 2 ? 2 : step), second);
        } else {
            static_assert(A == PBlockAction::Keep, "splits are the grammar's");
            (void)out;
            (void)step;
        }
    }
};

}  // namespace pframe_detail
}  // namespace qb

#endif  // QB_VIDEO_PFRAME_BLOCKS_INL_H
