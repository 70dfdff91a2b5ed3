// P-frame decoding, the reference: each 8x8 block of the picture is copied from a displaced block of
// the most recent picture (optionally adding a 16-bit value to every pixel pair), filled, kept, or
// cut in two halves described in turn, down to blocks of two pixels. Integer only, bit-exact. The
// block grammar is pframe_grammar.h's, the actions pframe_blocks-inl.h's; this file walks the blocks
// one by one. Hostile payloads: see pframe_blocks-inl.h.
#include "video/pframe_decoder.h"

#include "video/pframe_blocks-inl.h"
#include "video/video_kernels.h"

namespace qb {

void BindPFrameDecoder(uint32_t width, uint32_t height, PFrameDecoder& decoder) {
    decoder.width = width;
    decoder.height = height;
    // In 32-bit arithmetic, so that row k starts k x rowOffset[1] bytes on whatever the width; the
    // picture budget keeps the sizes of tracks that get pictures far below where that wraps.
    decoder.rowBytes = 2 * width;
    for (uint32_t k = 0; k < 8; ++k) decoder.rowOffset[k] = decoder.rowBytes * k;
    BuildMotionTable(width, decoder.motion);
}

// Walks the picture's whole 8x8 blocks row by row. A well-formed track's width and height are
// multiples of 16; any columns or rows beyond the last whole block are left as they are.
void DecodePFrameInto(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder, const uint16_t* recent,
                      uint16_t* target) {
    pframe_detail::PFrameBlocks blocks(payload, size, decoder, recent, target);
    const size_t blockRow = static_cast<size_t>(decoder.rowOffset[7] >> 1) + decoder.width;
    size_t rowStart = 0;
    for (uint32_t y = 0; decoder.height - y >= 8; y += 8) {
        for (uint32_t x = 0; decoder.width - x >= 8; x += 8) WalkPBlock<8, 8>(blocks, rowStart + x);
        rowStart += blockRow;
    }
}

// Through the kernel table, whose decoder is this file's or an exact faster one.
void DecodePFramePicture(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder, const uint16_t* recent,
                         uint16_t* target) {
    ActiveVideoKernels().decodePFrame(payload, size, decoder, recent, target);
}

void DecodePFrame(const uint8_t* payload, uint32_t size, VideoDecoderState& state, PictureBudget& budget) {
    if (!EnsurePictures(state, size, budget)) return;
    DecodePFramePicture(payload, size, state.pframeDecoder, state.recentPicture, state.otherPicture);
    SwapPictures(state);
}

}  // namespace qb
