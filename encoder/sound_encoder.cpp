// Sound encoding for snd_ chunks. ADPCM is chosen against the decoder's own difference table and
// step-index rule, so the encoder's model of each decoded sample is exact: per sample the nibble
// whose decoded sample lies nearest the input, per chunk and channel the initial predictor and
// step index that start that search best.
#include "sound_encoder.h"

#include <string.h>

#include <limits>

#include "audio/audio_decoder_state.h"
#include "audio/sound_chunk_format.h"
#include "common/bytes.h"

namespace qb {
namespace {

// A chunk's start is judged over this many samples; the step index adapts within a few dozen
// samples, so later samples hardly depend on it.
constexpr size_t kStartWindow = 64;
// Coarse spacing of the step indices tried for a chunk's start, refined around the best.
constexpr int32_t kStartIndexSpacing = 4;

struct AdpcmStart {
    int16_t predictor;
    int32_t stepIndex;
};

// Encodes count samples of one channel from predictor and stepIndex, choosing for each sample the
// nibble whose decoded sample (with the decoder's 16-bit wrap) lies nearest the target; the first
// such nibble on a tie. Writes the nibbles into nibbles (cleared beforehand; low four bits first)
// unless it is null, leaves the decoder's final state in predictor and stepIndex, and returns the
// sum of squared errors.
uint64_t EncodeRun(const int16_t* target, size_t count, const DifferenceRow* differences, int16_t& predictor,
                   int32_t& stepIndex, uint8_t* nibbles) {
    uint16_t p = static_cast<uint16_t>(predictor);
    int32_t s = ClampAdpcmStepIndex(stepIndex);
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t t = target[i];
        const DifferenceRow& row = differences[s];
        uint32_t best = 0;
        uint32_t bestError = std::numeric_limits<uint32_t>::max();
        uint16_t bestSample = 0;
        for (uint32_t n = 0; n < 16; ++n) {
            const uint16_t candidate = static_cast<uint16_t>(p + static_cast<uint16_t>(row[n]));
            const int32_t e = static_cast<int16_t>(candidate) - t;
            const uint32_t error = static_cast<uint32_t>(e * static_cast<int64_t>(e));  // < 2^32
            if (error < bestError) {
                best = n;
                bestError = error;
                bestSample = candidate;
            }
        }
        p = bestSample;
        s = ClampAdpcmStepIndex(s + kAdpcmIndexTable[best & 7]);
        total += bestError;
        if (nibbles) nibbles[i >> 1] = static_cast<uint8_t>(nibbles[i >> 1] | (best << ((i & 1) * 4)));
    }
    predictor = static_cast<int16_t>(p);
    stepIndex = s;
    return total;
}

uint64_t TryStart(const int16_t* target, size_t count, const DifferenceRow* differences, AdpcmStart start) {
    return EncodeRun(target, count, differences, start.predictor, start.stepIndex, nullptr);
}

// The start that encodes the chunk's first samples with the least error: a predictor equal to the
// sample before the chunk (or the chunk's first sample) with the best step index for it, or the
// state the previous chunk's decoding ended in, which continues the sound seamlessly.
AdpcmStart ChooseStart(const int16_t* target, size_t count, const DifferenceRow* differences, bool started,
                       int16_t lastInput, AdpcmStart continuation) {
    const size_t window = count < kStartWindow ? count : kStartWindow;
    AdpcmStart best = started ? continuation : AdpcmStart{target[0], 0};
    uint64_t bestError = TryStart(target, window, differences, best);
    const int16_t predictors[2] = {started ? lastInput : target[0], target[0]};
    for (int16_t predictor : predictors) {
        int32_t coarse = 0;
        uint64_t coarseError = std::numeric_limits<uint64_t>::max();
        for (int32_t s = 0; s <= kAdpcmMaxStepIndex; s += kStartIndexSpacing) {
            const uint64_t error = TryStart(target, window, differences, {predictor, s});
            if (error < coarseError) {
                coarse = s;
                coarseError = error;
            }
        }
        for (int32_t s = coarse - kStartIndexSpacing + 1; s < coarse + kStartIndexSpacing; ++s) {
            if (s < 0 || s > kAdpcmMaxStepIndex) continue;
            const uint64_t error = s == coarse ? coarseError : TryStart(target, window, differences, {predictor, s});
            if (error < bestError) {
                best = {predictor, s};
                bestError = error;
            }
        }
    }
    return best;
}

}  // namespace

int16_t ToEightBitScale(int16_t sample) {
    const int32_t v = Sar32(sample + 128, 8);        // nearest, halves upwards
    return static_cast<int16_t>(v > 127 ? 127 : v);  // -32768 gives -128 already
}

SoundEncoder::SoundEncoder(const SoundFormat& format) : format_(format) {
    format_.channels = format.channels == 1 ? 1 : 2;
    format_.bitsPerSample = format.bitsPerSample == 16 ? 16 : 8;
    if (format_.coding == 1) {
        AdpcmState adpcm{};
        if (BuildDifferenceTable(adpcm)) differences_ = adpcm.differences;
    }
}

SoundEncoder::~SoundEncoder() { delete[] differences_; }

SoundChunk SoundEncoder::Encode(const int16_t* interleaved, size_t frames) {
    SoundChunk chunk;
    const uint64_t frameBytes = format_.channels * (format_.bitsPerSample / 8);
    if (frames == 0 || !interleaved || frames * frameBytes > 0x7FFFFFFF) return chunk;
    chunk.decodedSize = static_cast<uint32_t>(frames * frameBytes);
    if (format_.coding == 0) {
        EncodePcm(interleaved, frames, chunk);
    } else if (format_.coding == 1 && differences_) {
        EncodeAdpcm(interleaved, frames, chunk);
    } else {
        chunk.decodedSize = 0;
    }
    return chunk;
}

void SoundEncoder::EncodePcm(const int16_t* interleaved, size_t frames, SoundChunk& chunk) const {
    const size_t count = frames * format_.channels;
    if (format_.bitsPerSample == 16) {
        chunk.samples.resize(2 * count);
        for (size_t i = 0; i < count; ++i) StoreLe16(&chunk.samples[2 * i], static_cast<uint16_t>(interleaved[i]));
    } else {
        chunk.samples.resize(count);
        for (size_t i = 0; i < count; ++i) {
            chunk.samples[i] = static_cast<uint8_t>(ToEightBitScale(interleaved[i]) + 128);
        }
    }
}

void SoundEncoder::EncodeAdpcm(const int16_t* interleaved, size_t frames, SoundChunk& chunk) {
    const uint32_t channels = format_.channels;
    const bool eightBit = format_.bitsPerSample == 8;
    // 8-bit output is the decoded sample plus 128, so such a track codes sound at 1/256 scale.
    std::vector<int16_t> target[2];
    for (uint32_t c = 0; c < channels; ++c) {
        target[c].resize(frames);
        for (size_t i = 0; i < frames; ++i) {
            const int16_t x = interleaved[i * channels + c];
            target[c][i] = eightBit ? ToEightBitScale(x) : x;
        }
    }
    // The layout of sound_chunk_format.h: the head, then each channel's nibbles.
    const size_t headBytes = AdpcmHeaderBytes(channels);
    const size_t rightStart = channels == 1 ? 0 : static_cast<size_t>(AdpcmRightOffset(frames));
    chunk.samples.assign(static_cast<size_t>(SoundDataBytes(1, channels, 16, frames)), 0);
    for (uint32_t c = 0; c < channels; ++c) {
        Channel& ch = channel_[c];
        const AdpcmStart start = ChooseStart(target[c].data(), frames, differences_, ch.started, ch.lastInput,
                                             {ch.lastPredictor, ch.lastStepIndex});
        // Head: predictors first, then step indices, as signed 16-bit values.
        StoreLe16(&chunk.samples[2 * c], static_cast<uint16_t>(start.predictor));
        StoreLe16(&chunk.samples[2 * (channels + c)], static_cast<uint16_t>(start.stepIndex));
        uint8_t* nibbles = &chunk.samples[c == 0 ? headBytes : rightStart];
        int16_t predictor = start.predictor;
        int32_t stepIndex = start.stepIndex;
        EncodeRun(target[c].data(), frames, differences_, predictor, stepIndex, nibbles);
        ch.started = true;
        ch.lastInput = target[c][frames - 1];
        ch.lastPredictor = predictor;
        ch.lastStepIndex = stepIndex;
    }
}

std::vector<int16_t> ConvertChannels(const int16_t* interleaved, size_t frames, uint32_t inputChannels,
                                     uint32_t outputChannels) {
    std::vector<int16_t> out;
    if (!interleaved || inputChannels == 0 || (outputChannels != 1 && outputChannels != 2)) return out;
    out.resize(frames * outputChannels);
    for (size_t i = 0; i < frames; ++i) {
        const int16_t* in = interleaved + i * inputChannels;
        if (outputChannels == 1) {
            int64_t sum = 0;
            for (uint32_t c = 0; c < inputChannels; ++c) sum += in[c];
            // Average, rounded to nearest (halves away from zero).
            const int64_t half = inputChannels / 2;
            out[i] = static_cast<int16_t>(sum >= 0 ? (sum + half) / inputChannels : -((-sum + half) / inputChannels));
        } else {
            out[2 * i] = in[0];
            out[2 * i + 1] = in[inputChannels > 1 ? 1 : 0];
        }
    }
    return out;
}

SoundSchedule::SoundSchedule(uint32_t sampleRate, uint32_t fpsNumerator, uint32_t fpsDenominator)
    : sampleRate_(sampleRate), fpsNumerator_(fpsNumerator ? fpsNumerator : 1), fpsDenominator_(fpsDenominator) {}

uint64_t SoundSchedule::SamplesThrough(uint64_t k) const {
    // round((k + 1) x den x rate / num), halves upwards. With a = (k + 1) x den = q x num + r, the
    // result is q x rate + (r x rate + num / 2) / num, and r x rate + num / 2 < num x rate + num
    // stays within 64 bits for any 32-bit rate and numerator.
    const uint64_t a = (k + 1) * fpsDenominator_;
    const uint64_t q = a / fpsNumerator_;
    const uint64_t r = a % fpsNumerator_;
    return q * sampleRate_ + (r * sampleRate_ + fpsNumerator_ / 2) / fpsNumerator_;
}

}  // namespace qb
