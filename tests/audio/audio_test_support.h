// Support for the sound tests: tracks made from a header, and chunks decoded from exact-size heap
// copies of their sample data, so any read past the data traps under AddressSanitizer.
#ifndef QB_TESTS_AUDIO_AUDIO_TEST_SUPPORT_H
#define QB_TESTS_AUDIO_AUDIO_TEST_SUPPORT_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "audio/sound_decoder.h"

namespace qb {

struct OutputDeleter {
    void operator()(AudioOutput* output) const { DestroyAudioOutput(output); }
};
using OutputPtr = std::unique_ptr<AudioOutput, OutputDeleter>;

OutputPtr MakeOutput(uint32_t coding, uint32_t channels, uint32_t bitsPerSample, uint32_t sampleRate = 1);

// Decodes data (copied to a block of exactly its size) as one chunk announcing decodedSize.
void DecodeChunk(AudioOutput& output, const std::vector<uint8_t>& data, uint32_t decodedSize);

// The held sound as signed 16-bit samples.
std::vector<int16_t> Samples16(const AudioOutput& output);
// The held sound as bytes.
std::vector<uint8_t> Bytes8(const AudioOutput& output);

}  // namespace qb

#endif  // QB_TESTS_AUDIO_AUDIO_TEST_SUPPORT_H
