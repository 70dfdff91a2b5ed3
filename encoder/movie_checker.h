// A strict well-formedness check of a whole movie, stricter than any player: the library's decoders
// forgive what other players would not, so the encoder's output is held to this instead.
//
// Checked: the RIFF structure (sizes exact, pads present, only the lists and chunks of the layout);
// the header chunks and their sizes; tracks of sizes a player decodes; every frame chunk naming a
// track; in every I-frame the magnitude bits, the prefix stream and its code used exactly as the
// lengths say and no block running past its 64 coefficients; in every P-frame the three streams used
// exactly, no displaced source outside the picture, and no keep that would show a picture not decoded
// earlier in the same pass; every cfrm frame complete when it is decoded, with consistent totals
// and no piece left waiting, and no more gathered at once than a player holds; sound chunks of
// exactly the size their decoded size needs; and, given a ring size, the header and every frame list
// fitting it as the library streams a file (movie_limits.h).
//
// The pictures are decoded with the library's own picture kernels as the check goes, so a caller can
// compare them with what it meant to encode.
#ifndef QB_ENCODER_MOVIE_CHECKER_H
#define QB_ENCODER_MOVIE_CHECKER_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace qb {

struct MovieCheckOptions {
    uint32_t ringSectors = 0;  // 0: no ring check
    // Passes over the frames, as a looping player makes them; the frame buffers carry over.
    uint32_t passes = 1;
    // Not 0: the frame buffers start as noise from this seed rather than cleared.
    uint32_t noiseSeed = 0;
};

struct MovieCheckResult {
    std::vector<std::string> problems;  // the first few; empty when the movie is well formed
    uint32_t frameLists = 0;
    uint32_t iFrames = 0;
    uint32_t pFrames = 0;  // pfrm chunks and gathered cfrm frames
    uint32_t pieces = 0;   // cfrm chunks
    uint32_t soundChunks = 0;
    uint64_t soundBytes = 0;               // decoded sizes summed
    uint64_t largestFrameList = 0;         // bytes, list header included
    std::vector<uint64_t> frameListBytes;  // of every frame list, list header included
    std::vector<bool> frameListHasIFrame;
    // The smallest ring that plays the movie from a file as from memory (qobz info's figure); 0 when
    // no ring the library accepts does.
    uint32_t smallestRingSectors = 0;
    bool Ok() const { return problems.empty(); }
};

// Called after each frame list (of every pass) with its number and the most recent picture of the first video track
// (null before that track's first picture).
using CheckedPictureFn =
    std::function<void(uint32_t frameList, const uint16_t* picture, uint32_t width, uint32_t height)>;

MovieCheckResult CheckMovie(const uint8_t* data, size_t size, const MovieCheckOptions& options,
                            const CheckedPictureFn& onPicture = {});

// The checks of one P-frame payload (the bytes after the track number); empty when well formed.
// keepAllowed: the buffer being written holds a picture decoded earlier in the same pass.
std::string CheckPFramePayload(const uint8_t* payload, size_t size, uint32_t width, uint32_t height, bool keepAllowed);

}  // namespace qb

#endif  // QB_ENCODER_MOVIE_CHECKER_H
