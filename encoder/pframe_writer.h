// Builds P-frame payloads: the block-code bit stream, the word stream and the motion bytes, laid out
// behind the 20-byte header that gives the first two streams' lengths. The writer knows the code of
// every block action of every block size; what to code is the caller's choice (an encoder, a test).
//
// A P-frame describes each 8x8 block in picture order (rows of blocks from the top, blocks left to
// right). A split emits only its code; the caller then describes the two halves, top (or left) first.
#ifndef QB_ENCODER_PFRAME_WRITER_H
#define QB_ENCODER_PFRAME_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace qb {

enum class PBlockAction : uint8_t {
    CopyDisplaced,     // reads a motion index
    SplitTopBottom,    // w x h/2 halves: blocks of height 2 or more that can be cut both ways, 1x8, 1x4
    SplitLeftRight,    // w/2 x h halves: blocks of width 2 or more that can be cut both ways, 8x1, 4x1
    Keep,              // reads nothing, writes nothing
    CopyDisplacedAdd,  // reads a motion index, then a word
    Fill,              // reads a word
    FillEach,          // 2x1 and 1x2 only: reads a word for each pixel, first (left or top) pixel first
};

// The code that selects an action, its first bit in bit (length - 1) of `bits`.
struct PBlockCode {
    uint32_t bits;
    uint32_t length;
};

// True and the code when a w x h block exists (8x8 down to two pixels, each side 1, 2, 4 or 8) and
// the action is one it can take; false otherwise.
bool PBlockCodeFor(uint32_t w, uint32_t h, PBlockAction action, PBlockCode* code);

// Bits the action puts into all three streams together (its code, 8 per motion index, 16 per word);
// for a split only its code, the halves being described separately. 0 when the block cannot take it.
uint32_t PBlockActionBits(uint32_t w, uint32_t h, PBlockAction action);

class PFrameWriter {
public:
    // Raw stream data, for callers that code blocks themselves (and for malformed fixtures).
    void PutBits(uint32_t bits, uint32_t count);  // the low `count` bits (at most 32), highest first
    void PutWord(uint16_t v);
    void PutMotion(uint8_t m);

    // One block action each: its code and the stream data it reads. False, and nothing written, when
    // the block size does not exist or cannot take the action.
    bool CopyDisplaced(uint32_t w, uint32_t h, uint8_t motion);
    bool CopyDisplacedAdd(uint32_t w, uint32_t h, uint8_t motion, uint16_t v);
    bool Fill(uint32_t w, uint32_t h, uint16_t v);
    bool FillEach(uint32_t w, uint32_t h, uint16_t first, uint16_t second);
    bool Keep(uint32_t w, uint32_t h);
    bool SplitTopBottom(uint32_t w, uint32_t h);
    bool SplitLeftRight(uint32_t w, uint32_t h);
    // Any of the above by its action; arguments an action does not read are ignored.
    bool Block(uint32_t w, uint32_t h, PBlockAction action, uint8_t motion = 0, uint16_t first = 0,
               uint16_t second = 0);

    uint64_t BitCount() const { return bitCount_; }
    size_t WordCount() const { return words_.size() / 2; }
    size_t MotionCount() const { return motion_.size(); }
    // Bytes Finish would return: header, bit stream in whole 32-bit words, words, motion bytes.
    size_t PayloadSize() const;

    // The payload: header (B and W set, the other fields 0), the bit stream padded with zero bits
    // to a whole 32-bit word, the word stream and the motion bytes.
    std::vector<uint8_t> Finish() const;
    void Clear();

private:
    bool Code(uint32_t w, uint32_t h, PBlockAction action);

    std::vector<uint32_t> bitWords_;
    uint64_t bitCount_ = 0;
    std::vector<uint8_t> words_;
    std::vector<uint8_t> motion_;
};

}  // namespace qb

#endif  // QB_ENCODER_PFRAME_WRITER_H
