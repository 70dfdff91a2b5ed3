// The sound encoder: nibble choice, chunk starts and the chunk schedule, checked by decoding with
// the library and on real recorded speech.
#include "sound_encoder.h"

#include <math.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_decoder_state.h"
#include "audio/sound_decoder.h"
#include "common/bytes.h"
#include "movie_writer.h"
#include "qobz/qobz.h"

namespace qb {
namespace {

// Recorded speech, 16-bit mono PCM at 8012 Hz (CPython's audiotest.au, also in Debian's
// libpython3.11-testsuite; Python Software Foundation License 2; see tests/fixtures/sound/).
const char* const kVoicePath = QB_TEST_FIXTURES "/sound/voice_8012hz_mono.wav";

struct Wave {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads the fmt and data chunks of a 16-bit PCM WAV file; false on anything else.
bool ReadWave(const char* path, Wave& wave) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    std::vector<uint8_t> bytes;
    uint8_t block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    fclose(file);
    // The length is tested first, so both tags can be read from the 12-byte header. The RIFF size
    // field between them is not used.
    if (bytes.size() < 12 || LoadLe32(&bytes[0]) != FourCc("RIFF") || LoadLe32(&bytes[8]) != FourCc("WAVE")) {
        return false;
    }
    bool haveFormat = false;
    // Walks the chunks while a whole 8-byte chunk header is left, skipping unknown ones. Data that
    // comes before a usable fmt chunk is skipped as well, and the file then fails unless another
    // data chunk follows.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t tag = LoadLe32(&bytes[at]);
        const size_t size = LoadLe32(&bytes[at + 4]);
        const size_t body = at + 8;
        // The loop condition ensures body <= bytes.size(), so the subtraction cannot wrap, whereas
        // body + size might where size_t has 32 bits.
        if (size > bytes.size() - body) return false;
        if (tag == FourCc("fmt ") && size >= 16) {
            // Format code 1 is plain PCM; the field at offset 14 is the bits per sample.
            if (LoadLe16(&bytes[body]) != 1 || LoadLe16(&bytes[body + 14]) != 16) return false;
            wave.channels = LoadLe16(&bytes[body + 2]);
            wave.sampleRate = LoadLe32(&bytes[body + 4]);
            haveFormat = wave.channels > 0;
        } else if (tag == FourCc("data") && haveFormat) {
            // The bound i + 1 < size drops an odd last byte instead of reading past the chunk.
            for (size_t i = 0; i + 1 < size; i += 2) wave.samples.push_back(LoadLe16s(&bytes[body + i]));
            return true;
        }
        // RIFF pads chunks to an even length without counting the pad byte: a chunk of 5 bytes is
        // followed by the next one 6 bytes after its body starts.
        at = body + size + (size & 1);
    }
    return false;
}

// Outputs come from CreateAudioOutput and must go back through DestroyAudioOutput, not through a
// plain delete.
struct OutputDeleter {
    void operator()(AudioOutput* output) const { DestroyAudioOutput(output); }
};

// Encodes interleaved input chunk by chunk as the schedule of a 15 fps movie cuts it, decodes
// every chunk with the library's decoder and returns the decoded sound as 16-bit samples (8-bit
// output scaled back up).
std::vector<int16_t> RoundTrip(const SoundFormat& format, const std::vector<int16_t>& input, uint32_t sampleRate,
                               uint32_t fps = 15) {
    // One encoder and one output serve all chunks in order, so whatever state they carry from
    // chunk to chunk is exercised as in a real movie.
    SoundEncoder encoder(format);
    AudioTrackHeader header{};
    header.coding = format.coding;
    header.channels = format.channels;
    header.sampleRate = sampleRate;
    header.bitsPerSample = format.bitsPerSample;
    std::unique_ptr<AudioOutput, OutputDeleter> output(CreateAudioOutput(header));
    const SoundSchedule schedule(sampleRate, fps, 1);
    // Counts sample frames, one sample for each channel. The schedule counts in the same unit,
    // hence the factor format.channels wherever input is indexed.
    const size_t frames = input.size() / format.channels;
    std::vector<int16_t> decoded;
    for (uint64_t k = 0; schedule.ChunkStart(k) < frames; ++k) {
        const size_t start = static_cast<size_t>(schedule.ChunkStart(k));
        // The last chunk is cut to what is left of the input, since the schedule knows nothing of
        // its length.
        const size_t count = std::min<size_t>(static_cast<size_t>(schedule.ChunkSamples(k)), frames - start);
        const SoundChunk chunk = encoder.Encode(&input[start * format.channels], count);
        // In bytes of decoded output: 5 frames of two channels at 16 bits make 20.
        EXPECT_EQ(chunk.decodedSize, count * format.channels * format.bitsPerSample / 8);
        DecodeSoundChunk(*output, chunk.samples.data(), static_cast<uint32_t>(chunk.samples.size()), chunk.decodedSize);
        EXPECT_EQ(output->length, static_cast<int32_t>(chunk.decodedSize));  // the chunk is well-formed
        for (int32_t i = 0; i < output->length; i += format.bitsPerSample / 8) {
            // 8-bit output is unsigned with its middle at 128, so byte 0 becomes -32768 and byte
            // 255 becomes 32512.
            decoded.push_back(format.bitsPerSample == 16 ? LoadLe16s(output->buffer + i)
                                                         : static_cast<int16_t>((output->buffer[i] - 128) * 256));
        }
    }
    return decoded;
}

// Runs over the length of the reference, so decoded must be at least as long; the caller asserts
// equal sizes first.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double e = static_cast<double>(reference[i]) - decoded[i];
        signal += static_cast<double>(reference[i]) * reference[i];
        noise += e * e;
    }
    // A perfect copy has no noise; the tiny substitute avoids a division by zero and yields a very
    // high ratio. Signal energy 100 times the noise gives 20 dB.
    return 10 * log10(signal / (noise > 0 ? noise : 1e-9));
}

// Two different channels from the mono recording: the voice, and the voice 0.3 s later at 3/4.
std::vector<int16_t> TwoChannels(const std::vector<int16_t>& mono) {
    const size_t shift = 2400;
    std::vector<int16_t> stereo;
    // The result is 2400 frames shorter than the recording. Writing the bound as i + shift keeps
    // it from wrapping when the recording is shorter than the shift, which gives an empty result.
    for (size_t i = 0; i + shift < mono.size(); ++i) {
        stereo.push_back(mono[i]);
        stereo.push_back(static_cast<int16_t>(mono[i + shift] * 3 / 4));
    }
    return stereo;
}

TEST(SoundEncoder, AdpcmOfRecordedSpeechKeepsItsQuality) {
    Wave voice;
    ASSERT_TRUE(ReadWave(kVoicePath, voice)) << kVoicePath;
    ASSERT_EQ(voice.channels, 1u);
    ASSERT_GT(voice.samples.size(), 20000u);
    const std::vector<int16_t> stereo = TwoChannels(voice.samples);
    // At 8012 Hz, 15 fps gives chunks of about 534 samples and 250 fps chunks of about 32.
    struct Case {
        uint32_t channels, bits;
        uint32_t fps;  // chunk length: rate / fps samples
        double floorDb;
    };
    // Measured: 17.5, 17.5, 14.9, 14.9 and 19.3 dB; the floors leave about 1.5 dB.
    const Case cases[] = {
        {1, 16, 15, 16.0}, {2, 16, 15, 16.0},  {1, 8, 15, 13.5},
        {2, 8, 15, 13.5},  {1, 16, 250, 18.0},  // 32-sample chunks: the start of each chunk matters
    };
    for (const Case& c : cases) {
        const std::vector<int16_t>& input = c.channels == 1 ? voice.samples : stereo;
        const std::vector<int16_t> decoded = RoundTrip({1, c.channels, c.bits}, input, voice.sampleRate, c.fps);
        ASSERT_EQ(decoded.size(), input.size());
        const double snr = SnrDb(input, decoded);
        printf("ADPCM %u channel(s), %u-bit output, %u fps: SNR %.2f dB\n", c.channels, c.bits, c.fps, snr);
        // Not fatal, so that a drop in one case still leaves the figures of the others printed.
        EXPECT_GE(snr, c.floorDb) << c.channels << " channels, " << c.bits << " bits, " << c.fps << " fps";
    }
}

// A movie with a two-channel ADPCM track and an 8-bit PCM track, one chunk of each per frame,
// delivers through the public interface exactly what the decoder makes of each chunk.
TEST(SoundEncoder, MoviePlaysItsEncodedSound) {
    Wave voice;
    ASSERT_TRUE(ReadWave(kVoicePath, voice));
    // Both inputs are read for 12000 frames. The stereo one is 2400 frames shorter than the
    // recording, so the recording needs at least 14400 samples.
    const std::vector<int16_t> mono(voice.samples.begin(), voice.samples.begin() + 12000);
    const std::vector<int16_t> stereo = TwoChannels(voice.samples);
    const SoundFormat formats[2] = {{1, 2, 16}, {0, 1, 8}};
    const std::vector<int16_t>* inputs[2] = {&stereo, &mono};
    const size_t frames = mono.size();

    MovieWriter movie(15.0f);
    std::unique_ptr<SoundEncoder> encoders[2];
    std::unique_ptr<AudioOutput, OutputDeleter> outputs[2];
    for (int t = 0; t < 2; ++t) {
        AudioTrackSpec track;
        // The writer knows the tracks by the numbers 3 and 4, while the player below addresses
        // them by their position, 0 and 1; using different values shows up any mix-up of the two.
        track.trackNumber = 3 + t;
        track.coding = formats[t].coding;
        track.channels = formats[t].channels;
        track.sampleRate = voice.sampleRate;
        track.bitsPerSample = formats[t].bitsPerSample;
        movie.AddAudioTrack(track);
        encoders[t].reset(new SoundEncoder(formats[t]));
        AudioTrackHeader header{};
        header.coding = track.coding;
        header.channels = track.channels;
        header.sampleRate = track.sampleRate;
        header.bitsPerSample = track.bitsPerSample;
        outputs[t].reset(CreateAudioOutput(header));
    }
    std::vector<uint8_t> expected[2];
    // Both tracks have the same sample rate, so one schedule cuts both.
    const SoundSchedule schedule(voice.sampleRate, 15, 1);
    for (uint64_t k = 0; schedule.ChunkStart(k) < frames; ++k) {
        const size_t start = static_cast<size_t>(schedule.ChunkStart(k));
        const size_t count = std::min<size_t>(static_cast<size_t>(schedule.ChunkSamples(k)), frames - start);
        movie.BeginFrame();
        for (int t = 0; t < 2; ++t) {
            const SoundChunk chunk = encoders[t]->Encode(&(*inputs[t])[start * formats[t].channels], count);
            movie.Sound(3 + t, chunk.decodedSize, chunk.samples);
            DecodeSoundChunk(*outputs[t], chunk.samples.data(), static_cast<uint32_t>(chunk.samples.size()),
                             chunk.decodedSize);
            // Copied at once, since the next chunk is decoded into the same output.
            expected[t].insert(expected[t].end(), outputs[t]->buffer, outputs[t]->buffer + outputs[t]->length);
        }
        movie.EndFrame();
    }
    const std::vector<uint8_t> bytes = movie.Finish();

    MovieInterface* player = Qb_New();
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr), 0);
    player->EnableTrack(0, 2);
    player->EnableTrack(1, 2);
    std::vector<uint8_t> played[2];
    do {
        for (int t = 0; t < 2; ++t) {
            const int32_t size = player->GetAudioSize(t);
            // Splits the sound at an arbitrary point, as a host's ring buffer would at its end. A
            // first chunk of 534 frames in 16-bit stereo has 2136 bytes and is divided into 712
            // and 1424.
            std::vector<uint8_t> region1(size / 3), region2(size - size / 3);  // a ring that wraps
            player->GetAudioData(t, region1.data(), static_cast<int32_t>(region1.size()), region2.data(),
                                 static_cast<int32_t>(region2.size()));
            played[t].insert(played[t].end(), region1.begin(), region1.end());
            played[t].insert(played[t].end(), region2.begin(), region2.end());
        }
    } while (player->NextFrame());
    player->Close();
    Qb_Delete(player);
    // Makes sure that the reference itself is complete before it is compared: 4 bytes a frame for
    // 16-bit stereo and 1 for 8-bit mono, so 48000 and 12000.
    EXPECT_EQ(expected[0].size(), frames * 4);
    EXPECT_EQ(expected[1].size(), frames);
    EXPECT_TRUE(played[0] == expected[0]);
    EXPECT_TRUE(played[1] == expected[1]);
}

// Follows the chunk with the library's own decoder. At each sample all 16 nibbles are tried from
// the current state, and the encoder's choice must come as close to the input as the best of them.
TEST(SoundEncoder, EachNibbleIsTheNearestTheDecoderCanReach) {
    Wave voice;
    ASSERT_TRUE(ReadWave(kVoicePath, voice));
    const size_t start = 9000, count = 700;  // a loud stretch of the speech
    SoundEncoder encoder({1, 1, 16});
    const SoundChunk chunk = encoder.Encode(&voice.samples[start], count);
    // One channel has a 4-byte header, then two samples a byte: 4 + 350 = 354.
    ASSERT_EQ(chunk.samples.size(), 4 + count / 2);
    AdpcmState adpcm{};
    ASSERT_TRUE(BuildDifferenceTable(adpcm));
    // The header holds the state from which the first nibble is decoded: the predictor, then the
    // step index.
    int16_t predictor = LoadLe16s(&chunk.samples[0]);
    int32_t stepIndex = LoadLe16s(&chunk.samples[2]);
    for (size_t i = 0; i < count; ++i) {
        // The low nibble comes first: sample 0 is in bits 0 to 3 of the first byte, sample 1 in
        // bits 4 to 7.
        const uint8_t chosen = (chunk.samples[4 + i / 2] >> ((i & 1) * 4)) & 15;
        int32_t bestError = INT32_MAX;
        int16_t chosenSample = 0;
        for (uint8_t n = 0; n < 16; ++n) {
            // Decoding advances the predictor and the step index, so each trial works on copies
            // and starts from the same state.
            int16_t p = predictor;
            int32_t s = stepIndex;
            int16_t sample;
            DecodeAdpcmNibbles(&n, p, s, adpcm.differences, &sample, 1);
            const int32_t error = abs(sample - voice.samples[start + i]);
            bestError = std::min(bestError, error);
            if (n == chosen) chosenSample = sample;
        }
        // Compares errors rather than nibbles, because two nibbles may come equally close and
        // either is then right.
        ASSERT_EQ(abs(chosenSample - voice.samples[start + i]), bestError) << "sample " << i;
        // Decodes the chosen nibble once more, this time on the real state, which moves it on to
        // the next sample.
        DecodeAdpcmNibbles(&chosen, predictor, stepIndex, adpcm.differences, &chosenSample, 1);
    }
    // The difference table is owned by this test, as no decoder object is there to release it.
    delete[] adpcm.differences;
}

TEST(SoundEncoder, PcmRoundTripsExactly) {
    const std::vector<int16_t> input = {-32768, 32767, -129, -128, 127, 128, 0, -1, 12345, -23456, 32640, -200};
    struct Scale {
        int16_t sample, eightBit;
    };
    // The pairs sit on both sides of the rounding steps: the value is divided by 256 to the
    // nearest, halves going up, so -128 gives 0 and 128 gives 1. From 32640 on that would reach
    // 128, so the result is held at 127.
    const Scale scales[] = {{-32768, -128}, {-129, -1}, {-128, 0}, {127, 0}, {128, 1}, {32639, 127}, {32767, 127}};
    for (const Scale& s : scales) EXPECT_EQ(ToEightBitScale(s.sample), s.eightBit) << s.sample;
    for (uint32_t channels : {1u, 2u}) {
        for (uint32_t bits : {8u, 16u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << bits << " bits");
            // A rate of 30 at 15 fps makes chunks of two frames, so even these 12 samples cross
            // several chunk borders.
            const std::vector<int16_t> decoded = RoundTrip({0, channels, bits}, input, 30);
            ASSERT_EQ(decoded.size(), input.size());
            for (size_t i = 0; i < input.size(); ++i) {
                // 8-bit sound can only return the rounded value: 12345 becomes 48 and comes back
                // as 12288.
                EXPECT_EQ(decoded[i], bits == 16 ? input[i] : ToEightBitScale(input[i]) * 256) << i;
            }
        }
    }
}

TEST(SoundEncoder, TwoChannelChunkLayout) {
    // Five frames: the left channel's three nibble bytes are padded to a word, the right follows.
    const std::vector<int16_t> input = {100, -100, 200, -200, 300, -300, 400, -400, 500, -500};
    for (uint32_t bits : {8u, 16u}) {
        SoundEncoder encoder({1, 2, bits});
        const SoundChunk chunk = encoder.Encode(input.data(), 5);
        // Two 4-byte headers, then the left channel's 3 bytes with one of padding, then the right
        // channel's 3 without any: 15 in all. The output depth changes only decodedSize, 10 or 20
        // bytes, not the encoded size.
        EXPECT_EQ(chunk.samples.size(), 8u + 4 + 3);
        EXPECT_EQ(chunk.decodedSize, 5u * 2 * bits / 8);
        EXPECT_EQ(chunk.samples[11], 0);  // padding
    }
}

TEST(SoundEncoder, ConvertsChannelCounts) {
    const int16_t three[] = {3, 6, -10, 7, 8, 9};
    // Mixing to mono averages all channels: (3 + 6 - 10) / 3 rounds to 0 and (7 + 8 + 9) / 3 is 8.
    EXPECT_EQ(ConvertChannels(three, 2, 3, 1), (std::vector<int16_t>{0, 8}));
    // Going from three channels to two keeps the first two and drops the third, with no mixing.
    EXPECT_EQ(ConvertChannels(three, 2, 3, 2), (std::vector<int16_t>{3, 6, 7, 8}));
    EXPECT_EQ(ConvertChannels(three, 3, 2, 1), (std::vector<int16_t>{5, -2, 9}));  // 4.5 and -1.5 round away
    EXPECT_EQ(ConvertChannels(three, 2, 1, 2), (std::vector<int16_t>{3, 3, 6, 6}));
}

// Rounding every chunk down to 1471 samples at 44100 Hz and 29.97 fps would lose 50868 samples in
// an hour, more than a second of sound. The schedule must spread the fraction over the chunks
// instead.
TEST(SoundSchedule, AnHourOfFramesHoldsAnHourOfSamples) {
    struct Case {
        uint32_t rate, fpsNumerator, fpsDenominator;
        uint64_t frames, total;
    };
    const Case cases[] = {
        {44100, 2997, 100, 107892, 158760000},    // 29.97 fps for an hour
        {44100, 30000, 1001, 107892, 158759841},  // the NTSC rate, as many frames
        {22050, 15, 1, 54000, 79380000},
        {48000, 25, 1, 90000, 172800000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz at " << c.fpsNumerator << "/" << c.fpsDenominator);
        const SoundSchedule schedule(c.rate, c.fpsNumerator, c.fpsDenominator);
        // Widened to 64 bits before the product. For 44100 Hz at 2997/100 it gives 1471, so chunks
        // may hold 1471 or 1472 samples.
        const uint64_t low = static_cast<uint64_t>(c.rate) * c.fpsDenominator / c.fpsNumerator;
        uint64_t total = 0;
        bool sizesEven = true;  // every chunk holds rate / fps rounded down or up
        for (uint64_t k = 0; k < c.frames; ++k) {
            const uint64_t n = schedule.ChunkSamples(k);
            sizesEven = sizesEven && (n == low || n == low + 1);
            total += n;
        }
        EXPECT_TRUE(sizesEven);
        EXPECT_EQ(total, c.total);
        // SamplesThrough includes the chunk it names, so the last index, not the number of frames,
        // gives the total.
        EXPECT_EQ(schedule.SamplesThrough(c.frames - 1), c.total);
    }
    // The running total is rounded to the nearest, not each chunk: 1471 and then 2943 mean that
    // the second chunk holds 1472 samples.
    EXPECT_EQ(SoundSchedule(44100, 2997, 100).SamplesThrough(0), 1471u);  // 1471.47
    EXPECT_EQ(SoundSchedule(44100, 2997, 100).SamplesThrough(1), 2943u);  // 2942.94
}

}  // namespace
}  // namespace qb
