// Video track set-up: the decoder state with its picture geometry, the P-frame decoder bound to
// the track's width and height, and the two frame buffers, which are obtained only when a picture
// chunk arrives that could describe a whole picture and the movie's picture budget covers them.
#include <stddef.h>

#include <new>

#include "video/pframe_decoder.h"
#include "video/video_decoder_state.h"

namespace qb {

VideoDecoderState* SetUpVideoDecoder(uint32_t width, uint32_t height) {
    VideoDecoderState* state = new (std::nothrow) VideoDecoderState{};
    if (!state) return nullptr;
    state->width = width;
    state->height = height;
    state->decodable = DecodablePictureSides(width, height);

    // The offsets only matter once the track has pictures, and the budget keeps those small enough
    // for every offset to fit in 32 bits.
    BindPFrameDecoder(width, height, state->pframeDecoder);

    state->pictures = nullptr;
    state->recentPicture = nullptr;
    state->otherPicture = nullptr;
    return state;
}

void DestroyVideoDecoderState(VideoDecoderState* state) {
    if (!state) return;
    delete[] state->pictures;
    delete state;
}

void ReleasePictures(VideoDecoderState& state, PictureBudget& budget) {
    if (!state.pictures) return;
    budget.remainingBytes += static_cast<uint64_t>(state.width) * state.height * 2 * sizeof(uint16_t);
    delete[] state.pictures;
    state.pictures = nullptr;
    state.recentPicture = nullptr;
    state.otherPicture = nullptr;
}

const uint16_t* RecentPicture(const VideoDecoderState& state) { return state.recentPicture; }
uint32_t PictureWidth(const VideoDecoderState& state) { return state.width; }
uint32_t PictureHeight(const VideoDecoderState& state) { return state.height; }

bool EnsurePictures(VideoDecoderState& state, uint32_t chunkSize, PictureBudget& budget) {
    if (state.pictures) return true;
    if (!state.decodable) return false;
    const uint64_t pixels = static_cast<uint64_t>(state.width) * state.height;
    // Both picture codings spend at least one bit on every 8x8 block, so a chunk shorter than
    // width x height / 512 bytes cannot describe a whole picture and must not make us allocate one.
    if (static_cast<uint64_t>(chunkSize) * 512 < pixels) return false;
    const uint64_t bytes = pixels * 2 * sizeof(uint16_t);
    if (bytes > budget.remainingBytes) return false;
    if (bytes > static_cast<uint64_t>(SIZE_MAX)) return false;
    uint16_t* pictures = new (std::nothrow) uint16_t[static_cast<size_t>(pixels * 2)]();
    if (!pictures) return false;
    budget.remainingBytes -= bytes;
    state.pictures = pictures;
    state.recentPicture = pictures;
    state.otherPicture = pictures + static_cast<size_t>(pixels);
    return true;
}

void SwapPictures(VideoDecoderState& state) {
    uint16_t* recent = state.recentPicture;
    state.recentPicture = state.otherPicture;
    state.otherPicture = recent;
}

}  // namespace qb
