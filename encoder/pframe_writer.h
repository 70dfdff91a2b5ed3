// Builds P-frame payloads: the block-code bit stream, the word stream and the motion bytes, laid out
// behind the 20-byte header that gives the first two streams' lengths. The codes and what each
// action reads come from the format's description (video/pframe_format.h); what to code is the
// caller's choice (an encoder, a test).
//
// A P-frame describes each 8x8 block in picture order (rows of blocks from the top, blocks left to
// right). A split emits only its code; the caller then describes the two halves, top (or left) first.
#ifndef QB_ENCODER_PFRAME_WRITER_H
#define QB_ENCODER_PFRAME_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "video/pframe_format.h"

namespace qb {

// PBlockAction, PBlockCode and PBlockCodeFor (the code of an action for a block size) are the
// format's: video/pframe_format.h.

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
