// Sound files (WAV and whatever else libsndfile reads) as 16-bit samples. Part
// of the tool only.
#ifndef QB_TOOLS_SOUND_FILE_INPUT_H
#define QB_TOOLS_SOUND_FILE_INPUT_H

#include <string>

#include "frame_source.h"

namespace qb {

// Reads the whole file, converting any sample format to 16 bits. False with a
// message on failure (no such file, not a sound file, more than two channels,
// longer than kMaxSoundFrames).
bool ReadSoundFile(const std::string& path, SoundData& sound, std::string* error);

constexpr uint64_t kMaxSoundFrames = 48000ull * 60 * 60 * 4;  // four hours at 48 kHz

}  // namespace qb

#endif  // QB_TOOLS_SOUND_FILE_INPUT_H
