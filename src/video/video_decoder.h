// The video subsystem as the container sees it: a per-track decoder state with its two frame
// buffers and motion table, the two picture decoders, and access to the most recent picture.
//
// Frame buffers hold width x height RGB565 pixels, rows packed. They are allocated (cleared to 0)
// when the track's first picture chunk is decoded, only if that chunk is at least
// width x height / 512 bytes long and the movie's PictureBudget still covers them. A track whose
// width or height is 0 or not a multiple of 16, or whose pictures could not be had, decodes nothing.
#ifndef QB_VIDEO_VIDEO_DECODER_H
#define QB_VIDEO_VIDEO_DECODER_H

#include <stdint.h>

namespace qb {

struct VideoDecoderState;

// Whether a track of this size decodes pictures at all: both sides nonzero multiples of 16, the
// side of a macroblock.
constexpr bool DecodablePictureSides(uint32_t width, uint32_t height) {
    return width != 0 && height != 0 && width % 16 == 0 && height % 16 == 0;
}

// Picture memory still available to the tracks of one movie.
struct PictureBudget {
    uint64_t remainingBytes;
};
constexpr uint64_t kPictureBudgetBytes = sizeof(void*) == 4 ? (512ull << 20) : (1024ull << 20);

// Creates the decoder state of a video track of the given size (no picture memory yet).
// Null when memory runs out.
VideoDecoderState* SetUpVideoDecoder(uint32_t width, uint32_t height);
// Releases a state made by SetUpVideoDecoder; null does nothing.
void DestroyVideoDecoderState(VideoDecoderState* state);
// Releases the state's pictures, returning their bytes to the budget: the track is then as set up,
// and its next picture chunk obtains them again.
void ReleasePictures(VideoDecoderState& state, PictureBudget& budget);

// Decode one picture chunk's payload (the bytes after its track number, `size` of them) into the
// track's other frame buffer, then swap the buffers. Never read outside the payload.
void DecodeIFrame(const uint8_t* payload, uint32_t size, VideoDecoderState& state, PictureBudget& budget);
void DecodePFrame(const uint8_t* payload, uint32_t size, VideoDecoderState& state, PictureBudget& budget);

// The most recent picture, or null while the track has no picture memory.
const uint16_t* RecentPicture(const VideoDecoderState& state);
uint32_t PictureWidth(const VideoDecoderState& state);
uint32_t PictureHeight(const VideoDecoderState& state);

}  // namespace qb

#endif  // QB_VIDEO_VIDEO_DECODER_H
