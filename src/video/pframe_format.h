// The P-frame payload, described once: the header fields, the three streams, the block sizes, the
// actions a block can take, the code of each action in each size family and what each action reads
// from the streams. The decoders walk it through pframe_grammar.h, the strict checker walks it with
// its own sink, and the P-frame writer derives its codes from it.
//
// Payload: B (bit-stream bytes) and W (word-stream bytes) at the offsets below, then the bit stream
// (32-bit little-endian words read from bit 31 down), the word stream (16-bit little-endian values)
// and the motion bytes, which run to the payload's end.
//
// A P-frame describes each 8x8 block of the picture in picture order (rows of blocks from the top,
// blocks left to right). A block is w x h pixels, each side 1, 2, 4 or 8 and at least two pixels in
// all; a split describes its two halves in turn, top (or left) first.
#ifndef QB_VIDEO_PFRAME_FORMAT_H
#define QB_VIDEO_PFRAME_FORMAT_H

#include <stdint.h>

namespace qb {

constexpr uint32_t kPFrameBitBytesOffset = 8;
constexpr uint32_t kPFrameWordBytesOffset = 12;
constexpr uint32_t kPFrameStreamsOffset = 20;  // the header's size; bytes 0..7 and 16..19 are not read

enum class PBlockAction : uint8_t {
    CopyDisplaced,     // reads a motion index
    SplitTopBottom,    // w x h/2 halves: blocks of height 2 or more that can be cut both ways, 1x8, 1x4
    SplitLeftRight,    // w/2 x h halves: blocks of width 2 or more that can be cut both ways, 8x1, 4x1
    Keep,              // reads nothing, writes nothing
    CopyDisplacedAdd,  // reads a motion index, then a word
    Fill,              // reads a word
    FillEach,          // 2x1 and 1x2 only: reads a word for each pixel, first (left or top) pixel first
};
constexpr uint32_t kPBlockActionCount = 7;

// What an action reads besides its code.
struct PBlockReads {
    uint32_t motion;  // motion bytes
    uint32_t words;   // 16-bit words
};
constexpr PBlockReads ReadsOf(PBlockAction action) {
    return action == PBlockAction::CopyDisplaced      ? PBlockReads{1, 0}
           : action == PBlockAction::CopyDisplacedAdd ? PBlockReads{1, 1}
           : action == PBlockAction::Fill             ? PBlockReads{0, 1}
           : action == PBlockAction::FillEach         ? PBlockReads{0, 2}
                                                      : PBlockReads{0, 0};
}

constexpr bool IsPBlockSide(uint32_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }
constexpr bool IsPBlockSize(uint32_t w, uint32_t h) { return IsPBlockSide(w) && IsPBlockSide(h) && w * h >= 2; }

// The actions of one size family in code order. The action at position i has the code of i one
// bits and a zero, except the last, whose code is count - 1 one bits: the family's codes are read
// one bit at a time, a zero or the last position ending the code.
struct PBlockCodeTable {
    PBlockAction actions[6];
    uint32_t count;
};
// Blocks that can be cut both ways (each side 2 or more).
constexpr PBlockCodeTable kHalvableCodes{
    {PBlockAction::CopyDisplaced, PBlockAction::SplitTopBottom, PBlockAction::SplitLeftRight, PBlockAction::Keep,
     PBlockAction::CopyDisplacedAdd, PBlockAction::Fill},
    6};
// 8x1 and 4x1, cut left/right.
constexpr PBlockCodeTable kRowCodes{{PBlockAction::CopyDisplaced, PBlockAction::SplitLeftRight, PBlockAction::Keep,
                                     PBlockAction::CopyDisplacedAdd, PBlockAction::Fill},
                                    5};
// 1x8 and 1x4, cut top/bottom.
constexpr PBlockCodeTable kColumnCodes{{PBlockAction::CopyDisplaced, PBlockAction::SplitTopBottom, PBlockAction::Keep,
                                        PBlockAction::CopyDisplacedAdd, PBlockAction::Fill},
                                       5};
// 2x1 and 1x2: no split, a fill of each pixel instead.
constexpr PBlockCodeTable kPairCodes{{PBlockAction::CopyDisplaced, PBlockAction::Keep, PBlockAction::CopyDisplacedAdd,
                                      PBlockAction::Fill, PBlockAction::FillEach},
                                     5};

// The table of a block size (IsPBlockSize).
constexpr const PBlockCodeTable& PBlockCodes(uint32_t w, uint32_t h) {
    return w >= 2 && h >= 2 ? kHalvableCodes : w * h == 2 ? kPairCodes : h == 1 ? kRowCodes : kColumnCodes;
}

// The code that selects an action, its first bit in bit (length - 1) of `bits`.
struct PBlockCode {
    uint32_t bits;
    uint32_t length;
};

// True and the code when a w x h block exists and the action is one it can take; false otherwise.
constexpr bool PBlockCodeFor(uint32_t w, uint32_t h, PBlockAction action, PBlockCode* code) {
    if (!code || !IsPBlockSize(w, h)) return false;
    const PBlockCodeTable& table = PBlockCodes(w, h);
    for (uint32_t i = 0; i < table.count; ++i) {
        if (table.actions[i] != action) continue;
        const bool last = i + 1 == table.count;
        code->length = last ? i : i + 1;
        code->bits = ((1u << i) - 1) << (last ? 0 : 1);
        return true;
    }
    return false;
}

}  // namespace qb

#endif  // QB_VIDEO_PFRAME_FORMAT_H
