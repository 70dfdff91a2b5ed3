// Gathering of P-frames that a movie splits into cfrm pieces over several frame lists. The frame
// walk itself is MovieDecoder::DecodeFrame (frame_dispatch.cpp).
#ifndef QB_CONTAINER_FRAME_DISPATCH_H
#define QB_CONTAINER_FRAME_DISPATCH_H

#include <stdint.h>

#include "container/chunk_reader.h"
#include "container/track.h"
#include "video/video_decoder.h"

namespace qb {

// With the reader after a cfrm chunk's track number, n being the bytes that follow it: reads the
// frameId and totalSize and appends the piece to the track's entry for that frame (created by the
// first piece, unless its totalSize exceeds PendingFrameBound or the track already gathers
// kMaxPendingFrames frames). A piece is cut to what the entry
// still lacks, and dropped when the track's pending entries would hold more than PendingBytesLimit.
// When frameId is the current frame counter the entry is decoded as a P-frame and released.
void CollectFramePiece(ChunkReader& reader, VideoTrack& track, uint32_t n, uint32_t frameCounter,
                       PictureBudget& budget);

}  // namespace qb

#endif  // QB_CONTAINER_FRAME_DISPATCH_H
