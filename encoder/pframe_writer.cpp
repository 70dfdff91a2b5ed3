// P-frame payload builder: block codes per size family, the three streams and the header.
#include "pframe_writer.h"

#include "video/pframe_decoder.h"

namespace qb {
namespace {

bool IsSide(uint32_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool PBlockCodeFor(uint32_t w, uint32_t h, PBlockAction action, PBlockCode* code) {
    if (!code || !IsSide(w) || !IsSide(h) || w * h < 2) return false;
    auto set = [code](uint32_t bits, uint32_t length) {
        code->bits = bits;
        code->length = length;
        return true;
    };
    if (w >= 2 && h >= 2) {
        switch (action) {
            case PBlockAction::CopyDisplaced:
                return set(0x0, 1);
            case PBlockAction::SplitTopBottom:
                return set(0x2, 2);
            case PBlockAction::SplitLeftRight:
                return set(0x6, 3);
            case PBlockAction::Keep:
                return set(0xE, 4);
            case PBlockAction::CopyDisplacedAdd:
                return set(0x1E, 5);
            case PBlockAction::Fill:
                return set(0x1F, 5);
            default:
                return false;
        }
    }
    if (w * h > 2) {
        // 8x1 and 4x1 cut left/right, 1x8 and 1x4 top/bottom.
        const PBlockAction split = h == 1 ? PBlockAction::SplitLeftRight : PBlockAction::SplitTopBottom;
        if (action == split) return set(0x2, 2);
        switch (action) {
            case PBlockAction::CopyDisplaced:
                return set(0x0, 1);
            case PBlockAction::Keep:
                return set(0x6, 3);
            case PBlockAction::CopyDisplacedAdd:
                return set(0xE, 4);
            case PBlockAction::Fill:
                return set(0xF, 4);
            default:
                return false;
        }
    }
    switch (action) {
        case PBlockAction::CopyDisplaced:
            return set(0x0, 1);
        case PBlockAction::Keep:
            return set(0x2, 2);
        case PBlockAction::CopyDisplacedAdd:
            return set(0x6, 3);
        case PBlockAction::Fill:
            return set(0xE, 4);
        case PBlockAction::FillEach:
            return set(0xF, 4);
        default:
            return false;
    }
}

uint32_t PBlockActionBits(uint32_t w, uint32_t h, PBlockAction action) {
    PBlockCode code;
    if (!PBlockCodeFor(w, h, action, &code)) return 0;
    switch (action) {
        case PBlockAction::CopyDisplaced:
            return code.length + 8;
        case PBlockAction::CopyDisplacedAdd:
            return code.length + 8 + 16;
        case PBlockAction::Fill:
            return code.length + 16;
        case PBlockAction::FillEach:
            return code.length + 32;
        default:
            return code.length;
    }
}

void PFrameWriter::PutBits(uint32_t bits, uint32_t count) {
    if (count > 32) count = 32;
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t slot = static_cast<uint32_t>(bitCount_ % 32);
        if (slot == 0) bitWords_.push_back(0);
        bitWords_.back() |= ((bits >> i) & 1u) << (31 - slot);
        ++bitCount_;
    }
}

void PFrameWriter::PutWord(uint16_t v) {
    words_.push_back(static_cast<uint8_t>(v));
    words_.push_back(static_cast<uint8_t>(v >> 8));
}

void PFrameWriter::PutMotion(uint8_t m) { motion_.push_back(m); }

bool PFrameWriter::Code(uint32_t w, uint32_t h, PBlockAction action) {
    PBlockCode code;
    if (!PBlockCodeFor(w, h, action, &code)) return false;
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
    return false;
}

size_t PFrameWriter::PayloadSize() const {
    return kPFrameStreamsOffset + 4 * bitWords_.size() + words_.size() + motion_.size();
}

std::vector<uint8_t> PFrameWriter::Finish() const {
    std::vector<uint8_t> out;
    out.reserve(PayloadSize());
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, static_cast<uint32_t>(4 * bitWords_.size()));
    PutLe32(out, static_cast<uint32_t>(words_.size()));
    PutLe32(out, 0);
    for (uint32_t word : bitWords_) PutLe32(out, word);
    out.insert(out.end(), words_.begin(), words_.end());
    out.insert(out.end(), motion_.begin(), motion_.end());
    return out;
}

void PFrameWriter::Clear() {
    bitWords_.clear();
    bitCount_ = 0;
    words_.clear();
    motion_.clear();
}

}  // namespace qb
