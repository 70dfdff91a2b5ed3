// P-frame encoder: describes a target picture as a P-frame over the pictures a player holds.
//
// Each 8x8 block gets the description of least cost D + lambda x R, where D is the squared error
// over the block's 8-bit red, green and blue channels (RGB565 channels scaled by 8, 4 and 8) and R
// the bits the description puts into the three streams. The choices, for the block and for every
// half it can be cut into (down to two pixels): keep (only when the caller says the picture two
// back is one it knows), copy displaced (the best of a search over the track's motion table,
// sources inside the picture), copy displaced and add, fill, fill each pixel (two-pixel blocks),
// and the cuts. In lossless mode only descriptions that reproduce the target exactly are taken;
// one always exists, since two-pixel blocks can be filled pixel by pixel.
//
// The encoder predicts the picture its payload decodes to; callers decode the payload with the
// library's own decoder and may compare the two.
#ifndef QB_ENCODER_PFRAME_ENCODER_H
#define QB_ENCODER_PFRAME_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pframe_writer.h"
#include "video/video_decoder_state.h"
#include "worker_pool.h"

namespace qb {

struct PFrameEncoderOptions {
    // Weight of one bit against squared error in 8-bit channel units. 0 takes the least error
    // whatever it costs; values of about 50 to 2000 trade quality for size.
    double lambda = 300.0;
    // Every pixel exact relative to the target (lambda then only breaks ties by size).
    bool lossless = false;
    // Motions carried from the whole-block search into the search of the block's parts.
    uint32_t searchCandidates = 12;
    // Above 0: a block whose neighbours' displacement leaves at most this many bits' worth of error
    // (lambda x quickAccept) takes it without a search. About 8 is three times faster on a pan at
    // 1 dB less; 0 always searches.
    double quickAccept = 0;
    // Above 1: one block in this many is searched (the whole motion table) and weighed in full
    // however well the neighbours' or the predicted displacements do, on a pattern that moves with
    // `refreshPhase` (the frame's number), so that areas the quick accept and the predictive search
    // would leave as they are (a still area as its last I-frame made it) are refined by turns.
    uint32_t refreshPeriod = 0;
    uint32_t refreshPhase = 0;
    // A block taken by the quick accept is described whole (a displaced copy or a keep), its parts
    // not weighed; it is then taken only while its error is at most the mean cost of the left and
    // upper blocks' descriptions.
    bool quickWhole = false;
    // A block that the search finds some displacement to reproduce exactly takes it whole at once,
    // the rest of the search and the parts not weighed.
    bool exactWhole = false;
    // Displaced copies with an added value are weighed (lossless mode always weighs them).
    bool weighAdd = true;
    // Above 0 (and below 256): displacements ranked first by two rows of the block, and only this
    // many of the best ranked again by the whole block's error, which picks the candidates.
    uint32_t shortlist = 0;
    // Displacements tried first where the neighbours' ones do not do: the neighbours' (and, given
    // the motion of the frame before, the block's own there), then the displacements around the
    // best one found, while that improves. Only a block that these leave with more than
    // lambda x predictBits of error is searched as without it (0: every such block; infinite:
    // none).
    bool predictive = false;
    double predictBits = 0;
    // With the motion of the frame before: this many of the displacements most of its blocks took
    // are tried first too.
    uint32_t commonMotions = 0;
    // Parts of fewer pixels than this are not weighed (2: every part; lossless mode weighs all).
    uint32_t smallestPart = 2;
    // Cuts are weighed only where their least bits, times this, cost less than the best
    // description of the whole (1: wherever a cut could win; larger prunes more).
    double cutMargin = 1.0;
    // Threads that code rows of blocks at once; the payload does not depend on it.
    uint32_t threads = 1;
    // When not null, the threads to code with (in place of `threads`), kept for a whole encode.
    WorkerPool* pool = nullptr;
};

struct PFrameStats {
    // Pixels described by each action (indexed by PBlockAction; splits stay 0).
    uint64_t pixels[7] = {};
    double squaredError = 0.0;  // of the predicted picture against the target, 8-bit channel units
};

// Encodes target (width x height RGB565, rows packed) as a P-frame payload over `recent` (the most
// recent picture a player holds) and `older` (the one it holds in the buffer being written, the
// picture decoded two back), or null when that picture is not known, which rules out keep.
// decoder gives the size and the motion table (BindPFrameDecoder). predicted, when not null,
// receives the width x height picture the payload decodes to. False when the size is not a
// nonzero multiple of 8.
// motion, when not null, holds the displacement each 8x8 block took in the frame before (row after
// row; empty when there is none) and receives this frame's; the predictive search starts from it.
bool EncodePFrame(const uint16_t* target, const uint16_t* recent, const uint16_t* older, const PFrameDecoder& decoder,
                  const PFrameEncoderOptions& options, std::vector<uint8_t>& payload, uint16_t* predicted,
                  PFrameStats* stats, std::vector<uint8_t>* motion = nullptr);

// Squared error of one pixel against another over the 8-bit channels.
inline int32_t PixelError(uint16_t a, uint16_t b) {
    const int32_t dr = static_cast<int32_t>(a >> 11) - static_cast<int32_t>(b >> 11);
    const int32_t dg = static_cast<int32_t>((a >> 5) & 63) - static_cast<int32_t>((b >> 5) & 63);
    const int32_t db = static_cast<int32_t>(a & 31) - static_cast<int32_t>(b & 31);
    return 64 * dr * dr + 16 * dg * dg + 64 * db * db;
}

}  // namespace qb

#endif  // QB_ENCODER_PFRAME_ENCODER_H
