// Placeholder until video track set-up lands: tracks have no pictures.
#include <new>

#include "video/video_decoder_state.h"

namespace qb {

VideoDecoderState* SetUpVideoDecoder(uint32_t width, uint32_t height) {
    VideoDecoderState* state = new (std::nothrow) VideoDecoderState{};
    if (state) {
        state->width = width;
        state->height = height;
    }
    return state;
}
void DestroyVideoDecoderState(VideoDecoderState* state) { delete state; }
const uint16_t* RecentPicture(const VideoDecoderState& state) { return state.recentPicture; }
uint32_t PictureWidth(const VideoDecoderState& state) { return state.width; }
uint32_t PictureHeight(const VideoDecoderState& state) { return state.height; }
bool EnsurePictures(VideoDecoderState&, uint32_t, PictureBudget&) { return false; }
void SwapPictures(VideoDecoderState& state) {
    uint16_t* t = state.recentPicture;
    state.recentPicture = state.otherPicture;
    state.otherPicture = t;
}

}  // namespace qb
