// The fast sound decoder against the reference: mono and two channels, 8- and 16-bit output, odd
// and even frame counts, step indices outside 0..88, and data shorter than the decoded size asks
// for. Output bytes (with guard bytes after them) and the state left behind must be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "audio/audio_decoder_state.h"
#include "audio/audio_kernels.h"
#include "common/bytes.h"

namespace qb {
namespace {

struct Result {
    std::vector<uint8_t> out;
    int16_t predictor[2];
    int32_t stepIndex[2];
};

Result DecodeTwice(void (*decode)(AudioDecoderState&, const SoundChunkPlan&, const uint8_t*, uint8_t*),
                   int32_t channels, int32_t bits, const std::vector<uint8_t>& data, uint32_t decodedSize) {
    AudioDecoderState* state = CreateAudioDecoderState(static_cast<int32_t>(AudioCoding::Adpcm), channels, bits);
    EXPECT_NE(state, nullptr);
    Result r{};
    if (!state) return r;
    const SoundChunkPlan plan = PlanSoundChunk(*state, static_cast<uint32_t>(data.size()), decodedSize);
    r.out.assign(plan.length + 16, 0x5A);
    // Two chunks in a row, so the state the first leaves is what the second starts from.
    decode(*state, plan, data.data(), r.out.data());
    decode(*state, plan, data.data(), r.out.data());
    for (int c = 0; c < 2; ++c) {
        r.predictor[c] = state->adpcm->predictor[c];
        r.stepIndex[c] = state->adpcm->stepIndex[c];
    }
    DestroyAudioDecoderState(state);
    return r;
}

TEST(SoundFast, EqualsTheReference) {
    const uint32_t seed = 51;
    std::mt19937 random(seed);
    const int16_t steps[] = {0, 88, -1, 89, 32767, -32768, 40};
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t channels = trial % 2 ? 2 : 1;
        const int32_t bits = trial % 4 < 2 ? 16 : 8;
        const uint32_t frames = random() % 3000;
        const uint32_t frameBytes = static_cast<uint32_t>(channels * bits / 8);
        const uint32_t decodedSize = frames * frameBytes + (trial % 7 == 0 ? 1 : 0);
        std::vector<uint8_t> data(8 + 4 * ((frames + 7) / 8) + (frames + 1) / 2 + 4);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
        StoreLe16(data.data() + (channels == 1 ? 2 : 4), static_cast<uint16_t>(steps[random() % 7]));
        if (channels == 2) StoreLe16(data.data() + 6, static_cast<uint16_t>(steps[random() % 7]));
        if (trial % 5 == 0) data.resize(random() % (data.size() + 1));  // shorter than announced
        const Result expected = DecodeTwice(DecodeSound, channels, bits, data, decodedSize);
        const Result got = DecodeTwice(DecodeSound_Interleaved, channels, bits, data, decodedSize);
        const std::string what = "trial " + std::to_string(trial) + " seed " + std::to_string(seed);
        ASSERT_EQ(got.out, expected.out) << what;
        for (int c = 0; c < channels; ++c) {
            ASSERT_EQ(got.predictor[c], expected.predictor[c]) << what;
            ASSERT_EQ(got.stepIndex[c], expected.stepIndex[c]) << what;
        }
    }
}

TEST(SoundFast, TableClimbsFromTheReference) {
    AudioKernels k;
    InitAudioKernels(k, 0);
    EXPECT_EQ(k.decodeSound, &DecodeSound);
}

}  // namespace
}  // namespace qb
