// Sound file reading for the Windows build, which has no libsndfile: WAV files of 8- or 16-bit PCM,
// their chunks found by the system's RIFF file functions (winmm's mmio).
#include <errno.h>
#include <string.h>

#include <vector>

#include "encode/sound_file_input.h"
#include "riff_stdio.h"

namespace qb {

namespace {

// WAVE_FORMAT_EXTENSIBLE's record: the 18-byte base, then the valid bits, the channel mask and the
// sub-format, whose first two bytes are the plain format tag.
constexpr WORD kFormatExtensible = 0xFFFE;
constexpr size_t kExtensibleSize = 40;

bool ReadWav(HMMIO handle, const std::string& path, SoundData& sound, std::string* error) {
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(handle, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        *error = path + ": not a WAV file (this build reads WAV files only)";
        return false;
    }
    MMCKINFO fmt{};
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    uint8_t format[kExtensibleSize] = {};
    if (mmioDescend(handle, &fmt, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR || fmt.cksize < 16) {
        *error = path + ": a WAV file without its format chunk";
        return false;
    }
    const LONG formatBytes = static_cast<LONG>(fmt.cksize < sizeof format ? fmt.cksize : sizeof format);
    if (mmioRead(handle, reinterpret_cast<char*>(format), formatBytes) != formatBytes ||
        mmioAscend(handle, &fmt, 0) != MMSYSERR_NOERROR) {
        *error = path + ": cut off in its format chunk";
        return false;
    }
    auto word = [&](size_t at) { return static_cast<uint32_t>(format[at] | format[at + 1] << 8); };
    auto dword = [&](size_t at) { return word(at) | word(at + 2) << 16; };
    uint32_t tag = word(0);
    if (tag == kFormatExtensible && formatBytes >= static_cast<LONG>(kExtensibleSize)) tag = word(24);
    const uint32_t channels = word(2), rate = dword(4), blockAlign = word(12), bits = word(14);
    if (tag != WAVE_FORMAT_PCM || (bits != 8 && bits != 16) || channels == 0 || blockAlign != channels * (bits / 8) ||
        rate == 0) {
        *error = path + ": only 8- and 16-bit PCM WAV files are read by this build";
        return false;
    }
    if (channels > 2) {
        *error = path + ": " + std::to_string(channels) + " channels (mono or stereo are read)";
        return false;
    }
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(handle, &data, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) {
        *error = path + ": a WAV file without sound data";
        return false;
    }
    const uint64_t frames = data.cksize / blockAlign;
    if (frames > kMaxSoundFrames) {
        *error = path + ": too long";
        return false;
    }
    // Read in pieces, so that a data size larger than the file costs no more memory than the file.
    std::vector<uint8_t> bytes;
    uint64_t left = frames * blockAlign;
    while (left > 0) {
        const size_t at = bytes.size();
        const LONG piece = static_cast<LONG>(left < (1u << 20) ? left : (1u << 20));
        bytes.resize(at + static_cast<size_t>(piece));
        const LONG got = mmioRead(handle, reinterpret_cast<char*>(bytes.data() + at), piece);
        bytes.resize(at + static_cast<size_t>(got > 0 ? got : 0));
        if (got < piece) break;  // a file cut off inside its data keeps what is there
        left -= static_cast<uint64_t>(piece);
    }
    const size_t samples = bytes.size() / blockAlign * channels;
    sound.sampleRate = rate;
    sound.channels = channels;
    sound.samples.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
        sound.samples[i] = bits == 8 ? static_cast<int16_t>((bytes[i] - 128) * 256)
                                     : static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return true;
}

}  // namespace

bool ReadSoundFile(const std::string& path, SoundData& sound, std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    HMMIO handle = qb::tool::OpenRiffOnStream(file, MMIO_READ);
    bool ok = false;
    if (handle == nullptr) {
        *error = path + ": cannot read";
    } else {
        ok = ReadWav(handle, path, sound, error);
        mmioClose(handle, 0);
    }
    fclose(file);
    return ok;
}

}  // namespace qb
