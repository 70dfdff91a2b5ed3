// WAV output through libsndfile's raw writes, so the bytes land exactly as the library gave them.
#include "wav_writer.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>

namespace qb::tool {

// Writes PCM to a WAV stream through libsndfile, handing it whole sample frames only. Open must
// succeed first, since it sets the handle and the frame size that Append divides by; Append
// carries an incomplete frame over in partial_, and Finish ends the stream. Finish clears sound_,
// so this destructor closes the handle only when Finish was not reached.
WavWriter::~WavWriter() {
    if (sound_ != nullptr) sf_close(static_cast<SNDFILE*>(sound_));
}

bool WavWriter::Open(FILE* file, uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample, std::string& error) {
    if (!CanWrite(channels, sampleRate, bitsPerSample, error)) return false;
    // libsndfile writes to the descriptor itself, past stdio's buffer; bytes still buffered would
    // otherwise land after the header.
    fflush(file);
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels);
    info.format = SF_FORMAT_WAV | (bitsPerSample == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    // The final 0 tells libsndfile not to close the descriptor, which still belongs to the
    // caller's FILE.
    SNDFILE* sound = sf_open_fd(fileno(file), SFM_WRITE, &info, 0);
    if (sound == nullptr) {
        error = sf_strerror(nullptr);
        return false;
    }
    sound_ = sound;
    frameBytes_ = static_cast<size_t>(channels) * (bitsPerSample / 8);
    return true;
}

bool WavWriter::Append(const uint8_t* bytes, size_t size, std::string& error) {
    SNDFILE* sound = static_cast<SNDFILE*>(sound_);
    if (!partial_.empty()) {
        // With 4-byte frames, 3 bytes kept and 6 arriving, 1 completes the kept frame, 4 are
        // written below and 1 is kept.
        const size_t take = std::min(size, frameBytes_ - partial_.size());
        partial_.insert(partial_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (partial_.size() < frameBytes_) return true;
        if (sf_write_raw(sound, partial_.data(), static_cast<sf_count_t>(frameBytes_)) !=
            static_cast<sf_count_t>(frameBytes_)) {
            error = sf_strerror(sound);
            return false;
        }
        ++frames_;
        partial_.clear();
    }
    const size_t whole = size / frameBytes_ * frameBytes_;
    if (whole > 0) {
        if (sf_write_raw(sound, bytes, static_cast<sf_count_t>(whole)) != static_cast<sf_count_t>(whole)) {
            error = sf_strerror(sound);
            return false;
        }
        frames_ += whole / frameBytes_;
    }
    partial_.assign(bytes + whole, bytes + size);
    return true;
}

bool WavWriter::Finish(std::string& error) {
    SNDFILE* sound = static_cast<SNDFILE*>(sound_);
    sound_ = nullptr;
    dropped_ = partial_.size();
    partial_.clear();
    sf_write_sync(sound);
    // The error is read before sf_close, which frees the handle that holds it.
    const int failed = sf_error(sound);
    if (failed != 0) error = sf_error_number(failed);
    sf_close(sound);
    return failed == 0;
}

}  // namespace qb::tool
