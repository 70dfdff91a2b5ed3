// Placeholder until I-frame decoding lands.
#include "video/video_decoder_state.h"

namespace qb {

void DecodeIFrame(const uint8_t*, uint32_t, VideoDecoderState&, PictureBudget&) {}
void DecodeIFramePicture(const uint8_t*, uint32_t, uint16_t*, uint32_t, uint32_t) {}

}  // namespace qb
