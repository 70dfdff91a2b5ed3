// P-frame payload builder: the three streams and the header, with the format's block codes.
#include "pframe_writer.h"

#include "video/pframe_format.h"

namespace qb {
namespace {

// Writes the low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// log2 of a block side, -1 for a size no block has.
constexpr int SideLog(uint32_t side) { return side == 1 ? 0 : side == 2 ? 1 : side == 4 ? 2 : side == 8 ? 3 : -1; }

// The code of every action of every block size, from the format's tables, looked up per block.
struct BlockCodes {
    // Indexed by log2 of the width, then log2 of the height, then the action. An entry is to be
    // used only where `exists` holds true at the same indices.
    PBlockCode code[4][4][kPBlockActionCount] = {};
    bool exists[4][4][kPBlockActionCount] = {};
    constexpr BlockCodes() {
        for (int lw = 0; lw < 4; ++lw)
            for (int lh = 0; lh < 4; ++lh)
                for (uint32_t a = 0; a < kPBlockActionCount; ++a)
                    exists[lw][lh][a] =
                        PBlockCodeFor(1u << lw, 1u << lh, static_cast<PBlockAction>(a), &code[lw][lh][a]);
    }
};
constexpr BlockCodes kBlockCodes;

}  // namespace

// Adds up the bits without writing any, so choices can be priced before one is coded. An action
// that reads one motion byte and one word costs its code length + 24.
uint32_t PBlockActionBits(uint32_t w, uint32_t h, PBlockAction action) {
    PBlockCode code{};
    if (!PBlockCodeFor(w, h, action, &code)) return 0;
    const PBlockReads reads = ReadsOf(action);
    return code.length + 8 * reads.motion + 16 * reads.words;
}

void PFrameWriter::PutBits(uint32_t bits, uint32_t count) {
    if (count > 32) count = 32;
    if (count == 0) return;
    // Stray high bits would be ORed over codes already in the word. A count of 32 skips the mask,
    // since shifting a 32-bit value by 32 is undefined.
    if (count < 32) bits &= (1u << count) - 1;
    // Bits used in the last word. 0 means that it is full or that there is none yet, so a new zero
    // word is needed first.
    const uint32_t slot = static_cast<uint32_t>(bitCount_ % 32);
    if (slot == 0) bitWords_.push_back(0);
    const uint32_t room = 32 - slot;  // bits left in the last word, 1 to 32
    if (count <= room) {
        bitWords_.back() |= bits << (room - count);
    } else {
        // With 30 bits used, room is 2; a 5-bit 10110 then spills 3: 10 ends this word and 110
        // starts the next from its top bit.
        const uint32_t spill = count - room;  // 1 to 31 bits into a new word
        bitWords_.back() |= bits >> spill;
        bitWords_.push_back(bits << (32 - spill));
    }
    bitCount_ += count;
}

void PFrameWriter::PutWord(uint16_t v) {
    words_.push_back(static_cast<uint8_t>(v));
    words_.push_back(static_cast<uint8_t>(v >> 8));
}

void PFrameWriter::PutMotion(uint8_t m) { motion_.push_back(m); }

// Every check comes before PutBits, so a refusal leaves the bit stream as it was. Callers add
// motion and words only after true, which keeps the three streams in step.
bool PFrameWriter::Code(uint32_t w, uint32_t h, PBlockAction action) {
    const int lw = SideLog(w), lh = SideLog(h), a = static_cast<int>(action);
    if (lw < 0 || lh < 0 || a >= static_cast<int>(kPBlockActionCount) || !kBlockCodes.exists[lw][lh][a]) return false;
    const PBlockCode& code = kBlockCodes.code[lw][lh][a];
    PutBits(code.bits, code.length);
    return true;
}

bool PFrameWriter::CopyDisplaced(uint32_t w, uint32_t h, uint8_t motion) {
    if (!Code(w, h, PBlockAction::CopyDisplaced)) return false;
    PutMotion(motion);
    return true;
}

bool PFrameWriter::CopyDisplacedAdd(uint32_t w, uint32_t h, uint8_t motion, uint16_t v) {
    if (!Code(w, h, PBlockAction::CopyDisplacedAdd)) return false;
    PutMotion(motion);
    PutWord(v);
    return true;
}

bool PFrameWriter::Fill(uint32_t w, uint32_t h, uint16_t v) {
    if (!Code(w, h, PBlockAction::Fill)) return false;
    PutWord(v);
    return true;
}

// Both values go into the same stream, so their order is part of the payload.
bool PFrameWriter::FillEach(uint32_t w, uint32_t h, uint16_t first, uint16_t second) {
    if (!Code(w, h, PBlockAction::FillEach)) return false;
    PutWord(first);
    PutWord(second);
    return true;
}

bool PFrameWriter::Keep(uint32_t w, uint32_t h) { return Code(w, h, PBlockAction::Keep); }
bool PFrameWriter::SplitTopBottom(uint32_t w, uint32_t h) { return Code(w, h, PBlockAction::SplitTopBottom); }
bool PFrameWriter::SplitLeftRight(uint32_t w, uint32_t h) { return Code(w, h, PBlockAction::SplitLeftRight); }

bool PFrameWriter::Block(uint32_t w, uint32_t h, PBlockAction action, uint8_t motion, uint16_t first, uint16_t second) {
    switch (action) {
        case PBlockAction::CopyDisplaced:
            return CopyDisplaced(w, h, motion);
        case PBlockAction::SplitTopBottom:
            return SplitTopBottom(w, h);
        case PBlockAction::SplitLeftRight:
            return SplitLeftRight(w, h);
        case PBlockAction::Keep:
            return Keep(w, h);
        case PBlockAction::CopyDisplacedAdd:
            return CopyDisplacedAdd(w, h, motion, first);
        case PBlockAction::Fill:
            return Fill(w, h, first);
        case PBlockAction::FillEach:
            return FillEach(w, h, first, second);
    }
    // Reached when the action matches no case; nothing has been written.
    return false;
}

// Must agree with what Finish lays out. A partly filled bit word counts whole: 33 bits take 8
// bytes.
size_t PFrameWriter::PayloadSize() const {
    return kPFrameStreamsOffset + 4 * bitWords_.size() + words_.size() + motion_.size();
}

std::vector<uint8_t> PFrameWriter::Finish() const {
    std::vector<uint8_t> out;
    out.reserve(PayloadSize());
    PutLe32(out, 0);
    PutLe32(out, 0);
    // Both lengths are in bytes, not in words or bits. The motion bytes come last and their length
    // is not stored.
    PutLe32(out, static_cast<uint32_t>(4 * bitWords_.size()));
    PutLe32(out, static_cast<uint32_t>(words_.size()));
    PutLe32(out, 0);
    for (uint32_t word : bitWords_) PutLe32(out, word);
    out.insert(out.end(), words_.begin(), words_.end());
    out.insert(out.end(), motion_.begin(), motion_.end());
    return out;
}

// The bit count must be reset together with its words: a leftover count such as 5 would make the
// next PutBits use the last word of an empty vector.
void PFrameWriter::Clear() {
    bitWords_.clear();
    bitCount_ = 0;
    words_.clear();
    motion_.clear();
}

}  // namespace qb
