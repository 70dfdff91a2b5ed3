// Placeholder until P-frame decoding lands.
#include "video/video_decoder_state.h"

namespace qb {

void DecodePFrame(const uint8_t*, uint32_t, VideoDecoderState&, PictureBudget&) {}
void DecodePFramePicture(const uint8_t*, uint32_t, const PFrameDecoder&, const uint16_t*, uint16_t*) {}
void BuildMotionTable(uint32_t, MotionTable& table) {
    for (int32_t& o : table.offset) o = 0;
}

}  // namespace qb
