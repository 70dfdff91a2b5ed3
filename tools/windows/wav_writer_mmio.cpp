// WAV output through the system's RIFF file functions (the Windows build, which has no
// libsndfile): the chunks are made and sized by mmio, the PCM bytes land exactly as the library
// gave them.
#include <algorithm>

#include "riff_stdio.h"
#include "wav_writer.h"

namespace qb::tool {

namespace {

// Writes a WAV file through mmio, with this struct behind the void pointer sound_. Open creates
// the RIFF and data chunks and leaves both open, Append adds whole sample frames to the data
// chunk, and Finish ascends out of both so that mmio can put in their sizes. The two chunk records
// must therefore live from Open to Finish, which is why they are kept beside the handle.
struct RiffWav {
    HMMIO handle = nullptr;
    MMCKINFO riff{};
    MMCKINFO data{};
    uint64_t dataBytes = 0;
};

// The RIFF sizes are 32 bits: the data chunk stops short of what its headers' sizes can count.
constexpr uint64_t kLargestData = 0xFFFFFFFFull - 64;

}  // namespace

WavWriter::~WavWriter() {
    RiffWav* wav = static_cast<RiffWav*>(sound_);
    // Not null only when Finish has not run since Open stored the handle. The chunks are not
    // ascended here.
    if (wav != nullptr) {
        mmioClose(wav->handle, 0);
        delete wav;
    }
}

bool WavWriter::Open(FILE* file, uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample, std::string& error) {
    if (!CanWrite(channels, sampleRate, bitsPerSample, error)) return false;
    RiffWav* wav = new RiffWav;
    wav->handle = OpenRiffOnStream(file, MMIO_WRITE);
    if (wav->handle == nullptr) {
        delete wav;
        error = "cannot start the WAV file";
        return false;
    }
    // Stored before the header is written, so the early return below leaves the handle and the
    // struct to the destructor.
    sound_ = wav;
    PCMWAVEFORMAT format{};
    format.wf.wFormatTag = WAVE_FORMAT_PCM;
    format.wf.nChannels = static_cast<WORD>(channels);
    format.wf.nSamplesPerSec = sampleRate;
    format.wf.nBlockAlign = static_cast<WORD>(channels * (bitsPerSample / 8));
    // Stereo 16-bit at 44100 Hz gives 44100 * 4 = 176400. CanWrite's limits keep the largest
    // product at 16000000, well within 32 bits.
    format.wf.nAvgBytesPerSec = sampleRate * format.wf.nBlockAlign;
    format.wBitsPerSample = static_cast<WORD>(bitsPerSample);
    wav->riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    MMCKINFO fmt{};
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    wav->data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // The order is the file's layout: the format chunk is opened inside RIFF and closed by the
    // ascend before the data chunk begins. The data chunk stays open for Append.
    if (mmioCreateChunk(wav->handle, &wav->riff, MMIO_CREATERIFF) != MMSYSERR_NOERROR ||
        mmioCreateChunk(wav->handle, &fmt, 0) != MMSYSERR_NOERROR ||
        mmioWrite(wav->handle, reinterpret_cast<const char*>(&format), sizeof format) != sizeof format ||
        mmioAscend(wav->handle, &fmt, 0) != MMSYSERR_NOERROR ||
        mmioCreateChunk(wav->handle, &wav->data, 0) != MMSYSERR_NOERROR) {
        error = "cannot write the WAV header";
        return false;
    }
    frameBytes_ = format.wf.nBlockAlign;
    return true;
}

bool WavWriter::Append(const uint8_t* bytes, size_t size, std::string& error) {
    RiffWav* wav = static_cast<RiffWav*>(sound_);
    // Whole sample frames only; a partial one waits for the bytes that complete it.
    std::vector<uint8_t> joined;
    if (!partial_.empty()) {
        const size_t take = std::min(size, frameBytes_ - partial_.size());
        partial_.insert(partial_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (partial_.size() < frameBytes_) return true;
        // The completed frame moves to joined, and partial_ takes over the empty vector.
        joined.swap(partial_);
    }
    const size_t whole = size / frameBytes_ * frameBytes_;
    // Tested before anything is written, so a refused call adds no bytes to the file. The sum is
    // made in 64 bits and cannot wrap at the limit it is compared with.
    if (wav->dataBytes + joined.size() + whole > kLargestData) {
        error = "the sound is too long for a WAV file";
        return false;
    }
    // The completed frame goes first, since its bytes came before the rest of this call's input.
    for (int part = 0; part < 2; ++part) {
        const uint8_t* from = part == 0 ? joined.data() : bytes;
        size_t left = part == 0 ? joined.size() : whole;
        while (left > 0) {
            // mmioWrite takes a signed 32-bit count, so a large block goes out in pieces of at
            // most 1 MiB.
            const LONG chunk = static_cast<LONG>(std::min<size_t>(left, 1u << 20));
            if (mmioWrite(wav->handle, reinterpret_cast<const char*>(from), chunk) != chunk) {
                error = "write failed";
                return false;
            }
            from += chunk;
            left -= static_cast<size_t>(chunk);
        }
    }
    wav->dataBytes += joined.size() + whole;
    frames_ += (joined.size() + whole) / frameBytes_;
    partial_.assign(bytes + whole, bytes + size);
    return true;
}

bool WavWriter::Finish(std::string& error) {
    RiffWav* wav = static_cast<RiffWav*>(sound_);
    // Cleared so that the destructor does not close and delete the same handle again.
    sound_ = nullptr;
    dropped_ = partial_.size();
    partial_.clear();
    // Inner chunk first: the RIFF size covers the finished data chunk. If the first ascend fails,
    // the second is not tried, but the handle is still closed and freed.
    const bool ok = mmioAscend(wav->handle, &wav->data, 0) == MMSYSERR_NOERROR &&
                    mmioAscend(wav->handle, &wav->riff, 0) == MMSYSERR_NOERROR;
    mmioClose(wav->handle, 0);
    delete wav;
    if (!ok) error = "cannot write the WAV sizes";
    return ok;
}

}  // namespace qb::tool
