// Sound file reading through libsndfile.
#include "sound_file_input.h"

#include <errno.h>
#include <sndfile.h>
#include <stdio.h>
#include <string.h>

namespace qb {

bool ReadSoundFile(const std::string& path, SoundData& sound, std::string* error) {
    // A file that cannot be opened at all is said in the tool's words; libsndfile would call a
    // missing file a "System error".
    FILE* probe = fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        *error = "cannot open the sound file '" + path + "': " + strerror(errno);
        return false;
    }
    fclose(probe);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        *error = path + ": not a sound file libsndfile reads (" + sf_strerror(nullptr) + ")";
        return false;
    }
    bool ok = true;
    if (info.channels < 1 || info.channels > 2) {
        *error = path + ": " + std::to_string(info.channels) + " channels (mono or stereo are read)";
        ok = false;
    } else if (info.frames < 0 || static_cast<uint64_t>(info.frames) > kMaxSoundFrames) {
        *error = path + ": too long";
        ok = false;
    } else {
        sound.sampleRate = static_cast<uint32_t>(info.samplerate);
        sound.channels = static_cast<uint32_t>(info.channels);
        sound.samples.resize(static_cast<size_t>(info.frames) * info.channels);
        const sf_count_t got = sf_readf_short(file, sound.samples.data(), info.frames);
        sound.samples.resize(static_cast<size_t>(got < 0 ? 0 : got) * info.channels);
    }
    sf_close(file);
    return ok;
}

}  // namespace qb
