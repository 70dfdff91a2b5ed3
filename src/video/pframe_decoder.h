// P-frame decoding: binding a track's P-frame decoder to its picture size, and the payload layout
// that the decoder and the P-frame writer share.
#ifndef QB_VIDEO_PFRAME_DECODER_H
#define QB_VIDEO_PFRAME_DECODER_H

#include <stdint.h>

#include "video/video_decoder_state.h"

namespace qb {

// Payload layout: B (bit-stream bytes) and W (word-stream bytes) at these offsets, then the bit
// stream (32-bit little-endian words read from bit 31 down), the word stream (16-bit little-endian
// values) and the motion bytes, which run to the payload's end.
constexpr uint32_t kPFrameBitBytesOffset = 8;
constexpr uint32_t kPFrameWordBytesOffset = 12;
constexpr uint32_t kPFrameStreamsOffset = 20;

// Binds decoder to pictures of width x height: the row offsets, the row length and the motion
// table. Wraps silently for widths no picture memory could be had for.
void BindPFrameDecoder(uint32_t width, uint32_t height, PFrameDecoder& decoder);

}  // namespace qb

#endif  // QB_VIDEO_PFRAME_DECODER_H
