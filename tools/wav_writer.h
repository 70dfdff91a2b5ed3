// WAV output of a sound track's PCM as a host receives it, through libsndfile.
#ifndef QB_TOOLS_WAV_WRITER_H
#define QB_TOOLS_WAV_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace qb::tool {

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Starts a WAV stream on `file` (left open by Finish). bitsPerSample is 8 (unsigned samples) or
    // 16 (signed little-endian), the library's two output forms.
    bool Open(FILE* file, uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample, std::string& error);
    // Whether Open takes a sound of this form; false, with `error` saying why, when no WAV file of
    // it is written. Open's other failures are the system's (memory, the file).
    static bool CanWrite(uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample, std::string& error) {
        if (bitsPerSample != 8 && bitsPerSample != 16) {
            error = std::to_string(bitsPerSample) + "-bit sound cannot be written";
            return false;
        }
        if (channels == 0 || channels > 8 || sampleRate == 0 || sampleRate > 1000000) {
            error = "a sound of " + std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
                    " Hz cannot be written as WAV";
            return false;
        }
        return true;
    }
    // Appends PCM bytes; a partial sample frame is kept until the bytes that complete it arrive.
    bool Append(const uint8_t* bytes, size_t size, std::string& error);
    // Writes the final sizes. Bytes of a partial sample frame left at the end are dropped and counted.
    bool Finish(std::string& error);

    uint64_t FramesWritten() const { return frames_; }
    size_t DroppedBytes() const { return dropped_; }

private:
    void* sound_ = nullptr;  // SNDFILE*
    size_t frameBytes_ = 0;
    std::vector<uint8_t> partial_;
    uint64_t frames_ = 0;
    size_t dropped_ = 0;
};

}  // namespace qb::tool

#endif  // QB_TOOLS_WAV_WRITER_H
