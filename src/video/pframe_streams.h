// The stream cursors of a P-frame payload (block-code bits, 16-bit words, motion bytes), shared by
// the reference decoder and its fast variant.
#ifndef QB_VIDEO_PFRAME_STREAMS_H
#define QB_VIDEO_PFRAME_STREAMS_H

#include <stddef.h>
#include <stdint.h>

#include "common/bytes.h"
#include "video/pframe_format.h"

namespace qb {
namespace pframe_detail {

// Loads up to `bytes` (2 or 4) little-endian bytes from [p, end), zeros for the missing ones, and
// moves p on.
inline uint32_t TakeLe(const uint8_t*& p, const uint8_t* end, uint32_t bytes) {
    const size_t left = static_cast<size_t>(end - p);
    if (left >= bytes) {
        uint32_t value = bytes == 4 ? LoadLe32(p) : LoadLe16(p);
        p += bytes;
        return value;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < left; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
    p += left;
    return value;
}

// The three stream cursors of one P-frame. Each stream is bounded by its length field and by the
// payload's size, and reads as zeros once it runs out. Fields are public so that a decoder loop can
// keep them in locals across a run of blocks.
struct PFrameStreams {
    const uint8_t* bits;
    const uint8_t* bitsEnd;
    const uint8_t* words;
    const uint8_t* wordsEnd;
    const uint8_t* motion;
    const uint8_t* motionEnd;
    uint32_t word;
    uint32_t bitsLeft;

    PFrameStreams(const uint8_t* payload, uint32_t size) : word(0), bitsLeft(0) {
        const uint8_t* end = payload + size;
        const uint8_t* field = payload + (size < kPFrameBitBytesOffset ? size : kPFrameBitBytesOffset);
        const uint64_t bitBytes = TakeLe(field, end, 4);
        field = payload + (size < kPFrameWordBytesOffset ? size : kPFrameWordBytesOffset);
        const uint64_t wordBytes = TakeLe(field, end, 4);
        auto at = [&](uint64_t offset) { return payload + (offset < size ? offset : size); };
        bits = at(kPFrameStreamsOffset);
        bitsEnd = at(kPFrameStreamsOffset + bitBytes);
        words = bitsEnd;
        wordsEnd = at(kPFrameStreamsOffset + bitBytes + wordBytes);
        motion = wordsEnd;
        motionEnd = end;
    }
    uint32_t Bit() {
        if (bitsLeft == 0) {
            word = TakeLe(bits, bitsEnd, 4);
            bitsLeft = 32;
        }
        --bitsLeft;
        return (word >> bitsLeft) & 1;
    }
    uint16_t Word() { return static_cast<uint16_t>(TakeLe(words, wordsEnd, 2)); }
    uint8_t Motion() { return motion != motionEnd ? *motion++ : 0; }
};

}  // namespace pframe_detail
}  // namespace qb

#endif  // QB_VIDEO_PFRAME_STREAMS_H
