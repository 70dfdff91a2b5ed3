// Sound track set-up: the one-second buffer a track starts with, the decoder state its coding asks
// for, and the ADPCM difference table.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/adpcm_tables.h"
#include "audio/audio_decoder_state.h"
#include "audio_test_support.h"

namespace qb {
namespace {

TEST(AudioTrackSetup, StartsWithOneSecondOfClearedBuffer) {
    struct Case {
        uint32_t bits, rate, channels, capacity;
    };
    // The expected capacity is rate x channels x bytes per sample: 44100 x 2 x 2 = 176400. One
    // more frame per second than 4194304 gives 16777220 bytes, four over the limit, and the track
    // then starts with no buffer instead of a shortened one.
    const Case cases[] = {
        {16, 44100, 2, 176400},
        {8, 22050, 1, 22050},
        {32, 48000, 6, 1152000},
        {4, 44100, 2, 0},             // below 8 bits: grows with its chunks
        {16, 4194304, 2, 16u << 20},  // exactly 16 MiB
        {16, 4194305, 2, 0},          // beyond 16 MiB
        {16, 0x80000001u, 2, 0},      // 32-bit arithmetic would wrap to 4
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.rate << " Hz, " << c.channels << " channels");
        OutputPtr out = MakeOutput(1, c.channels, c.bits, c.rate);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->capacity, c.capacity);
        EXPECT_EQ(out->length, 0);
        // Buffer and capacity must agree: null exactly when the capacity is 0. A mismatch ends the
        // test here, before the loop reads through the pointer.
        ASSERT_EQ(out->buffer != nullptr, c.capacity > 0);
        bool cleared = true;
        // A stride of 997 reads about 16,800 bytes of the 16 MiB buffer. The last byte is checked
        // separately because the stride need not land on it.
        for (uint32_t i = 0; i < c.capacity; i += 997) cleared = cleared && out->buffer[i] == 0;
        if (c.capacity > 0) cleared = cleared && out->buffer[c.capacity - 1] == 0;
        EXPECT_TRUE(cleared);
    }
}

TEST(AudioTrackSetup, DecoderStateFollowsCoding) {
    OutputPtr pcm = MakeOutput(0, 2, 16);
    ASSERT_TRUE(pcm && pcm->decoder);
    EXPECT_EQ(pcm->decoder->adpcm, nullptr);

    // A coding that is neither 0 nor 1 still gets a decoder state, which keeps the number but has
    // no ADPCM part.
    OutputPtr other = MakeOutput(7, 2, 16);
    ASSERT_TRUE(other && other->decoder);
    EXPECT_EQ(other->decoder->coding, 7);
    EXPECT_EQ(other->decoder->adpcm, nullptr);

    // The header's unsigned channel count arrives in the decoder state as signed, so 0xFFFFFFFF
    // reads back as -1 and creation still succeeds.
    OutputPtr adpcm = MakeOutput(1, 0xFFFFFFFFu, 12);
    ASSERT_TRUE(adpcm && adpcm->decoder && adpcm->decoder->adpcm);
    EXPECT_EQ(adpcm->decoder->channels, -1);
    EXPECT_EQ(adpcm->decoder->bitsPerSample, 12);
    const AdpcmState& s = *adpcm->decoder->adpcm;
    EXPECT_EQ(s.predictor[0], 0);
    EXPECT_EQ(s.predictor[1], 0);
    EXPECT_EQ(s.stepIndex[0], 0);
    EXPECT_EQ(s.stepIndex[1], 0);
    EXPECT_NE(s.differences, nullptr);
}

TEST(AdpcmTables, DifferenceTable) {
    AdpcmState adpcm{};
    // The table is allocated here and belongs to the test, which frees it with delete[] at the
    // end.
    ASSERT_TRUE(BuildDifferenceTable(adpcm));
    const DifferenceRow* d = adpcm.differences;
    struct Row {
        int index;
        int16_t values[16];
    };
    // Negative entries are shifted after negation: row 0 has -1 at nibble 8 although nibble 0 is 0.
    const Row rows[] = {
        {0, {0, 1, 2, 3, 3, 4, 5, 6, -1, -2, -3, -3, -4, -5, -6, -7}},
        {1, {0, 1, 2, 3, 4, 5, 6, 7, -1, -2, -3, -4, -5, -6, -7, -8}},
        {88,
         {2047, 6143, 10239, 14335, 18431, 22527, 26623, 30719, -2048, -6144, -10240, -14336, -18432, -22528, -26624,
          -30719}},
    };
    for (const Row& row : rows) {
        for (int n = 0; n < 16; ++n) {
            EXPECT_EQ(d[row.index][n], row.values[n]) << "row " << row.index << " nibble " << n;
        }
    }
    // Rows 84 and 85 come from the two step sizes that set this table apart.
    EXPECT_EQ(kAdpcmStepTable[84], 22358);
    EXPECT_EQ(kAdpcmStepTable[85], 24633);
    // An entry is (magnitude x step + step / 2) >> 3, negated before the shift for nibbles 8 to
    // 15. At step 22358 nibble 0 gives 11179 >> 3 = 1397, and nibble 8 gives -11179 >> 3 = -1398,
    // since the shift rounds down.
    EXPECT_EQ(d[84][0], 1397);
    EXPECT_EQ(d[84][8], -1398);
    EXPECT_EQ(d[85][0], 1539);
    // (7 x 24633 + 12316) >> 3 = 184747 >> 3 = 23093.
    EXPECT_EQ(d[85][7], 23093);
    // The extremes are equal in size because the largest sum, 7 x 32767 + 16383 = 245752, divides
    // evenly by 8, so rounding down adds nothing on the negative side.
    int16_t lowest = 0, highest = 0;
    for (int s = 0; s < kAdpcmStepCount; ++s) {
        for (int n = 0; n < 16; ++n) {
            lowest = std::min(lowest, d[s][n]);
            highest = std::max(highest, d[s][n]);
        }
    }
    EXPECT_EQ(lowest, -30719);
    EXPECT_EQ(highest, 30719);
    const int32_t index[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    for (int n = 0; n < 8; ++n) EXPECT_EQ(kAdpcmIndexTable[n], index[n]);
    delete[] adpcm.differences;
}

}  // namespace
}  // namespace qb
