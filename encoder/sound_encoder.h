// Makes the sample data of snd_ chunks from 16-bit PCM: PCM copied or converted to 8 bits, or
// 4-bit ADPCM (mono, or two channels with the left channel's nibbles padded to whole 32-bit
// words) decoded to 8 or 16 bits. Also the schedule that says how many samples each frame's chunk
// holds. The chunks decode with the library's own sound decoder exactly as the encoder modelled.
#ifndef QB_ENCODER_SOUND_ENCODER_H
#define QB_ENCODER_SOUND_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace qb {

struct SoundFormat {
    uint32_t coding = 1;          // as in the track header: 0 PCM, 1 ADPCM
    uint32_t channels = 1;        // 1 or 2
    uint32_t bitsPerSample = 16;  // of the decoded output: 8 or 16
};

// One snd_ chunk: its sample data and the bytes of PCM it decodes to.
struct SoundChunk {
    std::vector<uint8_t> samples;
    uint32_t decodedSize = 0;
};

// Encodes a track's chunks in order. ADPCM chunks decode independently, but the encoder
// remembers where the previous chunk ended so that each chunk starts from the sound before it.
class SoundEncoder {
public:
    // format.channels must be 1 or 2 and format.bitsPerSample 8 or 16; other values are read as
    // 2 and 8, as the decoder reads them.
    explicit SoundEncoder(const SoundFormat& format);
    ~SoundEncoder();
    SoundEncoder(const SoundEncoder&) = delete;
    SoundEncoder& operator=(const SoundEncoder&) = delete;

    // Encodes frames output frames of interleaved input, format.channels samples per frame.
    SoundChunk Encode(const int16_t* interleaved, size_t frames);

    const SoundFormat& Format() const { return format_; }

private:
    struct Channel {
        bool started = false;
        int16_t lastInput = 0;      // the input sample just before the next chunk
        int16_t lastPredictor = 0;  // where the decoder stood after the previous chunk
        int32_t lastStepIndex = 0;
    };

    void EncodePcm(const int16_t* interleaved, size_t frames, SoundChunk& chunk) const;
    void EncodeAdpcm(const int16_t* interleaved, size_t frames, SoundChunk& chunk);

    SoundFormat format_;
    int16_t (*differences_)[16] = nullptr;  // the decoder's table, owned
    Channel channel_[2];
};

// The value an 8-bit output carries for a 16-bit sample, before the decoder adds 128: the sample
// divided by 256, rounded to nearest, limited to -128..127.
int16_t ToEightBitScale(int16_t sample);

// Converts interleaved 16-bit input between channel counts: to one channel by averaging every
// channel, to two by repeating a mono input or keeping the first two channels of a wider one.
std::vector<int16_t> ConvertChannels(const int16_t* interleaved, size_t frames, uint32_t inputChannels,
                                     uint32_t outputChannels);

// Which samples each frame's chunk holds: chunk k ends at round((k + 1) x rate / fps), with fps =
// fpsNumerator / fpsDenominator, computed exactly in integers, so the running total never drifts
// from the frames' time, whatever the rate (44100 Hz at 30000/1001 or 2997/100 fps included).
class SoundSchedule {
public:
    // fpsNumerator must be nonzero.
    SoundSchedule(uint32_t sampleRate, uint32_t fpsNumerator, uint32_t fpsDenominator);

    // Samples (per channel) in chunks 0..k together; exact for any k below 2^32.
    uint64_t SamplesThrough(uint64_t k) const;
    // The first sample of chunk k and the number of samples it holds.
    uint64_t ChunkStart(uint64_t k) const { return k == 0 ? 0 : SamplesThrough(k - 1); }
    uint64_t ChunkSamples(uint64_t k) const { return SamplesThrough(k) - ChunkStart(k); }

private:
    uint32_t sampleRate_;
    uint32_t fpsNumerator_;
    uint32_t fpsDenominator_;
};

}  // namespace qb

#endif  // QB_ENCODER_SOUND_ENCODER_H
