// The snd_ chunk, described once: its header, the layout of ADPCM sample data, the bytes a chunk
// of N sample frames needs, and the step-index range. The reference decoder, its fast variant, the
// strict checker and the test fixtures use these definitions.
//
// snd_ chunk: track number (32 bits) | decoded size in bytes (32 bits) | sample data.
// PCM sample data: the decoded bytes as they are (16-bit little-endian signed, or 8-bit unsigned;
// two channels interleaved, left first).
// ADPCM, one channel: predictor (16 bits) | step index (16 bits) | a nibble per sample, the first
// in the low four bits of a byte.
// ADPCM, two channels: left predictor | right predictor | left step index | right step index (16
// bits each) | the left channel's nibbles, padded to whole 32-bit words | the right channel's.
#ifndef QB_AUDIO_SOUND_CHUNK_FORMAT_H
#define QB_AUDIO_SOUND_CHUNK_FORMAT_H

#include <stdint.h>

#include "audio/adpcm_tables.h"
#include "common/bytes.h"

namespace qb {

constexpr uint32_t kSoundChunkHeaderBytes = 8;  // the track number and the decoded size

// Bytes before the first nibble: 4 for one channel, 8 for two.
constexpr uint32_t AdpcmHeaderBytes(uint32_t channels) { return channels == 1 ? 4 : 8; }
// Two channels: where the right channel's nibbles start, for `frames` sample frames.
constexpr uint64_t AdpcmRightOffset(uint64_t frames) { return 8 + 4 * ((frames + 7) / 8); }

// The sample-data bytes a chunk of `frames` sample frames needs. coding 0 PCM, 1 ADPCM.
constexpr uint64_t SoundDataBytes(uint32_t coding, uint32_t channels, uint32_t bitsPerSample, uint64_t frames) {
    return coding == 0     ? frames * (channels == 1 ? 1 : 2) * (bitsPerSample == 16 ? 2 : 1)
           : channels == 1 ? AdpcmHeaderBytes(1) + (frames + 1) / 2
                           : AdpcmRightOffset(frames) + (frames + 1) / 2;
}

// A step index limited to 0..88, as every decoder takes one.
constexpr int32_t ClampAdpcmStepIndex(int32_t index) {
    return index < 0 ? 0 : (index > kAdpcmMaxStepIndex ? kAdpcmMaxStepIndex : index);
}

// The starting state an ADPCM chunk gives each channel (the second only with two channels), as
// stored: step indexes not yet limited. The data holds at least AdpcmHeaderBytes(channels) bytes.
struct AdpcmChunkStart {
    int16_t predictor[2];
    int16_t stepIndex[2];
};
inline AdpcmChunkStart ReadAdpcmChunkStart(const uint8_t* data, uint32_t channels) {
    if (channels == 1) return {{LoadLe16s(data), 0}, {LoadLe16s(data + 2), 0}};
    return {{LoadLe16s(data), LoadLe16s(data + 2)}, {LoadLe16s(data + 4), LoadLe16s(data + 6)}};
}

}  // namespace qb

#endif  // QB_AUDIO_SOUND_CHUNK_FORMAT_H
