// Whole movies from the movie encoder, held to the strict check and decoded as a player would.
#include "movie_encoder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "common/bytes.h"
#include "container/movie_limits.h"
#include "encoder/encoder_test_support.h"
#include "movie_checker.h"
#include "picture_prep.h"
#include "qobz/qobz_ext.h"

namespace qb {
namespace {

// A pan over a photograph-like picture: the window moves (dx, dy) pixels per frame.
std::vector<RgbImage> Pan(uint32_t width, uint32_t height, uint32_t frames, int dx, int dy, uint32_t seed) {
    const uint32_t reach = 4 * frames;
    const RgbImage photo = test::PhotoLike(width + 2 * reach, height + 2 * reach, seed);
    std::vector<RgbImage> out;
    for (uint32_t k = 0; k < frames; ++k)
        out.push_back(
            test::Window(photo, reach + dx * static_cast<int>(k), reach + dy * static_cast<int>(k), width, height));
    return out;
}

std::vector<uint8_t> Encode(const std::vector<RgbImage>& frames, const MovieEncoderOptions& options,
                            MovieEncodeSummary& summary) {
    MovieEncoder encoder(options, frames[0].width, frames[0].height, SoundInput());
    std::string error;
    for (const RgbImage& f : frames) EXPECT_TRUE(encoder.AddFrame(f, &error)) << error;
    return encoder.Finish(summary);
}

double Psnr(const RgbImage& input, const std::vector<uint16_t>& decoded, uint32_t codedWidth) {
    return PictureChannelPsnr(input, decoded.data(), codedWidth);
}

TEST(MovieEncoder, PanIsMostlyDisplacedCopiesAndKeepsQuality) {
    const std::vector<RgbImage> frames = Pan(160, 96, 12, 2, 1, 11);
    // The least share of displaced copies and the mean PSNR floor, measured less a margin: 0.95 and
    // 33.9 dB at lambda 100; at lambda 1000, where keeping the picture two back pays for half the
    // pixels, 0.50 and 31.65 dB with the full search and 0.50 and 31.52 dB with the quick one.
    struct Case {
        double lambda, quickAccept, share, meanPsnr;
    } cases[] = {{100, 0, 0.85, 33.0}, {1000, 0, 0.4, 31.0}, {1000, 8, 0.4, 31.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lambda " << c.lambda << ", quick accept " << c.quickAccept);
        MovieEncoderOptions options;
        options.lambda = c.lambda;
        options.quickAccept = c.quickAccept;
        MovieEncodeSummary summary;
        const std::vector<uint8_t> movie = Encode(frames, options, summary);
        const test::DecodedMovie decoded = test::DecodeWithChecker(movie);
        ASSERT_TRUE(decoded.check.Ok()) << decoded.check.problems[0];
        ASSERT_EQ(decoded.pictures.size(), frames.size());
        EXPECT_EQ(summary.iFrames, 1u);
        EXPECT_EQ(summary.pFrames, 11u);
        EXPECT_EQ(summary.predictionMismatches, 0u);
        uint64_t pixels = 0;
        for (uint64_t p : summary.actionPixels) pixels += p;
        const double copied =
            static_cast<double>(summary.actionPixels[static_cast<int>(PBlockAction::CopyDisplaced)] +
                                summary.actionPixels[static_cast<int>(PBlockAction::CopyDisplacedAdd)]);
        EXPECT_GT(copied / pixels, c.share);
        // The grain of the picture keeps the PSNR from going higher.
        for (size_t k = 0; k < frames.size(); ++k)
            EXPECT_GT(Psnr(frames[k], decoded.pictures[k], 160), c.meanPsnr - 1.0) << "frame " << k;
        EXPECT_GT(summary.meanPsnr, c.meanPsnr);
    }
}

TEST(MovieEncoder, IFramesComeByIntervalAndAtSceneChanges) {
    // Two scenes of six frames each, each scene a slow pan.
    std::vector<RgbImage> frames = Pan(96, 64, 6, 1, 0, 51);
    const std::vector<RgbImage> second = Pan(96, 64, 6, 0, 1, 52);
    frames.insert(frames.end(), second.begin(), second.end());
    // The fast mode tries an I-frame only where the P-frame copies or keeps less than half of the
    // picture, as at a new scene.
    struct Case {
        uint32_t keyint;
        bool sceneChange;
        bool fast;
        std::vector<uint32_t> intra;  // frame lists holding an I-frame
    } cases[] = {
        {0, true, false, {0, 6}},        {0, false, false, {0}},  {4, false, false, {0, 4, 8}},
        {5, true, false, {0, 5, 6, 11}}, {0, true, true, {0, 6}}, {5, true, true, {0, 5, 6, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keyint " << c.keyint << ", scene changes " << c.sceneChange << ", fast "
                                        << c.fast);
        MovieEncoderOptions options;
        if (c.fast) SetFastMode(options);
        options.keyint = c.keyint;
        options.sceneChange = c.sceneChange;
        MovieEncodeSummary summary;
        const test::DecodedMovie decoded = test::DecodeWithChecker(Encode(frames, options, summary));
        ASSERT_TRUE(decoded.check.Ok()) << decoded.check.problems[0];
        std::vector<uint32_t> intra;
        for (uint32_t k = 0; k < decoded.check.frameListHasIFrame.size(); ++k)
            if (decoded.check.frameListHasIFrame[k]) intra.push_back(k);
        EXPECT_EQ(intra, c.intra);
        EXPECT_EQ(summary.iFrames, c.intra.size());
    }
}

TEST(MovieEncoder, RefusesPicturesItCannotCode) {
    const RgbImage good = test::PhotoLike(32, 16, 1);
    RgbImage truncated = good;
    truncated.rgb.resize(10);
    struct Case {
        const char* name;
        uint32_t width, height;
        const RgbImage& picture;
    } cases[] = {
        {"another size", 48, 16, good},
        {"pixels missing", 32, 16, truncated},
        {"zero width", 0, 16, good},
        {"too wide", 100000, 100000, good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieEncoder encoder(MovieEncoderOptions(), c.width, c.height, SoundInput{22050, 7});
        std::string error;
        EXPECT_FALSE(encoder.AddFrame(c.picture, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(encoder.FramesDone(), 0u);
    }
}

TEST(MovieEncoder, LosslessPFramesDecodeToTheInputRgb565) {
    // Odd sizes are padded; the comparison covers the whole coded picture, padding included.
    std::vector<RgbImage> frames = Pan(90, 50, 6, -3, 2, 4);
    frames.push_back(test::PhotoLike(90, 50, 77));  // a cut to another picture
    MovieEncoderOptions options;
    options.lossless = true;
    options.keyint = 0;
    MovieEncodeSummary summary;
    const std::vector<uint8_t> movie = Encode(frames, options, summary);
    const test::DecodedMovie decoded = test::DecodeWithChecker(movie);
    ASSERT_TRUE(decoded.check.Ok()) << decoded.check.problems[0];
    EXPECT_EQ(summary.iFrames, 1u);
    ASSERT_EQ(decoded.pictures.size(), frames.size());
    for (size_t k = 1; k < frames.size(); ++k) {
        RgbImage padded;
        PadPicture(frames[k], padded);
        std::vector<uint16_t> expected;
        ToRgb565Picture(padded, expected);
        EXPECT_EQ(decoded.pictures[k], expected) << "frame " << k;
    }
}

TEST(MovieEncoder, KeepNeverShowsWhatAPlayerHappensToHold) {
    // Still and moving parts, so that keep pays, from the second P-frame on.
    std::vector<RgbImage> frames = Pan(64, 48, 10, 1, 0, 9);
    const RgbImage still = test::PhotoLike(64, 48, 21);
    for (size_t k = 0; k < frames.size(); ++k)
        for (uint32_t y = 0; y < 24; ++y) memcpy(frames[k].Pixel(0, y), still.Pixel(0, y), 64 * 3);
    MovieEncoderOptions options;
    options.keyint = 4;
    MovieEncodeSummary summary;
    const std::vector<uint8_t> movie = Encode(frames, options, summary);
    EXPECT_GT(summary.actionPixels[static_cast<int>(PBlockAction::Keep)], 0u);

    MovieCheckOptions twoPasses;
    twoPasses.passes = 2;
    const test::DecodedMovie cleared = test::DecodeWithChecker(movie, twoPasses);
    ASSERT_TRUE(cleared.check.Ok()) << cleared.check.problems[0];
    MovieCheckOptions noise;
    noise.noiseSeed = 12345;
    const test::DecodedMovie noisy = test::DecodeWithChecker(movie, noise);
    ASSERT_TRUE(noisy.check.Ok()) << noisy.check.problems[0];
    ASSERT_EQ(cleared.pictures.size(), 2 * frames.size());
    ASSERT_EQ(noisy.pictures.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(cleared.pictures[k], cleared.pictures[frames.size() + k]) << "second pass, frame " << k;
        EXPECT_EQ(cleared.pictures[k], noisy.pictures[k]) << "noise in the buffers, frame " << k;
    }
}

TEST(MovieEncoder, EveryIFrameIsARestartPoint) {
    // Still and moving parts, so that keep pays in the P-frame right after an I-frame; with
    // spreading, a cap below most P-frames, so that they go in pieces into the lists before them.
    std::vector<RgbImage> frames = Pan(64, 48, 12, 1, 0, 9);
    const std::vector<RgbImage> second = Pan(64, 48, 12, 0, 1, 31);
    frames.insert(frames.end(), second.begin(), second.end());
    const RgbImage still = test::PhotoLike(64, 48, 21);
    for (RgbImage& f : frames)
        for (uint32_t y = 0; y < 24; ++y) memcpy(f.Pixel(0, y), still.Pixel(0, y), 64 * 3);
    for (uint32_t spread : {0u, 200u}) {
        SCOPED_TRACE(testing::Message() << "spread " << spread);
        MovieEncoderOptions options;
        options.keyint = 5;
        options.lambda = 20;
        options.spread = spread;
        MovieEncodeSummary summary;
        const std::vector<uint8_t> movie = Encode(frames, options, summary);
        EXPECT_GT(summary.actionPixels[static_cast<int>(PBlockAction::Keep)], 0u);
        if (spread) {
            EXPECT_GT(summary.spreadFrames, 0u);
        }
        const test::DecodedMovie decoded = test::DecodeWithChecker(movie);
        ASSERT_TRUE(decoded.check.Ok()) << decoded.check.problems[0];
        std::vector<uint32_t> intra;
        for (uint32_t k = 0; k < decoded.check.frameListHasIFrame.size(); ++k)
            if (decoded.check.frameListHasIFrame[k]) intra.push_back(k);
        ASSERT_EQ(intra.size(), summary.iFrames);

        // The library's restart points are the I-frames, and a seek to the key frame at or
        // before each of them lands on it (which checks the P-frame after it).
        MovieInterface* m = Qb_New();
        ASSERT_EQ(m->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), nullptr), 0);
        uint32_t count = 0;
        std::vector<uint32_t> keys(intra.size() + 1);
        ASSERT_EQ(QbX_GetKeyFrames(m, keys.data(), static_cast<uint32_t>(keys.size()), &count), QBX_OK);
        keys.resize(std::min<size_t>(count, keys.size()));
        EXPECT_EQ(keys, intra);
        for (uint32_t k : intra) {
            uint32_t at = UINT32_MAX;
            EXPECT_EQ(QbX_SeekToFrame(m, k, QBX_SEEK_KEY_FRAME), QBX_OK);
            EXPECT_EQ(QbX_GetPosition(m, &at), QBX_OK);
            EXPECT_EQ(at, k);
        }
        Qb_Delete(m);
    }
}

TEST(MovieEncoder, SpreadingDecodesLikeTheMovieWithout) {
    // Small P-frames over a still picture, then one large one for a picture that changes entirely
    // (scene-change I-frames are off, so it stays a P-frame), then small ones again. The caps stay
    // above the first P-frame, which refines the I-frame and has no earlier list with room.
    std::vector<RgbImage> frames(8, test::PhotoLike(128, 64, 13));
    frames.insert(frames.end(), 4, test::PhotoLike(128, 64, 14));
    MovieEncoderOptions options;
    options.sceneChange = false;
    options.lambda = 5;
    options.iframeWeight = 0;
    MovieEncodeSummary plainSummary;
    const std::vector<uint8_t> plain = Encode(frames, options, plainSummary);
    const test::DecodedMovie plainDecoded = test::DecodeWithChecker(plain);

    ASSERT_TRUE(plainDecoded.check.Ok()) << plainDecoded.check.problems[0];
    const uint64_t large = plainDecoded.check.frameListBytes[8];

    struct Case {
        uint32_t spread, ring;
    } cases[] = {{static_cast<uint32_t>(large / 2), 0},
                 {static_cast<uint32_t>(large / 3), 0},
                 {0, static_cast<uint32_t>(plainDecoded.check.frameListBytes[0] / 2048 + 3)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "spread " << c.spread << " ring " << c.ring);
        MovieEncoderOptions spread = options;
        spread.spread = c.spread;
        spread.ringSectors = c.ring;
        MovieEncodeSummary summary;
        const std::vector<uint8_t> movie = Encode(frames, spread, summary);
        MovieCheckOptions check;
        check.ringSectors = c.ring;
        const test::DecodedMovie decoded = test::DecodeWithChecker(movie, check);
        ASSERT_TRUE(decoded.check.Ok()) << decoded.check.problems[0];
        EXPECT_EQ(decoded.pictures, plainDecoded.pictures);
        EXPECT_GT(decoded.check.pieces, 1u);
        EXPECT_EQ(summary.spreadFrames, 1u);
        const uint64_t cap = c.spread ? c.spread : LargestFrameListBytes(c.ring);
        ASSERT_GT(large, cap);
        for (size_t k = 0; k < decoded.check.frameListBytes.size(); ++k) {
            if (!decoded.check.frameListHasIFrame[k]) {
                EXPECT_LE(decoded.check.frameListBytes[k], cap) << "list " << k;
            }
        }
    }
}

TEST(MovieEncoder, SoundGoesAlongTheFramesInEveryLayout) {
    const std::vector<RgbImage> frames = Pan(32, 16, 7, 1, 0, 2);
    std::vector<int16_t> tone(2 * 11025);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i * 997) % 20000 - 10000);
    struct Case {
        SoundCoding coding;
        uint32_t bits, inputChannels, outputChannels;
    } cases[] = {{SoundCoding::Pcm, 8, 2, 2},
                 {SoundCoding::Pcm, 16, 2, 1},
                 {SoundCoding::Adpcm, 16, 2, 2},
                 {SoundCoding::Adpcm, 8, 1, 1},
                 {SoundCoding::Adpcm, 16, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coding " << static_cast<int>(c.coding) << ", " << c.bits << " bits, "
                                        << c.inputChannels << " -> " << c.outputChannels << " channels");
        MovieEncoderOptions options;
        options.rate = {24000, 1001};
        options.soundCoding = c.coding;
        options.soundBits = c.bits;
        options.soundChannels = c.outputChannels;
        MovieEncoder encoder(options, 32, 16, SoundInput{11025, c.inputChannels});
        encoder.AddSound(tone.data(), tone.size() / c.inputChannels);
        std::string error;
        for (const RgbImage& f : frames) ASSERT_TRUE(encoder.AddFrame(f, &error));
        MovieEncodeSummary summary;
        const std::vector<uint8_t> movie = encoder.Finish(summary);
        const MovieCheckResult check = CheckMovie(movie.data(), movie.size(), {});
        ASSERT_TRUE(check.Ok()) << check.problems[0];
        EXPECT_EQ(check.soundChunks, frames.size());
        const SoundSchedule schedule(11025, 24000, 1001);
        EXPECT_EQ(check.soundBytes, schedule.SamplesThrough(frames.size() - 1) * c.outputChannels * c.bits / 8);
    }
}

TEST(MovieEncoder, SummaryMeasuresWhatAPlayerShows) {
    // An odd size, so only the visible area may count; a flat clip with one picture of noise,
    // which no setting codes well and which flashes between its exact neighbours.
    constexpr uint32_t kWidth = 72, kHeight = 40;
    std::vector<RgbImage> frames(7, test::Window(test::PhotoLike(kWidth, kHeight, 5), 0, 0, kWidth, kHeight));
    for (RgbImage& f : frames) std::fill(f.rgb.begin(), f.rgb.end(), 96);
    const std::vector<uint16_t> noise = test::NoisePixels(kWidth * kHeight, 9);
    for (size_t i = 0; i < noise.size(); ++i) FromRgb565(noise[i], &frames[3].rgb[3 * i]);
    MovieEncoderOptions options;
    options.keyint = 3;  // I-frames at 0, 3 and 6
    options.sceneChange = false;
    MovieEncodeSummary summary;
    const std::vector<uint8_t> movie = Encode(frames, options, summary);
    const test::DecodedMovie decoded = test::DecodeWithChecker(movie);
    ASSERT_TRUE(decoded.check.Ok());
    ASSERT_EQ(decoded.pictures.size(), frames.size());

    // The figures again, from the decoded pictures: PSNR of the pooled squared error.
    double all = 0, intra = 0, inter = 0, worst = 0;
    size_t worstFrame = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const double e = PictureSquaredError(frames[k], decoded.pictures[k].data(), 80);
        all += e;
        (k % 3 == 0 ? intra : inter) += e;
        if (e > worst) {
            worst = e;
            worstFrame = k;
        }
        EXPECT_NEAR(summary.framePsnr[k], PsnrFromError(e, 3.0 * kWidth * kHeight), 1e-9) << "frame " << k;
    }
    const double samples = 3.0 * kWidth * kHeight;
    EXPECT_EQ(summary.iFrames, 3u);
    EXPECT_NEAR(summary.meanPsnr, PsnrFromError(all, samples * 7), 1e-9);
    EXPECT_NEAR(summary.iFramePsnr, PsnrFromError(intra, samples * 3), 1e-9);
    EXPECT_NEAR(summary.pFramePsnr, PsnrFromError(inter, samples * 4), 1e-9);
    EXPECT_EQ(summary.worstFrame, 3u);
    EXPECT_EQ(worstFrame, 3u);
    // Six exact frames would lift a mean of per-frame dB far above what a viewer sees.
    EXPECT_LT(summary.meanPsnr, summary.framePsnr[3] + 10 * std::log10(7.0) + 0.01);

    size_t drops = 0;
    for (const std::string& w : summary.warnings) drops += w.find("below the frames around it") != std::string::npos;
    ASSERT_EQ(drops, 1u);
    EXPECT_NE(std::find_if(summary.warnings.begin(), summary.warnings.end(),
                           [](const std::string& w) { return w.rfind("frame 3 (I-frame)", 0) == 0; }),
              summary.warnings.end());
}

TEST(MovieEncoder, SoundOfAnotherLengthIsWarned) {
    // Ten frames at 10 frames/s take one second of sound at 8000 samples/s.
    const std::vector<RgbImage> frames = Pan(16, 16, 10, 0, 0, 3);
    struct Case {
        size_t samples;
        const char* warning;  // null: none
    } cases[] = {{8000, nullptr},
                 {8500, nullptr},  // less than a frame's worth
                 {12000, "the sound is 0.50 s longer than the pictures"},
                 {4000, "the sound is 0.50 s shorter than the pictures"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        MovieEncoderOptions options;
        options.rate = {10, 1};
        MovieEncoder encoder(options, 16, 16, SoundInput{8000, 1});
        const std::vector<int16_t> sound(c.samples, 100);
        encoder.AddSound(sound.data(), sound.size());
        std::string error;
        for (const RgbImage& f : frames) ASSERT_TRUE(encoder.AddFrame(f, &error));
        MovieEncodeSummary summary;
        encoder.Finish(summary);
        size_t found = 0;
        for (const std::string& w : summary.warnings) found += w.find("the sound is") != std::string::npos;
        EXPECT_EQ(found, c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_NE(std::find_if(summary.warnings.begin(), summary.warnings.end(),
                                   [&](const std::string& w) { return w.rfind(c.warning, 0) == 0; }),
                      summary.warnings.end());
        }
    }
}

TEST(MovieEncoder, BitRateIsMetOverAClip) {
    const std::vector<RgbImage> frames = Pan(160, 96, 60, 3, 1, 11);
    MovieEncoderOptions options;
    options.keyint = 30;
    MovieEncodeSummary free;
    Encode(frames, options, free);
    // Targets on either side of what the default weight gives, and a start far from the answer.
    struct Case {
        double share, startWeight;
    } cases[] = {{0.6, 300}, {1.6, 300}, {1.0, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.share << " of " << free.bitRate << " bit/s from weight " << c.startWeight);
        MovieEncoderOptions steered = options;
        steered.bitRate = c.share * free.bitRate;
        steered.lambda = c.startWeight;
        steered.expectedFrames = 60;
        MovieEncodeSummary summary;
        const std::vector<uint8_t> movie = Encode(frames, steered, summary);
        EXPECT_NEAR(summary.bitRate / steered.bitRate, 1.0, 0.05);
        EXPECT_EQ(summary.bitRate, 8.0 * movie.size() / 2.0);  // 60 frames at 30 frames/s
        for (const std::string& w : summary.warnings) EXPECT_EQ(w.find("kbit/s, not the"), std::string::npos) << w;
    }
    // A target no weight can reach is met as closely as it can be, and said to be missed.
    MovieEncoderOptions impossible = options;
    impossible.bitRate = 0.02 * free.bitRate;
    MovieEncodeSummary summary;
    Encode(frames, impossible, summary);
    EXPECT_NE(std::find_if(summary.warnings.begin(), summary.warnings.end(),
                           [](const std::string& w) { return w.find("kbit/s, not the") != std::string::npos; }),
              summary.warnings.end());
}

// Where the P-frames already sit near the least their pictures can take (a still picture with a
// small moving part), rate control at the size one weight gives keeps about that weight's quality:
// it must not chase the last percent by running the weight up until the moving part is dropped.
// Encodes frames at one weight (into free), then steered to the bit rate that gave, over the
// clip's known length (into steered).
void EncodeAtOneWeightsRate(const std::vector<RgbImage>& frames, const MovieEncoderOptions& options,
                            MovieEncodeSummary& free, MovieEncodeSummary& steered) {
    Encode(frames, options, free);
    MovieEncoderOptions steering = options;
    steering.bitRate = free.bitRate;
    steering.expectedFrames = static_cast<uint32_t>(frames.size());
    Encode(frames, steering, steered);
    printf("one weight: %.2f dB at %.0f bit/s; steered: %.2f dB at %.0f bit/s\n", free.meanPsnr, free.bitRate,
           steered.meanPsnr, steered.bitRate);
}

TEST(MovieEncoder, BitRateAtTheSizeOfOneWeightKeepsItsQuality) {
    std::vector<RgbImage> frames;
    for (uint32_t k = 0; k < 60; ++k) {
        RgbImage f;
        f.width = 160;
        f.height = 96;
        f.rgb.resize(160 * 96 * 3);
        for (uint32_t y = 0; y < 96; ++y)
            for (uint32_t x = 0; x < 160; ++x) {
                const uint32_t bar = x / 20;  // saturated colour bars
                uint8_t* p = f.Pixel(x, y);
                p[0] = bar & 1 ? 255 : 16;
                p[1] = bar & 2 ? 235 : 16;
                p[2] = bar & 4 ? 240 : 16;
                const uint32_t sx = (3 * k) % 140, sy = 40 + (k % 20);  // a moving grey square
                if (x >= sx && x < sx + 16 && y >= sy && y < sy + 16) p[0] = p[1] = p[2] = static_cast<uint8_t>(4 * k);
            }
        frames.push_back(std::move(f));
    }
    MovieEncoderOptions options;
    options.keyint = 30;
    MovieEncodeSummary free, summary;
    EncodeAtOneWeightsRate(frames, options, free, summary);
    printf("worst frame steered %.2f dB\n", summary.worstFramePsnr);
    EXPECT_NEAR(summary.bitRate / free.bitRate, 1.0, 0.05);
    EXPECT_GT(summary.meanPsnr, free.meanPsnr - 1.5);
}

// A clip whose P-frames cost more and more at one weight: marks of text-like detail on a white
// page, more of them moving as the clip goes on (1 at the start, 24 from halfway on).
std::vector<RgbImage> GrowingMotion(uint32_t frames) {
    std::vector<RgbImage> out;
    for (uint32_t k = 0; k < frames; ++k) {
        RgbImage f;
        f.width = 160;
        f.height = 96;
        f.rgb.assign(160 * 96 * 3, 255);
        const uint32_t marks = std::min<uint32_t>(24, 1 + 46 * k / frames);
        for (uint32_t m = 0; m < marks; ++m) {
            const uint32_t x0 = (17 * m + (1 + m % 3) * k) % 148, y0 = 4 + (m % 8) * 11;
            for (uint32_t y = y0; y < y0 + 9; ++y)
                for (uint32_t x = x0; x < x0 + 12; ++x)
                    if ((x * 7 + y * 3 + m) % 5 < 2) {  // strokes
                        uint8_t* p = f.Pixel(x, y);
                        p[0] = static_cast<uint8_t>(m * 40);
                        p[1] = 0;
                        p[2] = static_cast<uint8_t>(200 - m * 8);
                    }
        }
        out.push_back(std::move(f));
    }
    return out;
}

// Where the P-frames' cost drifts over the clip, rate control at the size one weight gives must
// not swing the weight after each stretch's cost: that loses quality against the one weight.
TEST(MovieEncoder, BitRateOverADriftingCostKeepsTheQualityOfOneWeight) {
    const std::vector<RgbImage> frames = GrowingMotion(60);
    MovieEncoderOptions options;
    options.keyint = 0;
    MovieEncodeSummary free, summary;
    EncodeAtOneWeightsRate(frames, options, free, summary);
    EXPECT_NEAR(summary.bitRate / free.bitRate, 1.0, 0.02);
    EXPECT_GT(summary.meanPsnr, free.meanPsnr - 0.3);
}

TEST(MovieEncoder, QuickerSearchesStayCloseToTheFullOne) {
    const std::vector<RgbImage> frames = Pan(128, 96, 10, 3, -2, 21);
    MovieEncoderOptions full;
    full.shortlist = 0;  // every displacement ranked by its sampled error, every cut weighed
    full.cutMargin = 1;
    MovieEncodeSummary reference;
    Encode(frames, full, reference);
    struct Case {
        const char* name;
        uint32_t shortlist, search;
        double quickAccept, cutMargin, loss, growth;  // most dB lost, most size gained
    } cases[] = {{"default", 32, 12, 0, 1.5, 0.15, 0.03}, {"fast", 16, 4, 8, 3, 1.0, 0.10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieEncoderOptions options;
        options.shortlist = c.shortlist;
        options.searchCandidates = c.search;
        options.quickAccept = c.quickAccept;
        options.cutMargin = c.cutMargin;
        MovieEncodeSummary summary;
        Encode(frames, options, summary);
        printf("%s: %.2f dB at %llu bytes against %.2f dB at %llu\n", c.name, summary.meanPsnr,
               static_cast<unsigned long long>(summary.videoBytes), reference.meanPsnr,
               static_cast<unsigned long long>(reference.videoBytes));
        EXPECT_GT(summary.meanPsnr, reference.meanPsnr - c.loss);
        EXPECT_LT(static_cast<double>(summary.videoBytes), reference.videoBytes * (1 + c.growth));
    }
}

// The fast mode predicts each block's displacement from its neighbours, its own in the frame before
// and the ones most taken there: a patch moving against a pan (which nothing around it predicts at
// first) must come out the same at any number of threads, decode as the encoder predicted and pass
// the strict check, within a dB of the default mode.
TEST(MovieEncoder, FastModeIsTheSameAtAnyThreadCount) {
    std::vector<RgbImage> frames = Pan(128, 96, 10, 2, 1, 23);
    const RgbImage patch = test::PhotoLike(24, 24, 41);
    for (uint32_t k = 0; k < frames.size(); ++k) {
        const uint32_t x0 = 90 - 5 * k, y0 = 10 + 4 * k;
        for (uint32_t y = 0; y < 24; ++y) memcpy(frames[k].Pixel(x0, y0 + y), patch.Pixel(0, y), 24 * 3);
    }
    MovieEncoderOptions options;
    MovieEncodeSummary reference;
    Encode(frames, options, reference);
    SetFastMode(options);
    MovieEncodeSummary single;
    const std::vector<uint8_t> movie = Encode(frames, options, single);
    EXPECT_EQ(single.predictionMismatches, 0u);
    const MovieCheckResult check = CheckMovie(movie.data(), movie.size(), {});
    ASSERT_TRUE(check.Ok()) << check.problems[0];
    EXPECT_GT(single.meanPsnr, reference.meanPsnr - 1.0);
    for (uint32_t threads : {3u, 8u}) {
        options.threads = threads;
        MovieEncodeSummary several;
        EXPECT_EQ(Encode(frames, options, several), movie) << threads << " threads";
    }
}

// The fast mode takes a block whose neighbours' displacement does well enough without weighing
// anything else, and searches the whole motion table only for blocks that the predicted
// displacements leave far off. That would leave a still picture as coarse as its I-frame made it,
// and a faint pattern moving over a flat ground described afresh in every frame, never found where
// it came from: each block is searched and weighed in full by turns, which brings both within a dB
// of the default mode.
TEST(MovieEncoder, FastModeRefinesByTurns) {
    auto picture = [](uint32_t k, bool still) {
        RgbImage f;
        f.width = 160;
        f.height = 96;
        f.rgb.resize(160 * 96 * 3);
        for (uint32_t y = 0; y < 96; ++y)
            for (uint32_t x = 0; x < 160; ++x) {
                uint8_t* p = f.Pixel(x, y);
                if (still) {
                    const uint32_t bar = x / 20;  // saturated colour bars, above a grey ramp
                    p[0] = y >= 64 ? static_cast<uint8_t>(x * 255 / 159) : bar & 1 ? 255 : 16;
                    p[1] = y >= 64 ? p[0] : bar & 2 ? 235 : 16;
                    p[2] = y >= 64 ? p[0] : bar & 4 ? 240 : 16;
                } else {
                    // A faint checkered patch 40 pixels wide moving 3 pixels a frame over grey.
                    const uint32_t px = x - 3 * k;
                    const bool patch = x >= 3 * k && px < 40 && y >= 24 && y < 64;
                    p[0] = p[1] = p[2] = static_cast<uint8_t>(patch && ((px / 2 + y / 2) & 1) ? 160 : 128);
                }
            }
        return f;
    };
    for (bool still : {true, false}) {
        SCOPED_TRACE(still ? "still colour bars" : "faint moving patch");
        std::vector<RgbImage> frames;
        for (uint32_t k = 0; k < 24; ++k) frames.push_back(picture(still ? 0 : k, still));
        MovieEncoderOptions options;
        SetFastMode(options);
        if (still) options.iframeWeight = 4000;  // a coarse I-frame, which the P-frames have to refine
        MovieEncodeSummary refreshed;
        Encode(frames, options, refreshed);
        options.refreshPeriod = 0;
        MovieEncodeSummary left;
        Encode(frames, options, left);
        // The frames once the P-frames have settled.
        auto settled = [](const MovieEncodeSummary& summary) {
            double sum = 0;
            for (size_t k = 12; k < 24; ++k) sum += summary.framePsnr[k];
            return sum / 12;
        };
        MovieEncoderOptions plain;
        plain.iframeWeight = options.iframeWeight;
        MovieEncodeSummary reference;
        Encode(frames, plain, reference);
        printf("refreshed %.2f dB, left %.2f dB, the default mode %.2f dB\n", settled(refreshed), settled(left),
               settled(reference));
        EXPECT_GT(settled(refreshed), settled(reference) - 1.0);
        EXPECT_GT(settled(refreshed), settled(left) + 0.4);
    }
}

// The movie from frame list `first` on, as a player that starts there reads it: the header, then
// the frame lists from `first`, with the cfrm pieces' frame numbers counted from there.
std::vector<uint8_t> StartingAt(const std::vector<uint8_t>& movie, uint32_t first) {
    auto tag = [&](size_t at, const char* t) { return memcmp(&movie[at], t, 4) == 0; };
    auto size = [&](size_t at) { return static_cast<size_t>(LoadLe32(&movie[at + 4])); };
    size_t movi = 12;
    while (!(tag(movi, "LIST") && tag(movi + 8, "MOVI"))) movi += 8 + size(movi) + (size(movi) & 1);
    std::vector<uint8_t> out(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(movi + 12));
    const size_t end = movi + 8 + size(movi);
    uint32_t list = 0;
    for (size_t at = movi + 12; at < end; at += 8 + size(at) + (size(at) & 1), ++list) {
        if (list < first) continue;
        const size_t from = out.size();
        out.insert(out.end(), movie.begin() + static_cast<std::ptrdiff_t>(at),
                   movie.begin() + static_cast<std::ptrdiff_t>(at + 8 + size(at) + (size(at) & 1)));
        for (size_t c = from + 12; c < out.size(); c += 8 + LoadLe32(&out[c + 4]) + (LoadLe32(&out[c + 4]) & 1))
            if (memcmp(&out[c], "cfrm", 4) == 0) StoreLe32(&out[c + 12], LoadLe32(&out[c + 12]) - first);
    }
    StoreLe32(&out[movi + 4], static_cast<uint32_t>(out.size() - movi - 8));
    StoreLe32(&out[4], static_cast<uint32_t>(out.size() - 8));
    return out;
}

TEST(MovieEncoder, EveryIFrameIsAPlaceToStart) {
    // Still and moving parts, so that keep pays, and a cap on the frame lists, so that P-frames
    // go in pieces: neither may reach back past an I-frame.
    std::vector<RgbImage> frames = Pan(64, 48, 12, 2, 1, 31);
    const RgbImage still = test::PhotoLike(64, 48, 32);
    for (RgbImage& f : frames)
        for (uint32_t y = 0; y < 24; ++y) memcpy(f.Pixel(0, y), still.Pixel(0, y), 64 * 3);
    MovieEncoderOptions options;
    options.keyint = 4;
    options.sceneChange = false;
    options.lambda = 5;
    options.spread = 400;
    MovieEncodeSummary summary;
    const std::vector<uint8_t> movie = Encode(frames, options, summary);
    EXPECT_GT(summary.actionPixels[static_cast<int>(PBlockAction::Keep)], 0u);
    EXPECT_GT(summary.spreadFrames, 0u);
    const test::DecodedMovie whole = test::DecodeWithChecker(movie);
    ASSERT_TRUE(whole.check.Ok()) << whole.check.problems[0];
    for (uint32_t first : {4u, 8u}) {
        SCOPED_TRACE(testing::Message() << "from frame " << first);
        MovieCheckOptions noise;
        noise.noiseSeed = 77 + first;  // a player's buffers hold anything
        const test::DecodedMovie part = test::DecodeWithChecker(StartingAt(movie, first), noise);
        ASSERT_TRUE(part.check.Ok()) << part.check.problems[0];
        ASSERT_EQ(part.pictures.size(), frames.size() - first);
        for (size_t k = 0; k < part.pictures.size(); ++k)
            EXPECT_EQ(part.pictures[k], whole.pictures[first + k]) << "frame " << first + k;
    }
}

}  // namespace
}  // namespace qb
