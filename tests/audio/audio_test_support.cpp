// Support for the sound tests: tracks made from a header, and chunks decoded from exact-size heap
// copies of their bytes.
#include "audio_test_support.h"

#include <string.h>

#include "common/bytes.h"

namespace qb {

// Fields not set here stay zero. The returned pointer owns the track and is empty if
// CreateAudioOutput gives null, so tests check it before use.
OutputPtr MakeOutput(uint32_t coding, uint32_t channels, uint32_t bitsPerSample, uint32_t sampleRate) {
    AudioTrackHeader header{};
    header.trackNumber = 1;
    header.coding = coding;
    header.channels = channels;
    header.sampleRate = sampleRate;
    header.bitsPerSample = bitsPerSample;
    return OutputPtr(CreateAudioOutput(header));
}

void DecodeChunk(AudioOutput& output, const std::vector<uint8_t>& data, uint32_t decodedSize) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size()]);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) memcpy(exact.get(), data.data(), data.size());
    DecodeSoundChunk(output, exact.get(), static_cast<uint32_t>(data.size()), decodedSize);
}

std::vector<int16_t> Samples16(const AudioOutput& output) {
    std::vector<int16_t> samples;
    // An odd last byte is left out: a length of 5 gives two samples, from offsets 0 and 2.
    for (int32_t i = 0; i + 1 < output.length; i += 2) samples.push_back(LoadLe16s(output.buffer + i));
    return samples;
}

std::vector<uint8_t> Bytes8(const AudioOutput& output) {
    // Returns before any arithmetic on the buffer pointer, which is null on a track that holds no
    // buffer.
    if (output.length <= 0) return {};
    return std::vector<uint8_t>(output.buffer, output.buffer + output.length);
}

}  // namespace qb
