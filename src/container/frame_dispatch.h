// Frame dispatch: the walk over one FRAM list, each chunk handed to the decoder of the track it
// names, and the gathering of P-frames that a movie splits into cfrm pieces over several frame
// lists. Timing and looping belong to the movie object (interface/movie_decoder.h), which calls
// these once per frame.
//
// A chunk is decoded when its track exists and either the frame counter is 0 (the first frame after
// opening or a restart, decoded for every track) or the track is enabled. Chunks too short for their
// own small header, and payloads whose bytes are not there, are passed over as missing. A FRAM list
// whose bytes are not all there (a cut-off movie, or a list larger than a streaming ring) is not
// decoded: it counts as the end of MOVI.
#ifndef QB_CONTAINER_FRAME_DISPATCH_H
#define QB_CONTAINER_FRAME_DISPATCH_H

#include <stdint.h>

#include "container/chunk_reader.h"
#include "container/track.h"
#include "video/video_decoder.h"

namespace qb {

// Which chunks of a frame list are decoded.
struct FrameListScope {
    uint32_t frameCounter = 0;  // the list's index in its pass; 0 decodes every track
    bool sound = true;          // false: snd_ chunks are passed over
    bool markedOnly = false;    // true: only tracks whose `marked` is set, enabled or not
};

// With the reader inside MOVI: steps to the next FRAM list whose bytes are all there. False at the
// end of MOVI, or when the next list is not wholly available.
bool FindFrameList(ChunkReader& reader);

// With the reader at a FRAM list found by FindFrameList: enters it, hands each chunk the scope
// selects to its track's decoder, and leaves it. False when the list cannot be entered.
bool DecodeFrameList(ChunkReader& reader, Track* tracks, const FrameListScope& scope, PictureBudget& budget);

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
