// I-frame payloads against the decoder, on its own and through a track's decoder state.
//
// Input: width byte, height byte, then the payload. The kernel runs over any picture size from 1x1
// to 96x96 with an exact-size target. When the width byte's top bit is set, the payload also goes
// through a track's decoder state, with the size rounded up to a multiple of 16: twice as an
// I-frame, then once more as a P-frame over the result.
#include "fuzz_support.h"
#include "video/video_decoder.h"
#include "video/video_decoder_state.h"

namespace {

constexpr uint32_t kMaxSide = 96;

}  // namespace

QB_FUZZ_TARGET(iframe) {
    qb::fuzz::ControlBytes control(data, size);
    const uint8_t widthByte = control.U8();
    const uint32_t width = 1 + (widthByte & 0x7F) % kMaxSide;
    const bool throughTrack = widthByte & 0x80;
    const uint32_t height = 1 + control.U8() % kMaxSide;
    qb::fuzz::ExactBlock payload(data + control.Position(), control.Remaining());
    const uint32_t payloadSize = static_cast<uint32_t>(payload.size());
    qb::fuzz::Checksum sum;

    qb::fuzz::ExactBlock target(static_cast<size_t>(width) * height * 2, 0x5A);
    qb::DecodeIFramePicture(payload.data(), payloadSize, reinterpret_cast<uint16_t*>(target.data()), width, height);
    sum.Fold(target.data(), target.size());

    qb::VideoDecoderState* state =
        throughTrack ? qb::SetUpVideoDecoder((width + 15) & ~15u, (height + 15) & ~15u) : nullptr;
    if (state) {
        qb::PictureBudget budget{qb::kPictureBudgetBytes};
        for (int pass = 0; pass < 3; ++pass) {
            if (pass < 2) {
                qb::DecodeIFrame(payload.data(), payloadSize, *state, budget);
            } else {
                qb::DecodePFrame(payload.data(), payloadSize, *state, budget);
            }
            const uint16_t* picture = qb::RecentPicture(*state);
            if (picture) {
                sum.Fold(picture, static_cast<size_t>(qb::PictureWidth(*state)) * qb::PictureHeight(*state) * 2);
            }
        }
        qb::DestroyVideoDecoderState(state);
    }
    sum.Finish();
    return 0;
}
