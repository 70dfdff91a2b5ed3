// The table of sound kernels: the reference fills it first, then the fast variants that the
// processor level allows. Every variant gives the reference's bytes and leaves the same state.
#ifndef QB_AUDIO_AUDIO_KERNELS_H
#define QB_AUDIO_AUDIO_KERNELS_H

#include <stdint.h>

#include "audio/audio_decoder_state.h"

namespace qb {

struct AudioKernels {
    // DecodeSound's contract (audio_decoder_state.h).
    void (*decodeSound)(AudioDecoderState& state, const SoundChunkPlan& plan, const uint8_t* data,
                        uint8_t* destination);
};

// Reference first; with cpuFlags 0, or in a library built reference only, nothing else.
void InitAudioKernels(AudioKernels& k, uint32_t cpuFlags);

// The table in use: built from EnabledCpuFlags(), and again after a test's SetCpuMask.
const AudioKernels& ActiveAudioKernels();

// DecodeSound straight into the destination: each channel's samples go to their output places as
// they are made, and two channels are decoded in one loop, so their dependency chains overlap.
void DecodeSound_Interleaved(AudioDecoderState& state, const SoundChunkPlan& plan, const uint8_t* data,
                             uint8_t* destination);

}  // namespace qb

#endif  // QB_AUDIO_AUDIO_KERNELS_H
