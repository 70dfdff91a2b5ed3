// The fast sound decoder of the kernel table (audio_kernels.cpp). It computes every sample with
// the reference's arithmetic (the difference at the step index from before the sample's
// adjustment, a 16-bit wrapping sum, the index clamped to 0..88) and reads the same bytes; it only
// skips the reference's staging blocks and decodes the two channels side by side.
#include "audio/audio_kernels.h"

#include <string.h>

#include "audio/sound_chunk_format.h"
#include "common/bytes.h"

namespace qb {
namespace {

// kAdpcmIndexTable in rows of the difference table: 16 entries a row.
struct RowSteps {
    int32_t step[8];
};
constexpr RowSteps MakeRowSteps() {
    RowSteps r{};
    for (int i = 0; i < 8; ++i) r.step[i] = 16 * kAdpcmIndexTable[i];
    return r;
}
constexpr RowSteps kRowSteps = MakeRowSteps();
constexpr int32_t kLastRow = 16 * kAdpcmMaxStepIndex;

// One channel's decoding state in registers; the step index is held as the offset of its row of
// the difference table (16 x index), so finding a sample's difference is a single add.
struct Channel {
    uint32_t predictor;  // low 16 bits
    int32_t row;         // 16 x step index
    const int16_t* differences;

    Channel(uint16_t p, int32_t step, const DifferenceRow* table)
        : predictor(p), row(16 * step), differences(&table[0][0]) {}
    int32_t Step() const { return row >> 4; }

    inline uint16_t Next(uint32_t nibble) {
        predictor += static_cast<uint16_t>(differences[row + static_cast<int32_t>(nibble)]);
        // Mostly inside 0..88: a predicted branch keeps the clamp off the chain from one sample's
        // step index to the next.
        const int32_t next = row + kRowSteps.step[nibble & 7];
        row = __builtin_expect(static_cast<uint32_t>(next) > static_cast<uint32_t>(kLastRow), 0)
                  ? (next < 0 ? 0 : kLastRow)
                  : next;
        return static_cast<uint16_t>(predictor);
    }
};

// Stores one sample as the reference's StoreSamples does.
template <bool SixteenBit>
inline void Put(uint8_t* out, size_t i, uint16_t sample) {
    if (SixteenBit)
        StoreLe16(out + 2 * i, sample);
    else
        out[i] = ToUnsigned8(static_cast<int16_t>(sample));
}

template <bool SixteenBit>
void Mono(Channel& c, const uint8_t* nibbles, uint32_t frames, uint8_t* out) {
    uint32_t i = 0;
    for (; i + 2 <= frames; i += 2) {
        const uint32_t byte = nibbles[i >> 1];
        Put<SixteenBit>(out, i, c.Next(byte & 15));
        Put<SixteenBit>(out, i + 1, c.Next(byte >> 4));
    }
    if (i < frames) Put<SixteenBit>(out, i, c.Next(nibbles[i >> 1] & 15));
}

template <bool SixteenBit>
void Stereo(Channel& l, Channel& r, const uint8_t* left, const uint8_t* right, uint32_t frames, uint8_t* out) {
    uint32_t i = 0;
    for (; i + 2 <= frames; i += 2) {
        const uint32_t a = left[i >> 1], b = right[i >> 1];
        Put<SixteenBit>(out, 2 * i, l.Next(a & 15));
        Put<SixteenBit>(out, 2 * i + 1, r.Next(b & 15));
        Put<SixteenBit>(out, 2 * i + 2, l.Next(a >> 4));
        Put<SixteenBit>(out, 2 * i + 3, r.Next(b >> 4));
    }
    if (i < frames) {
        Put<SixteenBit>(out, 2 * i, l.Next(left[i >> 1] & 15));
        Put<SixteenBit>(out, 2 * i + 1, r.Next(right[i >> 1] & 15));
    }
}

}  // namespace

void DecodeSound_Interleaved(AudioDecoderState& state, const SoundChunkPlan& plan, const uint8_t* data,
                             uint8_t* destination) {
    if (state.coding != static_cast<int32_t>(AudioCoding::Adpcm) || !state.adpcm || plan.frames == 0)
        return DecodeSound(state, plan, data, destination);  // PCM and nothing-to-do as the reference
    AdpcmState& adpcm = *state.adpcm;
    const bool sixteenBit = state.bitsPerSample == 16;
    if (state.channels == 1) {
        const AdpcmChunkStart start = ReadAdpcmChunkStart(data, 1);
        Channel c(static_cast<uint16_t>(start.predictor[0]), ClampAdpcmStepIndex(start.stepIndex[0]),
                  adpcm.differences);
        if (sixteenBit)
            Mono<true>(c, data + AdpcmHeaderBytes(1), plan.frames, destination);
        else
            Mono<false>(c, data + AdpcmHeaderBytes(1), plan.frames, destination);
        adpcm.predictor[0] = static_cast<int16_t>(static_cast<uint16_t>(c.predictor));
        adpcm.stepIndex[0] = c.Step();
        return;
    }
    const AdpcmChunkStart start = ReadAdpcmChunkStart(data, 2);
    Channel l(static_cast<uint16_t>(start.predictor[0]), ClampAdpcmStepIndex(start.stepIndex[0]), adpcm.differences);
    Channel r(static_cast<uint16_t>(start.predictor[1]), ClampAdpcmStepIndex(start.stepIndex[1]), adpcm.differences);
    const uint8_t* left = data + AdpcmHeaderBytes(2);
    if (sixteenBit)
        Stereo<true>(l, r, left, data + plan.rightOffset, plan.frames, destination);
    else
        Stereo<false>(l, r, left, data + plan.rightOffset, plan.frames, destination);
    adpcm.predictor[0] = static_cast<int16_t>(static_cast<uint16_t>(l.predictor));
    adpcm.predictor[1] = static_cast<int16_t>(static_cast<uint16_t>(r.predictor));
    adpcm.stepIndex[0] = l.Step();
    adpcm.stepIndex[1] = r.Step();
}

}  // namespace qb
