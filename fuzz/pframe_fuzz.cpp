// P-frame payloads against the decoder, on its own and through a track's decoder state.
//
// Input: width byte, height byte, then the payload. The kernel runs over any picture size from 1x1
// to 96x96 (sizes that are not multiples of 8 included) with exact-size picture blocks. When the
// width byte's top bit is set, the payload also goes through a track's decoder state, with the
// size rounded up to a multiple of 16, twice, so the second decode starts from the first's picture.
// Decoders bound to a size are kept between inputs: building the motion table dominates otherwise.
#include <string.h>

#include <map>
#include <utility>

#include "fuzz_support.h"
#include "video/pframe_decoder.h"
#include "video/video_decoder.h"
#include "video/video_decoder_state.h"

namespace {

constexpr uint32_t kMaxSide = 96;

const qb::PFrameDecoder& BoundDecoder(uint32_t width, uint32_t height) {
    static std::map<std::pair<uint32_t, uint32_t>, qb::PFrameDecoder> bound;
    auto found = bound.find({width, height});
    if (found == bound.end()) {
        found = bound.emplace(std::make_pair(width, height), qb::PFrameDecoder{}).first;
        qb::BindPFrameDecoder(width, height, found->second);
    }
    return found->second;
}

void FoldPicture(qb::fuzz::Checksum& sum, const uint16_t* picture, uint32_t width, uint32_t height) {
    if (picture) sum.Fold(picture, static_cast<size_t>(width) * height * 2);
}

}  // namespace

QB_FUZZ_TARGET(pframe) {
    qb::fuzz::ControlBytes control(data, size);
    const uint8_t widthByte = control.U8();
    const uint32_t width = 1 + (widthByte & 0x7F) % kMaxSide;
    const bool throughTrack = widthByte & 0x80;
    const uint32_t height = 1 + control.U8() % kMaxSide;
    qb::fuzz::ExactBlock payload(data + control.Position(), control.Remaining());
    const uint32_t payloadSize = static_cast<uint32_t>(payload.size());
    qb::fuzz::Checksum sum;

    const qb::PFrameDecoder& decoder = BoundDecoder(width, height);
    const size_t pixels = static_cast<size_t>(width) * height;
    qb::fuzz::ExactBlock recent(pixels * 2);
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t value = static_cast<uint16_t>(i * 0x9E37u + 0x1234u);
        memcpy(recent.data() + 2 * i, &value, 2);
    }
    qb::fuzz::ExactBlock target(pixels * 2, 0x5A);
    qb::DecodePFramePicture(payload.data(), payloadSize, decoder, reinterpret_cast<const uint16_t*>(recent.data()),
                            reinterpret_cast<uint16_t*>(target.data()));
    sum.Fold(target.data(), target.size());

    const uint32_t trackWidth = (width + 15) & ~15u;
    const uint32_t trackHeight = (height + 15) & ~15u;
    qb::VideoDecoderState* state = throughTrack ? qb::SetUpVideoDecoder(trackWidth, trackHeight) : nullptr;
    if (state) {
        qb::PictureBudget budget{qb::kPictureBudgetBytes};
        for (int pass = 0; pass < 2; ++pass) {
            qb::DecodePFrame(payload.data(), payloadSize, *state, budget);
            FoldPicture(sum, qb::RecentPicture(*state), qb::PictureWidth(*state), qb::PictureHeight(*state));
        }
        qb::DestroyVideoDecoderState(state);
    }
    sum.Finish();
    return 0;
}
