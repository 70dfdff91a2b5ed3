// A sound track's decoder state and the steps of sound-chunk decoding that the track's
// AudioOutput drives: the ADPCM difference table, the plan that bounds a chunk by its sample
// data, and the decoding of sample data into PCM. Integer only and exact.
#ifndef QB_AUDIO_AUDIO_DECODER_STATE_H
#define QB_AUDIO_AUDIO_DECODER_STATE_H

#include <stdint.h>

#include "audio/adpcm_tables.h"

namespace qb {

// How a track's chunks hold their sound.
enum class AudioCoding : int32_t { Pcm = 0, Adpcm = 1 };

// differences[s][n]: the signed change of the predictor for step index s and nibble n.
using DifferenceRow = int16_t[16];

struct AdpcmState {
    int16_t predictor[2];        // current sample of channel 0 (mono or left) and channel 1 (right)
    int32_t stepIndex[2];        // current step index, 0..88, of each channel
    DifferenceRow* differences;  // owned, kAdpcmStepCount rows
};

struct AudioDecoderState {
    int32_t coding;         // the track's AudioCoding; other values decode nothing
    int32_t channels;       // 1: mono; any other value: two channels, left first
    int32_t bitsPerSample;  // 16: 16-bit output; any other value: 8-bit output
    AdpcmState* adpcm;      // owned; present only for Adpcm
};

// A new decoder state for a track, with its ADPCM state and difference table when coding is
// Adpcm; null when memory runs out.
AudioDecoderState* CreateAudioDecoderState(int32_t coding, int32_t channels, int32_t bitsPerSample);
// Releases a state, its ADPCM state and its table; null does nothing.
void DestroyAudioDecoderState(AudioDecoderState* state);
// Allocates and fills adpcm.differences; false when memory runs out (nothing is allocated then).
bool BuildDifferenceTable(AdpcmState& adpcm);

// What one chunk decodes to, computed before anything is written.
struct SoundChunkPlan {
    uint32_t frames;       // output frames (one sample per channel) decoded from the data
    uint32_t copyBytes;    // Pcm: bytes copied from the data
    uint32_t rightOffset;  // two-channel Adpcm: offset of the right channel's nibbles
    uint32_t length;       // bytes of sound the output holds afterwards
};

// Plans a chunk of dataLength bytes of sample data that announces decodedSize bytes of PCM.
// When the data holds everything the decoded size calls for, length is the decoded size (a
// decoded size that is not a whole number of output frames leaves its last bytes unwritten).
// When it is shorter, the plan decodes the whole output frames the data holds and length is the
// bytes they fill, so length never exceeds what the data can yield. A coding other than Pcm and
// Adpcm plans nothing. Every byte the plan reads lies within the data.
SoundChunkPlan PlanSoundChunk(const AudioDecoderState& state, uint32_t dataLength, uint32_t decodedSize);

// Decodes the planned frames of the sample data into destination, which must hold plan.length
// bytes. Leaves each channel's last predictor and step index in state.adpcm.
void DecodeSound(AudioDecoderState& state, const SoundChunkPlan& plan, const uint8_t* data, uint8_t* destination);

// Decodes count nibbles of one channel (nibble i in the low four bits of byte i / 2 when i is
// even, the high four bits when odd; ceil(count / 2) bytes are read) into samples, starting from
// predictor and stepIndex and leaving the last values there. A stepIndex outside 0..88 is
// limited to that range first. The predictor wraps at 16 bits.
void DecodeAdpcmNibbles(const uint8_t* nibbles, int16_t& predictor, int32_t& stepIndex,
                        const DifferenceRow* differences, int16_t* samples, uint32_t count);

// A 16-bit sample as an 8-bit output byte: sample + 128, limited to 0..255.
inline uint8_t ToUnsigned8(int16_t sample) {
    int32_t v = sample + 128;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace qb

#endif  // QB_AUDIO_AUDIO_DECODER_STATE_H
