// Sound-chunk decoding and delivery: PCM copied through, or 4-bit ADPCM (mono, or two channels
// with the left channel's nibbles padded to whole 32-bit words) decoded to 16-bit signed or 8-bit
// unsigned PCM, two channels interleaved left first. Integer only and exact. Every read stays
// within the chunk's sample data and every write within the track's buffer.
#include <string.h>

#include <new>

#include "audio/audio_decoder_state.h"
#include "audio/audio_kernels.h"
#include "audio/sound_chunk_format.h"
#include "audio/sound_decoder.h"
#include "common/bytes.h"

namespace qb {
namespace {

// ADPCM is decoded through stack blocks of this many samples per channel, so no chunk needs heap
// storage beyond the track's buffer. Even, so each block starts on a whole byte of nibbles.
constexpr uint32_t kBlockSamples = 1024;

// A decoded size beyond what a signed 32-bit length can say is read as the largest it can say.
constexpr uint32_t kMaxDecodedSize = 0x7FFFFFFF;

uint32_t Min32(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

// Writes count samples as output bytes: 16-bit little-endian, or 8-bit unsigned.
void StoreSamples(const int16_t* samples, uint32_t count, bool sixteenBit, uint8_t* out) {
    if (sixteenBit) {
        for (uint32_t i = 0; i < count; ++i) StoreLe16(out + 2 * i, static_cast<uint16_t>(samples[i]));
    } else {
        for (uint32_t i = 0; i < count; ++i) out[i] = ToUnsigned8(samples[i]);
    }
}

void DecodeMono(AdpcmState& adpcm, uint32_t frames, bool sixteenBit, const uint8_t* data, uint8_t* out) {
    const AdpcmChunkStart start = ReadAdpcmChunkStart(data, 1);
    adpcm.predictor[0] = start.predictor[0];
    adpcm.stepIndex[0] = ClampAdpcmStepIndex(start.stepIndex[0]);
    const uint8_t* nibbles = data + AdpcmHeaderBytes(1);
    const uint32_t sampleBytes = sixteenBit ? 2 : 1;
    int16_t block[kBlockSamples];
    for (uint32_t done = 0; done < frames; done += kBlockSamples) {
        const uint32_t count = Min32(frames - done, kBlockSamples);
        DecodeAdpcmNibbles(nibbles + done / 2, adpcm.predictor[0], adpcm.stepIndex[0], adpcm.differences, block, count);
        StoreSamples(block, count, sixteenBit, out + static_cast<size_t>(done) * sampleBytes);
    }
}

void DecodeTwoChannels(AdpcmState& adpcm, const SoundChunkPlan& plan, bool sixteenBit, const uint8_t* data,
                       uint8_t* out) {
    const AdpcmChunkStart start = ReadAdpcmChunkStart(data, 2);
    for (int c = 0; c < 2; ++c) {
        adpcm.predictor[c] = start.predictor[c];
        adpcm.stepIndex[c] = ClampAdpcmStepIndex(start.stepIndex[c]);
    }
    const uint8_t* left = data + AdpcmHeaderBytes(2);
    const uint8_t* right = data + plan.rightOffset;
    const uint32_t sampleBytes = sixteenBit ? 2 : 1;
    int16_t pair[2 * kBlockSamples];
    int16_t leftBlock[kBlockSamples];
    int16_t rightBlock[kBlockSamples];
    for (uint32_t done = 0; done < plan.frames; done += kBlockSamples) {
        const uint32_t count = Min32(plan.frames - done, kBlockSamples);
        DecodeAdpcmNibbles(left + done / 2, adpcm.predictor[0], adpcm.stepIndex[0], adpcm.differences, leftBlock,
                           count);
        DecodeAdpcmNibbles(right + done / 2, adpcm.predictor[1], adpcm.stepIndex[1], adpcm.differences, rightBlock,
                           count);
        for (uint32_t i = 0; i < count; ++i) {
            pair[2 * i] = leftBlock[i];
            pair[2 * i + 1] = rightBlock[i];
        }
        StoreSamples(pair, 2 * count, sixteenBit, out + static_cast<size_t>(done) * 2 * sampleBytes);
    }
}

}  // namespace

void DecodeAdpcmNibbles(const uint8_t* nibbles, int16_t& predictor, int32_t& stepIndex,
                        const DifferenceRow* differences, int16_t* samples, uint32_t count) {
    uint16_t p = static_cast<uint16_t>(predictor);
    int32_t s = ClampAdpcmStepIndex(stepIndex);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t nibble = (nibbles[i >> 1] >> ((i & 1) << 2)) & 15;
        // The difference is taken at the step index from before this sample's adjustment; the
        // sum wraps at 16 bits rather than saturating.
        p = static_cast<uint16_t>(p + static_cast<uint16_t>(differences[s][nibble]));
        s = ClampAdpcmStepIndex(s + kAdpcmIndexTable[nibble & 7]);
        samples[i] = static_cast<int16_t>(p);
    }
    predictor = static_cast<int16_t>(p);
    stepIndex = s;
}

SoundChunkPlan PlanSoundChunk(const AudioDecoderState& state, uint32_t dataLength, uint32_t decodedSize) {
    SoundChunkPlan plan{};
    const uint64_t d = decodedSize < kMaxDecodedSize ? decodedSize : kMaxDecodedSize;
    const uint64_t sampleBytes = state.bitsPerSample == 16 ? 2 : 1;
    const uint64_t channels = state.channels == 1 ? 1 : 2;
    const uint64_t frameBytes = sampleBytes * channels;
    if (state.coding == static_cast<int32_t>(AudioCoding::Pcm)) {
        if (dataLength >= d) {
            plan.copyBytes = static_cast<uint32_t>(d);
        } else {
            plan.copyBytes = static_cast<uint32_t>(dataLength / frameBytes * frameBytes);
        }
        plan.frames = static_cast<uint32_t>(plan.copyBytes / frameBytes);
        plan.length = plan.copyBytes;
        return plan;
    }
    if (state.coding != static_cast<int32_t>(AudioCoding::Adpcm) || !state.adpcm) return plan;
    const uint64_t frames = d / frameBytes;
    uint64_t need;       // bytes the decoded size calls for
    uint64_t available;  // frames whose nibbles all lie within the data
    need = SoundDataBytes(1, static_cast<uint32_t>(channels), 16, frames);
    if (channels == 1) {
        const uint32_t header = AdpcmHeaderBytes(1);
        available = dataLength >= header ? (static_cast<uint64_t>(dataLength) - header) * 2 : 0;
    } else {
        // The right channel starts after the left one's words, wherever the data ends.
        const uint64_t rightOffset = AdpcmRightOffset(frames);
        plan.rightOffset = static_cast<uint32_t>(rightOffset);  // at most 8 + 2^29
        available = dataLength > rightOffset ? (dataLength - rightOffset) * 2 : 0;
    }
    if (dataLength >= need) {
        plan.frames = static_cast<uint32_t>(frames);
        plan.length = static_cast<uint32_t>(d);
    } else {
        plan.frames = Min32(frames, available);
        plan.length = static_cast<uint32_t>(plan.frames * frameBytes);
    }
    return plan;
}

void DecodeSound(AudioDecoderState& state, const SoundChunkPlan& plan, const uint8_t* data, uint8_t* destination) {
    if (state.coding == static_cast<int32_t>(AudioCoding::Pcm)) {
        if (plan.copyBytes > 0) memcpy(destination, data, plan.copyBytes);
        return;
    }
    if (state.coding != static_cast<int32_t>(AudioCoding::Adpcm) || !state.adpcm || plan.frames == 0) return;
    const bool sixteenBit = state.bitsPerSample == 16;
    if (state.channels == 1) {
        DecodeMono(*state.adpcm, plan.frames, sixteenBit, data, destination);
    } else {
        DecodeTwoChannels(*state.adpcm, plan, sixteenBit, data, destination);
    }
}

void DecodeSoundChunk(AudioOutput& output, const uint8_t* data, uint32_t length, uint32_t decodedSize) {
    if (!output.decoder) {
        output.length = 0;
        return;
    }
    const SoundChunkPlan plan = PlanSoundChunk(*output.decoder, data ? length : 0, decodedSize);
    if (plan.length > output.capacity) {
        // Grown to exactly the chunk's size and cleared, so bytes the chunk leaves unwritten are
        // zeros rather than stale heap. The old buffer goes only once the new one exists.
        uint8_t* grown = new (std::nothrow) uint8_t[plan.length]();
        if (!grown) {
            output.length = 0;
            return;
        }
        delete[] output.buffer;
        output.buffer = grown;
        output.capacity = plan.length;
    }
    ActiveAudioKernels().decodeSound(*output.decoder, plan, data,
                                     output.buffer);    // the reference or an exact faster one
    output.length = static_cast<int32_t>(plan.length);  // at most kMaxDecodedSize
}

void CopyAudio(const AudioOutput& output, void* region1, int32_t length1, void* region2, int32_t length2) {
    // A region that is absent or has a negative length takes nothing.
    const uint32_t size1 = region1 && length1 > 0 ? static_cast<uint32_t>(length1) : 0;
    const uint32_t size2 = region2 && length2 > 0 ? static_cast<uint32_t>(length2) : 0;
    uint32_t held = output.length > 0 && output.buffer ? static_cast<uint32_t>(output.length) : 0;
    if (held > output.capacity) held = output.capacity;
    if (size1 >= held) {
        if (held > 0) memcpy(region1, output.buffer, held);
        return;
    }
    if (size1 > 0) memcpy(region1, output.buffer, size1);
    const uint32_t rest = Min32(held - size1, size2);
    if (rest > 0) memcpy(region2, output.buffer + size1, rest);
}

}  // namespace qb
