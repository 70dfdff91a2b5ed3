// The block-code walk of a P-frame without pixels: the codes and the cuts of the decoder's
// DescribeBlock (pframe_decoder.cpp), reading bits only; what an action reads from the word and
// motion streams does not affect the codes that follow, so those streams are not touched.
#include "video/pframe_block_scan.h"

#include "video/pframe_streams.h"

namespace qb {
namespace {

using pframe_detail::PFrameStreams;

// True when the W x H block's description keeps some part of it.
template <uint32_t W, uint32_t H>
bool BlockKeeps(PFrameStreams& s) {
    if constexpr (W >= 2 && H >= 2) {
        // 0 copy, 10 top/bottom, 110 left/right, 1110 keep, 11110 copy and add, 11111 fill.
        if (!s.Bit()) return false;
        if (!s.Bit()) {
            bool first = BlockKeeps<W, H / 2>(s);
            return BlockKeeps<W, H / 2>(s) || first;
        }
        if (!s.Bit()) {
            bool first = BlockKeeps<W / 2, H>(s);
            return BlockKeeps<W / 2, H>(s) || first;
        }
        if (!s.Bit()) return true;
        s.Bit();
        return false;
    } else if constexpr (W * H > 2) {
        // 8x1, 4x1, 1x8, 1x4: 0 copy, 10 halves, 110 keep, 1110 copy and add, 1111 fill.
        if (!s.Bit()) return false;
        if (!s.Bit()) {
            constexpr uint32_t kW = H == 1 ? W / 2 : 1;
            constexpr uint32_t kH = H == 1 ? 1 : H / 2;
            bool first = BlockKeeps<kW, kH>(s);
            return BlockKeeps<kW, kH>(s) || first;
        }
        if (!s.Bit()) return true;
        s.Bit();
        return false;
    } else {
        // 2x1, 1x2: 0 copy, 10 keep, 110 copy and add, 1110 fill, 1111 fill each.
        if (!s.Bit()) return false;
        if (!s.Bit()) return true;
        if (!s.Bit()) return false;
        s.Bit();
        return false;
    }
}

}  // namespace

bool PFrameKeepsBlocks(const uint8_t* payload, uint32_t size, uint32_t width, uint32_t height) {
    PFrameStreams streams(payload, size);
    // The codes of a block depend on those before it, so the walk goes on to the frame's last block
    // only as far as it must: the first keep settles the answer.
    for (uint32_t y = 0; height - y >= 8; y += 8) {
        for (uint32_t x = 0; width - x >= 8; x += 8) {
            if (BlockKeeps<8, 8>(streams)) return true;
        }
    }
    return false;
}

}  // namespace qb
