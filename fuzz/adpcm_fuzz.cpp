// Sound chunks against a sound track's decoder and the delivery of its sound.
//
// Input: a track header (coding, channels and bits per sample chosen among sound and unsound
// values, sample rate), then up to eight chunks, each a 32-bit decoded size, a 16-bit length and
// that many sample bytes (cut at the input's end). Each chunk's sample data gets its own exact-size
// block; after each, the sound is fetched into one region, into two, and through hostile lengths.
#include "audio/sound_decoder.h"
#include "fuzz_support.h"

namespace {

constexpr int kMaxChunks = 8;
constexpr int32_t kMaxFetchBytes = 16 << 20;  // sound the host is willing to hold
const uint32_t kCodings[4] = {0, 1, 2, 0xFFFFFFFFu};
const uint32_t kChannels[4] = {1, 2, 0, 7};
const uint32_t kBits[4] = {16, 8, 0, 12};

void Fetch(const qb::AudioOutput& output, uint32_t split, qb::fuzz::Checksum& sum) {
    const int32_t size = output.length;
    sum.FoldValue(static_cast<uint32_t>(size));
    qb::CopyAudio(output, nullptr, 0, nullptr, 0);
    qb::CopyAudio(output, nullptr, -3, nullptr, -1);
    if (size <= 0 || size > kMaxFetchBytes) return;
    {
        qb::fuzz::ExactBlock whole(static_cast<size_t>(size));
        qb::CopyAudio(output, whole.data(), size, nullptr, 0);
        sum.Fold(whole.data(), whole.size());
    }
    const int32_t first = static_cast<int32_t>(static_cast<int64_t>(size) * split / 255);
    qb::fuzz::ExactBlock region1(static_cast<size_t>(first));
    qb::fuzz::ExactBlock region2(static_cast<size_t>(size - first));
    qb::CopyAudio(output, region1.data(), first, region2.data(), size - first);
    sum.Fold(region1.data(), region1.size());
    sum.Fold(region2.data(), region2.size());
}

}  // namespace

QB_FUZZ_TARGET(adpcm) {
    qb::fuzz::ControlBytes control(data, size);
    AudioTrackHeader header{};
    header.trackNumber = 1;
    const uint8_t choice = control.U8();
    header.coding = kCodings[choice & 3];
    header.channels = kChannels[(choice >> 2) & 3];
    header.bitsPerSample = kBits[(choice >> 4) & 3];
    const uint32_t split = control.U8();
    header.sampleRate = control.U16();

    qb::AudioOutput* output = qb::CreateAudioOutput(header);
    if (!output) return 0;
    qb::fuzz::Checksum sum;
    for (int chunk = 0; chunk < kMaxChunks && control.Remaining() > 0; ++chunk) {
        const uint32_t decodedSize = control.U32();
        size_t length = control.U16();
        if (length > control.Remaining()) length = control.Remaining();
        qb::fuzz::ExactBlock samples(data + control.Position(), length);
        for (size_t i = 0; i < length; ++i) control.U8();
        qb::DecodeSoundChunk(*output, samples.data(), static_cast<uint32_t>(length), decodedSize);
        Fetch(*output, split, sum);
    }
    qb::DestroyAudioOutput(output);
    sum.Finish();
    return 0;
}
