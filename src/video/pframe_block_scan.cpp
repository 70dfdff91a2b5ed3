// The block-code walk of a P-frame without pixels: the shared grammar (pframe_grammar.h) with a
// sink that reads code bits only and notes a keep. What an action reads from the word and motion
// streams does not affect the codes that follow, so those streams are not touched.
#include "video/pframe_block_scan.h"

#include "video/pframe_grammar.h"
#include "video/pframe_streams.h"

namespace qb {
namespace {

struct KeepScan {
    explicit KeepScan(const uint8_t* payload, uint32_t size) : streams(payload, size) {}

    uint32_t Bit() { return streams.Bit(); }
    size_t Below(size_t index, uint32_t) const { return index; }  // positions do not matter here
    template <uint32_t W, uint32_t H, PBlockAction A>
    void Act(size_t) {
        if constexpr (A == PBlockAction::Keep) keeps = true;
    }

    pframe_detail::PFrameStreams streams;
    bool keeps = false;
};

}  // namespace

bool PFrameKeepsBlocks(const uint8_t* payload, uint32_t size, uint32_t width, uint32_t height) {
    KeepScan scan(payload, size);
    // The codes of a block depend on those before it, so the walk goes on only as far as it must:
    // the first 8x8 block that keeps something settles the answer.
    for (uint32_t y = 0; height - y >= 8; y += 8) {
        for (uint32_t x = 0; width - x >= 8; x += 8) {
            WalkPBlock<8, 8>(scan, 0);
            if (scan.keeps) return true;
        }
    }
    return false;
}

}  // namespace qb
