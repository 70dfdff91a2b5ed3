// Sound-chunk decoding and delivery: ADPCM nibble order and channel layout, predictor wrap and step
// limits, 8-bit output, PCM, buffer growth, chunks whose data is short of their decoded size, and
// the copy into the host's two regions.
#include <string.h>

#include <gtest/gtest.h>

#include <random>

#include "audio/audio_decoder_state.h"
#include "audio/sound_chunk_format.h"
#include "audio_test_support.h"
#include "chunk_writer.h"

namespace qb {
namespace {

constexpr uint32_t kPcm = 0;
constexpr uint32_t kAdpcm = 1;

// Passing through int16_t keeps the two's complement bits: -20 becomes 0xFFEC, ready for U16.
uint16_t S16(int v) { return static_cast<uint16_t>(static_cast<int16_t>(v)); }

// The four bytes in front of a mono chunk's nibbles: start predictor, then step index.
std::vector<uint8_t> MonoHead(int predictor, int stepIndex) {
    ByteBuilder b;
    b.U16(S16(predictor)).U16(S16(stepIndex));
    return b.Data();
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SoundDecoder, MonoNibblesLowFirst) {
    // 100 at step index 0: +1 (nibble 1), +6 (7, index to 8), -15 (15 at step 16, index to 16),
    // -3 (8 at step 34). The byte after the four nibbles is not part of the chunk's sound.
    const std::vector<uint8_t> data = Cat(MonoHead(100, 0), {0x71, 0x8F, 0x77});
    OutputPtr out16 = MakeOutput(kAdpcm, 1, 16);
    DecodeChunk(*out16, data, 8);
    EXPECT_EQ(Samples16(*out16), (std::vector<int16_t>{101, 107, 92, 89}));

    OutputPtr out8 = MakeOutput(kAdpcm, 1, 8);
    // The same four samples need only 4 bytes at 8 bits. Each output byte is the sample plus 128:
    // 101 gives 229 and 89 gives 217.
    DecodeChunk(*out8, data, 4);
    EXPECT_EQ(Bytes8(*out8), (std::vector<uint8_t>{229, 235, 220, 217}));
}

TEST(SoundDecoder, TwoChannelLayout) {
    // At step index 0, nibble 1 adds 1 and nibble 9 subtracts 2, and neither moves the index; 7
    // would jump, so bytes of 0x77 show any read of the left channel's padding.
    struct Case {
        const char* name;
        uint32_t bits, decodedSize;
        std::vector<uint8_t> nibbles;  // from offset 8
        std::vector<uint8_t> expected;
    };
    const auto le = [](std::initializer_list<int> samples) {
        ByteBuilder b;
        for (int s : samples) b.U16(S16(s));
        return b.Data();
    };
    // The left channel's nibbles fill 4 x ((n + 7) / 8) bytes after the 8-byte head, so for n = 4
    // its two bytes are padded to four and the right channel starts at 12. In the last case a
    // decoded size of 11 holds 5 whole frames; the eleventh byte belongs to no frame and stays 0.
    const Case cases[] = {
        {"16-bit, n = 4: right channel at 12, not 10",
         16,
         16,
         {0x11, 0x11, 0x77, 0x77, 0x99, 0x99},
         le({11, -22, 12, -24, 13, -26, 14, -28})},
        {"16-bit, n = 4, two bytes left unwritten",
         16,
         18,
         {0x11, 0x11, 0x77, 0x77, 0x99, 0x99},
         Cat(le({11, -22, 12, -24, 13, -26, 14, -28}), {0, 0})},
        {"8-bit, n = 8: right channel at 12",
         8,
         16,
         {0x11, 0x11, 0x11, 0x11, 0x99, 0x99, 0x99, 0x99},
         {139, 106, 140, 104, 141, 102, 142, 100, 143, 98, 144, 96, 145, 94, 146, 92}},
        {"8-bit, n = 5: left padded to a word",
         8,
         11,
         {0x11, 0x11, 0x71, 0x77, 0x99, 0x99, 0x79},
         {139, 106, 140, 104, 141, 102, 142, 100, 143, 98, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuilder head;
        // A two-channel head holds both predictors first, then both step indices.
        head.U16(S16(10)).U16(S16(-20)).U16(0).U16(0);
        OutputPtr out = MakeOutput(kAdpcm, 2, c.bits);
        DecodeChunk(*out, Cat(head.Data(), c.nibbles), c.decodedSize);
        // 16-bit output is compared as bytes too, so that trailing bytes outside any whole frame
        // are checked as well.
        EXPECT_EQ(Bytes8(*out), c.expected);
    }
}

TEST(SoundDecoder, PredictorWrapsAndStepIndexIsLimited) {
    AdpcmState adpcm{};
    ASSERT_TRUE(BuildDifferenceTable(adpcm));
    struct Case {
        int16_t predictor;
        int32_t stepIndex;
        uint8_t nibble;
        int16_t sample;
        int32_t nextIndex;
    };
    // The predictor is kept modulo 65536 and not clamped: 32760 + 30719 = 63479, and 63479 - 65536
    // = -2057. The step index is clamped, both before the table is read and after the nibble has
    // moved it, so 200 is read as 88 and nibble 0 then leaves 87.
    const Case cases[] = {
        {32760, 88, 7, -2057, 88},   // 32760 + 30719 wraps
        {-32760, 88, 15, 2057, 88},  // -32760 - 30719 wraps
        {0, 0, 0, 0, 0},
        {0, 0, 3, 3, 0},
        {0, 0, 11, -3, 0},  // index stays at 0
        {0, 88, 4, 18431, 88},
        {0, 88, 7, 30719, 88},
        {0, 88, 12, -18432, 88},
        {0, 87, 7, 27931, 88},      // (7 x 29794 + 14897) >> 3; 87 + 8 limited to 88
        {5, 200, 0, 5 + 2047, 87},  // an index beyond 88 is read as 88
        {5, -9, 1, 6, 0},           // and one below 0 as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.predictor << " at " << c.stepIndex << ", nibble " << int(c.nibble));
        int16_t predictor = c.predictor;
        int32_t stepIndex = c.stepIndex;
        int16_t sample = 0;
        // Decodes a single sample, so only the low nibble of the byte counts. Predictor and step
        // index are passed by reference and come back updated, ready for a following call.
        DecodeAdpcmNibbles(&c.nibble, predictor, stepIndex, adpcm.differences, &sample, 1);
        EXPECT_EQ(sample, c.sample);
        // The new predictor is the sample just written.
        EXPECT_EQ(predictor, c.sample);
        EXPECT_EQ(stepIndex, c.nextIndex);
    }
    delete[] adpcm.differences;
}

TEST(SoundDecoder, ChunkHeadStepIndexIsLimited) {
    OutputPtr out = MakeOutput(kAdpcm, 1, 16);
    DecodeChunk(*out, Cat(MonoHead(0, 300), {0x00}), 4);
    // The head's 300 is limited to 88, where nibble 0 adds 2047 and lowers the index to 87; there
    // it adds 14897 >> 3 = 1862.
    EXPECT_EQ(Samples16(*out), (std::vector<int16_t>{2047, 2047 + 1862}));  // at 88, then at 87
}

TEST(SoundDecoder, EightBitConversionLimits) {
    const int samples[] = {-200, -129, -128, 0, 127, 128, 300};
    // 8-bit output adds 128 to the sample and limits the result to 0..255; it does not scale 16
    // bits down to 8. So -129 gives -1 and becomes 0, and 128 gives 256 and becomes 255.
    const uint8_t bytes[] = {0, 0, 0, 128, 255, 255, 255};
    for (size_t i = 0; i < sizeof samples / sizeof samples[0]; ++i) {
        OutputPtr out = MakeOutput(kAdpcm, 1, 8);
        // The head starts one below the wanted sample, because a chunk's first output already
        // includes its first nibble. A decoded size of 1 stops after that nibble.
        DecodeChunk(*out, Cat(MonoHead(samples[i] - 1, 0), {0x01}), 1);  // nibble 1 adds 1
        EXPECT_EQ(Bytes8(*out), std::vector<uint8_t>{bytes[i]}) << samples[i];
    }
}

// Chunks longer than the decoder's working block decode as one run of the channel's nibbles.
TEST(SoundDecoder, LongChunksMatchOneRun) {
    // The fixed seed gives the same nibbles on every run.
    std::mt19937 random(7);
    AdpcmState adpcm{};
    ASSERT_TRUE(BuildDifferenceTable(adpcm));
    for (uint32_t channels : {1u, 2u}) {
        for (uint32_t bits : {8u, 16u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << bits << " bits");
            const uint32_t frames = 2600;
            // Both layouts need 1300 bytes per channel here: 2600 / 2 for mono and 4 x 325 for two
            // channels. As 2600 is a multiple of 8, the left channel has no padding, and channel c
            // starts at c x channelBytes.
            const uint32_t channelBytes = channels == 1 ? frames / 2 : 4 * ((frames + 7) / 8);
            ByteBuilder chunk;
            if (channels == 1) {
                chunk.U16(S16(-300)).U16(S16(30));
            } else {
                chunk.U16(S16(-300)).U16(S16(400)).U16(S16(30)).U16(S16(50));
            }
            std::vector<uint8_t> nibbles(channels * channelBytes);
            for (uint8_t& b : nibbles) b = static_cast<uint8_t>(random());
            chunk.Bytes(nibbles);
            OutputPtr out = MakeOutput(kAdpcm, channels, bits);
            DecodeChunk(*out, chunk.Data(), frames * channels * bits / 8);

            std::vector<uint8_t> expected;
            std::vector<int16_t> run[2];
            // These must match the head values written above, or the separate runs start from
            // another state than the chunk does.
            const int16_t startPredictor[2] = {-300, 400};
            const int32_t startIndex[2] = {30, 50};
            for (uint32_t c = 0; c < channels; ++c) {
                int16_t predictor = startPredictor[c];
                int32_t stepIndex = startIndex[c];
                run[c].resize(frames);
                // Each channel is decoded in one call over its own nibbles, giving the samples
                // that the chunk decoder must reproduce however it divides its work.
                DecodeAdpcmNibbles(nibbles.data() + c * channelBytes, predictor, stepIndex, adpcm.differences,
                                   run[c].data(), frames);
            }
            // Interleaves the two runs into the track's output order: frame by frame, left before
            // right, low byte first for 16 bits.
            for (uint32_t i = 0; i < frames; ++i) {
                for (uint32_t c = 0; c < channels; ++c) {
                    if (bits == 16) {
                        expected.push_back(static_cast<uint8_t>(run[c][i]));
                        // Converted to unsigned before the shift, so the high byte is taken from
                        // the plain bit pattern: -2 is 0xFFFE and gives 0xFE, then 0xFF.
                        expected.push_back(static_cast<uint8_t>(static_cast<uint16_t>(run[c][i]) >> 8));
                    } else {
                        expected.push_back(ToUnsigned8(run[c][i]));
                    }
                }
            }
            EXPECT_EQ(Bytes8(*out), expected);
        }
    }
    delete[] adpcm.differences;
}

TEST(SoundDecoder, PcmPassesThrough) {
    OutputPtr out = MakeOutput(kPcm, 2, 16);
    // With enough data PCM is copied to the exact decoded size, even though 5 is not a multiple of
    // the 4-byte frame. The two surplus data bytes are ignored.
    DecodeChunk(*out, {1, 2, 3, 4, 5, 6, 7}, 5);
    EXPECT_EQ(Bytes8(*out), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(SoundDecoder, BufferGrowsToTheChunkAndIsKept) {
    OutputPtr out = MakeOutput(kAdpcm, 1, 16);  // one second at 1 Hz: 2 bytes
    ASSERT_EQ(out->capacity, 2u);
    // Nine bytes hold four samples and one byte over. The buffer grows to exactly 9, and the spare
    // byte reads 0.
    DecodeChunk(*out, Cat(MonoHead(100, 0), {0x11, 0x11}), 9);
    EXPECT_EQ(out->capacity, 9u);
    EXPECT_EQ(out->length, 9);
    EXPECT_EQ(Bytes8(*out), (std::vector<uint8_t>{101, 0, 102, 0, 103, 0, 104, 0, 0}));

    // A smaller chunk shortens the length but not the buffer. Nibble 0 at step index 0 adds
    // nothing, so both samples stay -1.
    DecodeChunk(*out, Cat(MonoHead(-1, 0), {0x00}), 4);
    EXPECT_EQ(out->capacity, 9u);
    EXPECT_EQ(out->length, 4);
    EXPECT_EQ(Bytes8(*out), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(out->buffer[4], 103);  // beyond length: what the earlier chunk left

    DecodeChunk(*out, Cat(MonoHead(0, 0), {0x00, 0x00, 0x00}), 7);  // 3 samples; byte 6 as it was
    // The 104 in byte 6 is the low byte of the first chunk's fourth sample: the second chunk wrote
    // bytes 0 to 3 and this one writes 0 to 5.
    EXPECT_EQ(Bytes8(*out), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 104}));
}

TEST(SoundDecoder, ShortAndMalformedChunksYieldWhatTheirDataHolds) {
    struct Case {
        const char* name;
        uint32_t coding, channels, bits, dataSize, decodedSize;
        int32_t length;
    };
    // The length follows from the data that is present. Mono with 5 bytes has one byte after its
    // 4-byte head, so two samples or 4 bytes. With two channels the right channel's place depends
    // on the announced size: 64 bytes are 16 frames, the left channel takes 8 bytes, and the right
    // starts at 16. Of 20 data bytes 4 are then left for it, enough for 8 frames or 32 bytes.
    const Case cases[] = {
        {"PCM, data shorter: whole frames", kPcm, 2, 16, 10, 100, 8},
        {"PCM 8-bit mono, data shorter", kPcm, 1, 8, 10, 100, 10},
        {"PCM, decoded size 4 GB", kPcm, 1, 16, 6, 0xFFFFFFFFu, 6},
        {"PCM, no data", kPcm, 1, 16, 0, 0x80000000u, 0},
        {"mono, exactly enough", kAdpcm, 1, 16, 6, 8, 8},
        {"mono, one byte short", kAdpcm, 1, 16, 5, 8, 4},
        {"mono, data shorter", kAdpcm, 1, 16, 6, 100, 8},
        {"mono, no whole head", kAdpcm, 1, 16, 3, 8, 0},
        {"mono 8-bit, decoded size 4 GB", kAdpcm, 1, 8, 6, 0xFFFFFFFFu, 4},
        {"two channels, exactly enough", kAdpcm, 2, 16, 14, 16, 16},
        {"two channels, right channel short", kAdpcm, 2, 16, 20, 64, 32},
        {"two channels, data ends in the left channel", kAdpcm, 2, 16, 12, 64, 0},
        {"two channels 8-bit, exactly enough", kAdpcm, 2, 8, 15, 10, 10},
        {"two channels 8-bit, one byte short", kAdpcm, 2, 8, 14, 10, 8},
        {"two channels, decoded size 2 GB", kAdpcm, 2, 8, 0, 0x80000000u, 0},
        {"two channels, 4 GB and some data", kAdpcm, 0, 16, 300, 0xFFFFFFFFu, 0},  // right channel 256 MiB in
        {"other coding", 5, 1, 16, 100, 50, 0},
        {"12 bits decode as 8-bit output", kAdpcm, 1, 12, 6, 4, 4},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputPtr out = MakeOutput(c.coding, c.channels, c.bits);
        std::vector<uint8_t> data(c.dataSize);
        // The content does not matter here, as only lengths and capacities are checked.
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
        DecodeChunk(*out, data, c.decodedSize);
        EXPECT_EQ(out->length, c.length);
        // The buffer may grow only to what the data yields, so an announced 4 GB with six bytes of
        // data must not cause a huge allocation.
        EXPECT_LE(out->capacity, std::max<uint32_t>(c.length, 4));  // one second at 1 Hz is at most 4
    }
}

TEST(SoundDecoder, TrackWithoutDecoderSkipsItsChunks) {
    // Built by hand instead of through MakeOutput, so its decoder pointer is null. The length
    // starts at 5 to show that the call resets it.
    AudioOutput out{};
    out.length = 5;
    const uint8_t data[8] = {};
    DecodeSoundChunk(out, data, sizeof data, 4);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(out.buffer, nullptr);
}

TEST(SoundDecoder, CopyAudioSplitsIntoTwoRegions) {
    struct Case {
        int32_t held, length1, length2;
        int32_t into1, into2;  // bytes delivered to each region; region 2 continues after region 1
    };
    // Region 1 is filled first and region 2 takes what is left: 120 held bytes go 100 and 20. Of
    // 200 held bytes 150 are delivered and the rest stay out. A negative length counts as zero, so
    // with -5 region 2 starts at the first held byte.
    const Case cases[] = {
        {120, 100, 50, 100, 20}, {200, 100, 50, 100, 50}, {120, 120, 50, 120, 0}, {120, 200, 50, 120, 0},
        {120, -5, 50, 0, 50},    {120, 100, -1, 100, 0},  {0, 100, 50, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << " held, " << c.length1 << " + " << c.length2);
        OutputPtr out = MakeOutput(kPcm, 1, 8);
        std::vector<uint8_t> sound(c.held);
        // Values run from 1 to at most 200, so no sound byte equals the 0xEE filling and a byte
        // that was not written can be told apart.
        for (int32_t i = 0; i < c.held; ++i) sound[i] = static_cast<uint8_t>(i + 1);
        DecodeChunk(*out, sound, static_cast<uint32_t>(c.held));
        ASSERT_EQ(out->length, c.held);
        std::vector<uint8_t> region1(256, 0xEE), region2(256, 0xEE);
        CopyAudio(*out, region1.data(), c.length1, region2.data(), c.length2);
        // All 256 bytes are compared, so a write past the delivered count shows up as a changed
        // 0xEE.
        for (int32_t i = 0; i < 256; ++i) {
            EXPECT_EQ(region1[i], i < c.into1 ? sound[i] : 0xEE) << "region 1 byte " << i;
            EXPECT_EQ(region2[i], i < c.into2 ? sound[c.into1 + i] : 0xEE) << "region 2 byte " << i;
        }
    }
    OutputPtr out = MakeOutput(kPcm, 1, 8);
    DecodeChunk(*out, {1, 2, 3}, 3);
    // A null region is accepted when its length is 0. In the second call the sound then starts in
    // region 2 with its first byte.
    CopyAudio(*out, nullptr, 0, nullptr, 0);
    uint8_t one = 0xEE;
    CopyAudio(*out, nullptr, 0, &one, 1);
    EXPECT_EQ(one, 1);
}

// The format's description of a chunk (sound_chunk_format.h) against the decoder's plan: sample
// data of SoundDataBytes bytes decodes every frame its decoded size announces, and one byte less
// does not.
TEST(SoundChunkFormat, DataBytesAreWhatTheDecoderNeeds) {
    for (const int32_t coding : {0, 1}) {
        for (const int32_t channels : {1, 2}) {
            for (const int32_t bits : {8, 16}) {
                AudioDecoderState* state = CreateAudioDecoderState(coding, channels, bits);
                ASSERT_NE(state, nullptr);
                // The counts lie around 8 because the left channel's block grows in steps of eight
                // frames: 7 and 8 frames take 4 bytes, 9 take 8. Odd counts end in the middle of a
                // byte.
                for (const uint32_t frames : {1u, 2u, 7u, 8u, 9u, 1000u, 1001u}) {
                    SCOPED_TRACE(testing::Message() << "coding " << coding << ", " << channels << " channels, " << bits
                                                    << " bits, " << frames << " frames");
                    const uint32_t decoded = frames * channels * (bits / 8);
                    // For two-channel ADPCM and 9 frames this is 8 for the head, 8 for the left
                    // channel and 5 for the right, 21 in all. With 20 bytes the right channel has
                    // only 8 frames, so the length falls short.
                    const uint64_t bytes = SoundDataBytes(coding, channels, bits, frames);
                    const SoundChunkPlan whole = PlanSoundChunk(*state, static_cast<uint32_t>(bytes), decoded);
                    EXPECT_EQ(whole.frames, frames);
                    EXPECT_EQ(whole.length, decoded);
                    const SoundChunkPlan less = PlanSoundChunk(*state, static_cast<uint32_t>(bytes - 1), decoded);
                    EXPECT_LT(less.length, decoded);
                    // Only this layout has a separate right-channel block, so the offset is
                    // compared for it alone.
                    if (coding == 1 && channels == 2) {
                        EXPECT_EQ(whole.rightOffset, AdpcmRightOffset(frames));
                    }
                }
                DestroyAudioDecoderState(state);
            }
        }
    }
}

}  // namespace
}  // namespace qb
