// P-frame decoding: binding a track's P-frame decoder to its picture size. The payload layout is in
// pframe_format.h.
#ifndef QB_VIDEO_PFRAME_DECODER_H
#define QB_VIDEO_PFRAME_DECODER_H

#include <stdint.h>

#include "video/pframe_format.h"
#include "video/video_decoder_state.h"

namespace qb {

// Binds decoder to pictures of width x height: the row offsets, the row length and the motion
// table. Wraps silently for widths no picture memory could be had for.
void BindPFrameDecoder(uint32_t width, uint32_t height, PFrameDecoder& decoder);

}  // namespace qb

#endif  // QB_VIDEO_PFRAME_DECODER_H
