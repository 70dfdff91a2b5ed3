// Sound track set-up: the track's AudioOutput with its one-second buffer, and the decoder state
// with the ADPCM difference table built once per track. Releasing them is here too.
#include <new>

#include "audio/audio_decoder_state.h"
#include "audio/sound_decoder.h"
#include "common/bytes.h"

namespace qb {
namespace {

// A track asking for more than this per second of sound starts with no buffer and grows with its
// chunks instead, so a header alone cannot make us reserve a large block.
constexpr uint64_t kMaxInitialCapacity = 16u << 20;

// Bytes of one second of decoded sound: (bits per sample / 8) x rate x channels, or 0 when that
// product does not fit in 32 bits or exceeds kMaxInitialCapacity.
uint32_t OneSecondCapacity(const AudioTrackHeader& header) {
    uint64_t bytes = static_cast<uint64_t>(header.bitsPerSample >> 3) * header.sampleRate;
    if (bytes > kMaxInitialCapacity) return 0;  // also keeps the next product within 64 bits
    bytes *= header.channels;
    return bytes > kMaxInitialCapacity ? 0 : static_cast<uint32_t>(bytes);
}

}  // namespace

bool BuildDifferenceTable(AdpcmState& adpcm) {
    DifferenceRow* table = new (std::nothrow) DifferenceRow[kAdpcmStepCount];
    if (!table) return false;
    for (int32_t s = 0; s < kAdpcmStepCount; ++s) {
        const int32_t step = kAdpcmStepTable[s];
        for (int32_t n = 0; n < 16; ++n) {
            const int32_t m = (n & 7) * step + (step >> 1);
            // The sign is applied before the shift, so the shift rounds a negative entry towards
            // minus infinity: for step 7, nibble 0 gives 0 and nibble 8 gives -1.
            const int32_t v = n < 8 ? m : -m;
            table[s][n] = static_cast<int16_t>(Sar32(v, 3));  // |v| / 8 <= 30719 fits
        }
    }
    adpcm.differences = table;
    return true;
}

AudioDecoderState* CreateAudioDecoderState(int32_t coding, int32_t channels, int32_t bitsPerSample) {
    AudioDecoderState* state = new (std::nothrow) AudioDecoderState{};
    if (!state) return nullptr;
    state->coding = coding;
    state->channels = channels;
    state->bitsPerSample = bitsPerSample;
    if (coding == static_cast<int32_t>(AudioCoding::Adpcm)) {
        state->adpcm = new (std::nothrow) AdpcmState{};
        if (!state->adpcm || !BuildDifferenceTable(*state->adpcm)) {
            DestroyAudioDecoderState(state);
            return nullptr;
        }
    }
    return state;
}

void DestroyAudioDecoderState(AudioDecoderState* state) {
    if (!state) return;
    if (state->adpcm) delete[] state->adpcm->differences;
    delete state->adpcm;
    delete state;
}

AudioOutput* CreateAudioOutput(const AudioTrackHeader& header) {
    AudioOutput* output = new (std::nothrow) AudioOutput{};
    if (!output) return nullptr;
    const uint32_t capacity = OneSecondCapacity(header);
    if (capacity > 0) {
        // Cleared, so the host never sees stale heap bytes, whatever a chunk leaves unwritten.
        output->buffer = new (std::nothrow) uint8_t[capacity]();
        // Without the buffer the track starts empty and its first chunk allocates one.
        if (output->buffer) output->capacity = capacity;
    }
    output->decoder =
        CreateAudioDecoderState(static_cast<int32_t>(header.coding), static_cast<int32_t>(header.channels),
                                static_cast<int32_t>(header.bitsPerSample));
    return output;
}

void DestroyAudioOutput(AudioOutput* output) {
    if (!output) return;
    delete[] output->buffer;
    DestroyAudioDecoderState(output->decoder);
    delete output;
}

}  // namespace qb
