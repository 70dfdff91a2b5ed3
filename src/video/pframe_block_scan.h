// A walk over a P-frame's block codes alone, with no pixel work: whether the frame keeps any block
// (which then shows the picture decoded before the most recent one). Seeking uses it to tell
// whether decoding can start at an I-frame: a P-frame right after it that keeps a block needs the
// picture before the I-frame.
#ifndef QB_VIDEO_PFRAME_BLOCK_SCAN_H
#define QB_VIDEO_PFRAME_BLOCK_SCAN_H

#include <stdint.h>

namespace qb {

// The payload (the bytes after the chunk's track number, or a gathered cfrm frame) of a P-frame of
// a width x height track; only the header and the block-code stream need to be there, size being
// the bytes that are. True when some block description of the frame is "keep". Walks the same
// 8x8 blocks, with the same codes, as the decoder; reads only within the payload.
bool PFrameKeepsBlocks(const uint8_t* payload, uint32_t size, uint32_t width, uint32_t height);

}  // namespace qb

#endif  // QB_VIDEO_PFRAME_BLOCK_SCAN_H
