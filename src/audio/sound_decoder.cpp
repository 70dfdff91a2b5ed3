// Placeholder until sound decoding lands: outputs hold nothing.
#include "audio/sound_decoder.h"

#include <new>

namespace qb {

AudioOutput* CreateAudioOutput(const AudioTrackHeader&) { return new (std::nothrow) AudioOutput{}; }
void DestroyAudioOutput(AudioOutput* output) { delete output; }
void DecodeSoundChunk(AudioOutput&, const uint8_t*, uint32_t, uint32_t) {}
void CopyAudio(const AudioOutput&, void*, int32_t, void*, int32_t) {}

}  // namespace qb
