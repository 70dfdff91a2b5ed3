// The sound subsystem as the container sees it: a track's AudioOutput (the decoded sound of its
// most recent chunk and its decoder state), chunk decoding, and delivery to the host.
#ifndef QB_AUDIO_SOUND_DECODER_H
#define QB_AUDIO_SOUND_DECODER_H

#include <stdint.h>

#include "qobz/qobz.h"

namespace qb {

struct AudioDecoderState;

struct AudioOutput {
    uint32_t capacity;           // bytes allocated in buffer
    int32_t length;              // bytes of decoded sound held
    uint8_t* buffer;             // owned
    AudioDecoderState* decoder;  // owned; null if memory ran out
};

// Creates a sound track's output from its header; null when memory runs out.
AudioOutput* CreateAudioOutput(const AudioTrackHeader& header);
// Releases an output and everything it owns; null does nothing.
void DestroyAudioOutput(AudioOutput* output);

// Decodes one snd_ chunk's sample data (length bytes) that announces decodedSize bytes of PCM
// into output, replacing what the previous chunk left. Reads only within the sample data.
void DecodeSoundChunk(AudioOutput& output, const uint8_t* data, uint32_t length, uint32_t decodedSize);

// Copies the held sound into region1 (length1 bytes), then the rest into region2 (length2 bytes).
void CopyAudio(const AudioOutput& output, void* region1, int32_t length1, void* region2, int32_t length2);

}  // namespace qb

#endif  // QB_AUDIO_SOUND_DECODER_H
