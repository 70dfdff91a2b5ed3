// The encoder on a real photograph, played back through the library's public interface: an I-frame
// keeps the picture above a quality floor, and a pan over it is coded mostly as displaced copies.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "encoder/encoder_test_support.h"
#include "iframe_encoder.h"
#include "interface/movie_factory.h"
#include "movie_encoder.h"
#include "picture_prep.h"
#include "qobz/qobz.h"

namespace qb {
namespace {

// Reads a binary PPM (P6, 8-bit) as written by the fixture's conversion.
RgbImage ReadPpm(const std::string& path) {
    RgbImage image;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return image;
    unsigned w = 0, h = 0, maxValue = 0;
    if (fscanf(f, "P6 %u %u %u", &w, &h, &maxValue) == 3 && maxValue == 255 && fgetc(f) != EOF) {
        image.width = w;
        image.height = h;
        image.rgb.resize(static_cast<size_t>(w) * h * 3);
        if (fread(image.rgb.data(), 1, image.rgb.size(), f) != image.rgb.size()) image = RgbImage();
    }
    fclose(f);
    return image;
}

RgbImage Photograph() { return ReadPpm(std::string(QB_TEST_FIXTURES) + "/photo/coffee_320x208.ppm"); }

// Peak signal-to-noise ratio of an RGB565 picture against the 8-bit source, on 8-bit channels.
double Psnr(const RgbImage& source, const std::vector<uint16_t>& decoded) {
    double squared = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const uint16_t p = decoded[i];
        const int rgb[3] = {(p >> 11) << 3 | (p >> 13), ((p >> 5) & 63) << 2 | ((p >> 9) & 3),
                            (p & 31) << 3 | ((p >> 2) & 7)};
        for (int c = 0; c < 3; ++c) {
            const double d = rgb[c] - source.rgb[i * 3 + c];
            squared += d * d;
        }
    }
    const double mse = squared / (3.0 * decoded.size());
    return mse > 0 ? 10 * log10(255.0 * 255.0 / mse) : 99.0;
}

// Every picture a host is shown, through the public interface, from memory.
std::vector<std::vector<uint16_t>> Play(const std::vector<uint8_t>& movie) {
    std::vector<std::vector<uint16_t>> pictures;
    MovieInterface* player = NewMovieDecoder();
    if (!player) return pictures;
    if (player->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), nullptr) == 0) {
        const TrackDescriptor* track = player->GetTrackDescriptor(0, 1);
        const uint32_t w = track->video.width, h = track->video.height;
        player->EnableTrack(0, 1);
        do {
            std::vector<uint16_t> picture(static_cast<size_t>(w) * h);
            player->GetVideoFrame(0, 0, 0, w, h, static_cast<int32_t>(2 * w), picture.data(), PixelFormat::Rgb565);
            pictures.push_back(std::move(picture));
        } while (player->NextFrame() && pictures.size() < 1000);
        player->Close();
    }
    DeleteMovieDecoder(player);
    return pictures;
}

std::vector<uint8_t> Encode(const std::vector<RgbImage>& frames, const MovieEncoderOptions& options,
                            MovieEncodeSummary& summary) {
    MovieEncoder encoder(options, frames[0].width, frames[0].height, SoundInput());
    std::string error;
    for (const RgbImage& f : frames) EXPECT_TRUE(encoder.AddFrame(f, &error)) << error;
    return encoder.Finish(summary);
}

TEST(Photograph, IFrameQualityFollowsTheRateWeight) {
    const RgbImage photo = Photograph();
    ASSERT_EQ(photo.width, 320u);
    ASSERT_EQ(photo.height, 208u);
    // Measured 33.7, 33.7, 31.1 and 25.4 dB at 3.93, 3.50, 1.88 and 0.60 bits per pixel; the floors
    // leave a margin. Even the finest coding stays near 33 dB: four pixels share one chroma pair, and
    // the saturated red saucer against brown wood is where that shows.
    struct Case {
        double weight;
        double psnrFloor;
    } cases[] = {{0, 31.5}, {10, 31.5}, {100, 28.5}, {1000, 23.5}};
    double lastBytes = 1e18;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate weight " << c.weight);
        MovieEncoderOptions options;
        options.iframeWeight = c.weight;
        MovieEncodeSummary summary;
        const std::vector<uint8_t> movie = Encode({photo}, options, summary);
        const std::vector<std::vector<uint16_t>> shown = Play(movie);
        ASSERT_EQ(shown.size(), 1u);
        const double psnr = Psnr(photo, shown[0]);
        printf("rate weight %g: %.2f bits per pixel, %.2f dB\n", c.weight,
               8.0 * summary.videoBytes / (photo.width * photo.height), psnr);
        EXPECT_GT(psnr, c.psnrFloor);
        EXPECT_LE(static_cast<double>(summary.videoBytes), lastBytes);  // coarser weights spend no more bits
        lastBytes = static_cast<double>(summary.videoBytes);
    }
}

TEST(Photograph, IFramesAimAtTheEightBitSource) {
    // Coding from the 8-bit source rather than from its nearest RGB565 colours spares the picture
    // a second rounding: at about the same size it comes closer to the source.
    const RgbImage photo = Photograph();
    ASSERT_EQ(photo.width, 320u);
    std::vector<uint16_t> rounded(static_cast<size_t>(photo.width) * photo.height);
    for (size_t i = 0; i < rounded.size(); ++i)
        rounded[i] = NearestRgb565(photo.rgb[3 * i], photo.rgb[3 * i + 1], photo.rgb[3 * i + 2]);
    for (double weight : {0.0, 30.0, 300.0}) {
        SCOPED_TRACE(testing::Message() << "rate weight " << weight);
        IFrameEncoderOptions options;
        options.rateWeight = weight;
        std::vector<uint8_t> fromRgb, fromRounded;
        std::vector<uint16_t> shownRgb(rounded.size()), shownRounded(rounded.size());
        ASSERT_TRUE(EncodeIFrameRgb888(photo.rgb.data(), 3 * photo.width, photo.width, photo.height, options, fromRgb,
                                       shownRgb.data()));
        ASSERT_TRUE(EncodeIFrame(rounded.data(), photo.width, photo.width, photo.height, options, fromRounded,
                                 shownRounded.data()));
        const double psnrRgb = Psnr(photo, shownRgb);
        double psnrRounded = Psnr(photo, shownRounded);
        printf("rate weight %g: 8-bit source %.2f dB at %zu bytes, RGB565 %.2f dB at %zu bytes\n", weight, psnrRgb,
               fromRgb.size(), psnrRounded, fromRounded.size());
        if (weight > 0) {
            // The two sizes differ by a percent or so, worth a few hundredths of a dB: the RGB565
            // picture's PSNR is taken at the 8-bit one's size, between its own at this weight and
            // at one a little to the side of that size (in the logarithm of the size).
            IFrameEncoderOptions other = options;
            other.rateWeight = weight * (fromRounded.size() > fromRgb.size() ? 1.15 : 1 / 1.15);
            std::vector<uint8_t> payload;
            std::vector<uint16_t> shown(rounded.size());
            ASSERT_TRUE(
                EncodeIFrame(rounded.data(), photo.width, photo.width, photo.height, other, payload, shown.data()));
            const double x0 = log(static_cast<double>(fromRounded.size())),
                         x1 = log(static_cast<double>(payload.size()));
            ASSERT_NE(x0, x1);
            psnrRounded +=
                (Psnr(photo, shown) - psnrRounded) * (log(static_cast<double>(fromRgb.size())) - x0) / (x1 - x0);
            printf("  RGB565 at the 8-bit source's size: %.2f dB\n", psnrRounded);
        }
        // Measured 33.75 / 33.62 dB at 32674 / 32969 bytes (weight 0); at equal size 33.30 / 33.23 at weight 30,
        // 28.23 / 28.24 at 300 (x86-64).
        EXPECT_GT(psnrRgb, psnrRounded - 0.02);
        EXPECT_LT(static_cast<double>(fromRgb.size()), 1.01 * static_cast<double>(fromRounded.size()));
        if (weight == 0) {
            EXPECT_GT(psnrRgb, psnrRounded + 0.05);
        }
    }
}

TEST(Photograph, PanIsCodedMostlyAsDisplacedCopies) {
    const RgbImage photo = Photograph();
    ASSERT_EQ(photo.width, 320u);
    // A 256x160 window moving right by 3 and down by 1 pixel per frame.
    std::vector<RgbImage> frames;
    for (uint32_t k = 0; k < 16; ++k) frames.push_back(test::Window(photo, 3 * k, k, 256, 160));
    MovieEncoderOptions options;
    options.sceneChange = false;
    MovieEncodeSummary summary;
    const std::vector<uint8_t> movie = Encode(frames, options, summary);
    EXPECT_EQ(summary.iFrames, 1u);
    EXPECT_EQ(summary.pFrames, 15u);
    uint64_t pixels = 0;
    for (uint64_t n : summary.actionPixels) pixels += n;
    const uint64_t copied = summary.actionPixels[static_cast<int>(PBlockAction::CopyDisplaced)];
    const std::vector<std::vector<uint16_t>> shown = Play(movie);
    ASSERT_EQ(shown.size(), frames.size());
    double worst = 99;
    for (size_t k = 0; k < frames.size(); ++k) worst = fmin(worst, Psnr(frames[k], shown[k]));
    printf("pan: %.3f of P-frame pixels copied displaced, worst frame %.2f dB, %.3f bits per pixel\n",
           static_cast<double>(copied) / pixels, worst, 8.0 * summary.videoBytes / (256.0 * 160 * frames.size()));
    // Measured 0.93 copied and 30.7 dB for the worst frame.
    EXPECT_GT(static_cast<double>(copied) / pixels, 0.85);
    EXPECT_GT(worst, 29.0);
}

// Saturated colours lie at the edge of what the packing holds, so a reconstruction that rings past
// them wraps (red turns black, white dark). A blue square over red, yellow, white and green
// quadrants, its edges on even pixels (so every 2x2 chroma group can hold its colours) but off the
// block grid.
RgbImage SaturatedSquare() {
    RgbImage image;
    image.width = image.height = 64;
    image.rgb.resize(64 * 64 * 3);
    static const uint8_t kQuadrant[4][3] = {{255, 0, 0}, {255, 255, 0}, {255, 255, 255}, {0, 255, 0}};
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const bool square = x >= 14 && x < 42 && y >= 10 && y < 44;
            static const uint8_t kBlue[3] = {0, 0, 255};
            memcpy(image.Pixel(x, y), square ? kBlue : kQuadrant[(y >= 30) * 2 + (x >= 26)], 3);
        }
    return image;
}

// Colour bars 12 pixels wide (white, yellow, cyan, green, magenta, red, blue, black) over a grey
// ramp and a red-to-blue ramp, like a test-signal generator's.
RgbImage ColourBars() {
    RgbImage image;
    image.width = 96;
    image.height = 64;
    image.rgb.resize(96 * 64 * 3);
    static const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 96; ++x) {
            uint8_t* p = image.Pixel(x, y);
            const uint8_t ramp = static_cast<uint8_t>(x * 255 / 95);
            if (y < 42) {
                memcpy(p, kBars[x / 12], 3);
            } else if (y < 52) {
                p[0] = p[1] = p[2] = ramp;
            } else {
                p[0] = static_cast<uint8_t>(255 - ramp);
                p[1] = 0;
                p[2] = ramp;
            }
        }
    return image;
}

TEST(SaturatedColour, IFramesDoNotWrap) {
    struct Case {
        const char* name;
        RgbImage picture;
    } cases[] = {{"saturated square", SaturatedSquare()}, {"colour bars", ColourBars()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Default settings; the first frame is an I-frame.
        MovieEncodeSummary summary;
        const std::vector<uint8_t> movie = Encode({c.picture}, MovieEncoderOptions(), summary);
        const std::vector<std::vector<uint16_t>> shown = Play(movie);
        ASSERT_EQ(shown.size(), 1u);
        const double psnr = Psnr(c.picture, shown[0]);
        // A wrapped channel is off by most of its range; ringing alone stays far below that.
        int specks = 0;
        for (size_t i = 0; i < shown[0].size(); ++i) {
            uint8_t rgb[3];
            FromRgb565(shown[0][i], rgb);
            int worst = 0;
            for (int k = 0; k < 3; ++k) worst = std::max(worst, abs(rgb[k] - c.picture.rgb[3 * i + k]));
            specks += worst >= 128;
        }
        printf("%s: %.2f dB, %d pixels wrapped, %.2f bits per pixel\n", c.name, psnr, specks,
               8.0 * summary.videoBytes / shown[0].size());
        // Measured 30.9-31.0 and 37.7 dB with no wrapped pixel (x86-64, i686, arm64); when only luma was pulled in,
        // 15.8 and 21.4 dB with 225 and 100.
        EXPECT_GT(psnr, 30.0);
        EXPECT_LE(specks, 2);
    }
}

// The I-frame payloads are fixed byte for byte: speed-ups of the encoder must leave every decision
// as it was. The hashes are FNV-1a (64 bits) of the payloads, recorded when the encoder's choices
// were last changed. The encoder's doubles round as written (no fused multiply-adds), so every
// target whose doubles are IEEE doubles (x86-64, ARM64) makes the same payloads; x87 registers,
// with their wider intermediates (32-bit x86 without SSE2), make their own.
#if defined(__i386__) && !defined(__SSE2_MATH__)
constexpr int kFloatingPoint = 1;
#else
constexpr int kFloatingPoint = 0;
#endif

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325;
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3;
    return hash;
}

TEST(IFramePayloads, StayByteForByteTheSame) {
    struct Case {
        const char* name;
        RgbImage picture;
        uint64_t hashes[2][2][4];  // [floating point][quick][weight 0, 20, 75, 300]
    } cases[] = {
        {"photograph",
         Photograph(),
         {{{0x5cbc8a9dfb3d92d9, 0xdf752463ce97338a, 0xc2a7fb96d819458a, 0x56195bb98542c762},
           {0x91c6bcc3556d1b34, 0xfafa656e6953f699, 0xb626fa98e2e68c35, 0xae5bf140af8c39c9}},
          {{0xe5906fc12d51d4f9, 0x12342f0621b18e52, 0x598d59fa2dfabbce, 0xac9c34150e67218f},
           {0xec1c8ef9515c2edb, 0xf764ae80c71f45b0, 0x1449e85f760c65a6, 0x4034e76b77c73dd5}}}},
        {"saturated square",
         SaturatedSquare(),
         {{{0xe07e00564aa88b21, 0x4dbabfa943e5e092, 0x5d72268e66072546, 0x3abc20cc45b0e921},
           {0xe07e00564aa88b21, 0x992bfa9f3dc999ec, 0xe9a4b18b25e79b5f, 0x88213bea5a156038}},
          {{0x55eb7d78578043a3, 0x14172a6c974d95c1, 0xc767d3b9e3e9ca78, 0x39f40728281e231b},
           {0x55eb7d78578043a3, 0xd05c3275b2aba3bf, 0x3f1d0b305bd82f0a, 0xdfe054b8b008aa40}}}},
        {"colour bars",
         ColourBars(),
         {{{0xf212d6f60f3dde6f, 0x009320a9b6846128, 0x96d351ea03081d89, 0x41489df80f04f6e4},
           {0x685f8abb088be0c4, 0x050d38f7d9fd0a0c, 0xdb79bf6734f99ce2, 0xfbcbd1d25bf34f41}},
          {{0x69c33cd83e15330c, 0xf801de2f864a0777, 0x1a9f78710156bfd5, 0xd9d925bf7011660b},
           {0x685f8abb088be0c4, 0x050d38f7d9fd0a0c, 0xa01d95f10f0de48f, 0xfbcbd1d25bf34f41}}}},
    };
    const double weights[4] = {0, 20, 75, 300};
    for (const Case& c : cases) {
        ASSERT_FALSE(c.picture.rgb.empty()) << c.name;
        for (int quick = 0; quick < 2; ++quick)
            for (int w = 0; w < 4; ++w) {
                SCOPED_TRACE(std::string(c.name) + (quick ? ", quick" : "") + ", weight " + std::to_string(weights[w]));
                IFrameEncoderOptions options;
                options.rateWeight = weights[w];
                options.quick = quick != 0;
                std::vector<uint8_t> payload;
                ASSERT_TRUE(EncodeIFrameRgb888(c.picture.rgb.data(), c.picture.width * 3, c.picture.width,
                                               c.picture.height, options, payload));
                EXPECT_EQ(Fnv1a(payload), c.hashes[kFloatingPoint][quick][w]);
            }
    }
}

// Whole movies are fixed byte for byte too, P-frames and rate control with them, whatever the
// number of threads: a pan over the photograph with an I-frame every 8 frames, in the default
// mode, the fast mode, and steered to a bit rate over an input of known length.
TEST(MoviePayloads, StayByteForByteTheSame) {
    const RgbImage photo = Photograph();
    ASSERT_FALSE(photo.rgb.empty());
    std::vector<RgbImage> frames;
    for (uint32_t k = 0; k < 12; ++k) frames.push_back(test::Window(photo, 8 * k, 3 * k, 176, 112));
    MovieEncoderOptions fast;
    SetFastMode(fast);
    MovieEncoderOptions steered;
    steered.bitRate = 400000;
    steered.expectedFrames = static_cast<uint32_t>(frames.size());
    const struct {
        const char* name;
        MovieEncoderOptions options;
        uint64_t hashes[2];  // [floating point]
    } cases[] = {
        {"default", MovieEncoderOptions(), {0x9986ded2f7ff6e5b, 0x6f23225a3558420a}},
        {"fast", fast, {0xa143f09245a86d6f, 0xe257834c906e96c7}},
        {"steered", steered, {0xba85129392188cd4, 0x7db5199f90a75a90}},
    };
    for (const auto& c : cases) {
        for (uint32_t threads : {1u, 3u}) {
            MovieEncoderOptions options = c.options;
            options.keyint = 8;
            options.rate = {24, 1};
            options.threads = threads;
            MovieEncodeSummary summary;
            const std::vector<uint8_t> movie = Encode(frames, options, summary);
            ASSERT_EQ(summary.iFrames, 2u) << c.name;
            printf("%s, %u threads: %zu bytes, %.2f dB, hash 0x%016llx\n", c.name, threads, movie.size(),
                   summary.meanPsnr, static_cast<unsigned long long>(Fnv1a(movie)));
            EXPECT_EQ(Fnv1a(movie), c.hashes[kFloatingPoint]) << c.name << ", " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace qb
