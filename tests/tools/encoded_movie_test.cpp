// info and export on a movie made by the encoder: the counts agree with what the encoder says it
// wrote, and the exported pictures and sound are what the library hands a host.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>

#include "movie_encoder.h"
#include "tool_support.h"

namespace qb::test {
namespace {

// Encodes a synthetic movie of 24 pictures with stereo sound in memory, writes it to a scratch
// directory and runs the command-line tool on that file. The counts `info --json` prints are held
// against the summary that Finish fills in, so the encoder's own bookkeeping is the reference.
// Pictures and sound from `export` are held against CaptureAsHost, which takes the same bytes. The
// size, frame count and sample rate here feed both the input and the expected numbers.
constexpr uint32_t kWidth = 64, kHeight = 48, kFrames = 24, kSampleRate = 8000;

// A gradient that scrolls and a square that moves across it.
RgbImage DrawnPicture(uint32_t frame) {
    RgbImage p;
    p.width = kWidth;
    p.height = kHeight;
    p.rgb.resize(size_t{kWidth} * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* px = p.Pixel(x, y);
            // The square starts at x 4 in frame 0 and moves 2 pixels a frame; at frame 23 it spans
            // 50 to 65, so the right edge of the picture cuts it off at 63.
            const bool square = x >= 4 + 2 * frame && x < 20 + 2 * frame && y >= 16 && y < 32;
            // The cast wraps the red ramp at 256: x + 3 * frame = 64 gives 0 again, so the
            // gradient repeats as it scrolls.
            px[0] = square ? 240 : static_cast<uint8_t>((x + 3 * frame) * 4);
            px[1] = square ? 200 : static_cast<uint8_t>(y * 5);
            px[2] = square ? 40 : static_cast<uint8_t>(128 + ((x + y + frame) & 63));
        }
    }
    return p;
}

TEST(EncodedMovie, InfoAndExportAgreeWithTheEncoderAndTheLibrary) {
    MovieEncoderOptions options;
    options.rate = FrameRate{10, 1};
    options.keyint = 12;
    options.spread = 700;  // small frame lists: larger P-frames travel as cfrm pieces
    options.name = "encoded";
    SoundInput input;
    input.sampleRate = kSampleRate;
    input.channels = 2;
    MovieEncoder encoder(options, kWidth, kHeight, input);
    std::vector<int16_t> samples;
    // 8000 * 24 / 10 = 19200 sample pairs, 800 for each frame at 10 frames/s, so the sound lasts
    // exactly as long as the pictures.
    for (uint32_t i = 0; i < kSampleRate * kFrames / 10; ++i) {
        samples.push_back(static_cast<int16_t>(8000 * sin(i * 0.05)));
        samples.push_back(static_cast<int16_t>(6000 * sin(i * 0.031)));
    }
    // The vector interleaves left and right, and the count passed is of pairs, hence the division
    // by 2.
    encoder.AddSound(samples.data(), samples.size() / 2);
    for (uint32_t f = 0; f < kFrames; ++f) {
        std::string error;
        ASSERT_TRUE(encoder.AddFrame(DrawnPicture(f), &error)) << error;
    }
    MovieEncodeSummary summary;
    const std::vector<uint8_t> movie = encoder.Finish(summary);
    ASSERT_GT(summary.pieces, 0u) << "the fixture should exercise cfrm pieces";
    ASSERT_GT(summary.pFrames, 0u);
    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("e.qobz"), movie));

    const ToolResult info = RunTool({"info", dir.File("e.qobz"), "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    Json j;
    ASSERT_TRUE(ParseJson(info.out, j));
    EXPECT_EQ(j["name"].text, "encoded");
    EXPECT_EQ(j["frames"].number, summary.frames);
    EXPECT_EQ(j["fileBytes"].number, movie.size());
    const Json& video = j["tracks"][0];
    EXPECT_EQ(video["width"].number, kWidth);
    EXPECT_EQ(video["chunks"]["ifrm"]["count"].number, summary.iFrames);
    // A P-frame that travels in cfrm pieces has no pfrm chunk of its own, so the whole ones and
    // the gathered ones add up to the encoder's total.
    EXPECT_EQ(video["chunks"]["pfrm"]["count"].number + video["gatheredFrames"].number, summary.pFrames);
    EXPECT_EQ(video["gatheredFrames"].number, summary.spreadFrames);
    EXPECT_EQ(video["chunks"]["cfrm"]["count"].number, summary.pieces);
    const Json& sound = j["tracks"][1];
    EXPECT_EQ(sound["coding"].text, "adpcm");
    EXPECT_EQ(sound["channels"].number, 2);
    EXPECT_EQ(sound["chunks"]["snd_"]["count"].number, kFrames);
    EXPECT_TRUE(j["warnings"].items.empty()) << info.out;
    // Every I-frame the encoder placed is a key frame: the interval's, at 0 and 12.
    ASSERT_EQ(summary.iFrames, 2u);
    EXPECT_EQ(j["keyFrameCount"].number, 2);
    ASSERT_EQ(j["keyFrames"].items.size(), 2u);
    EXPECT_EQ(j["keyFrames"][1].number, 12);
    EXPECT_NE(RunTool({"info", dir.File("e.qobz")}).out.find("\n  key frames: 2 (0, 12)\n"), std::string::npos);

    const HostCapture host = CaptureAsHost(movie);
    ASSERT_EQ(host.frames, kFrames);
    ScratchDir out;
    const ToolResult exported =
        RunTool({"export", dir.File("e.qobz"), "--png", out.File("png"), "--wav", out.File("s.wav"), "--from-file"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    for (uint32_t f = 0; f < kFrames; ++f) {
        char name[40];
        snprintf(name, sizeof name, "png/track0-%06u.png", f);
        Picture png;
        ASSERT_TRUE(ReadPng(out.File(name), png)) << name;
        ASSERT_EQ(png.rgb, ExpandedRgb(host.pictures[0][f])) << name;
    }

    // A range after the key frame at 12 is reached by seeking, from memory and from the file: the
    // same pictures as playing from the start.
    for (const char* from : {"--memory", "--from-file"}) {
        SCOPED_TRACE(from);
        ScratchDir part;
        std::vector<std::string> args = {"export", dir.File("e.qobz"), "--png", part.Path(), "--frames", "14:20"};
        // "--memory" is just a label for the trace and is never passed on: reading into memory is
        // what happens without --from-file.
        if (std::string(from) == "--from-file") args.push_back(from);
        const ToolResult r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The end of a range is exclusive: 14:20 gives frames 14 to 19, six files and nothing else
        // in the directory.
        ASSERT_EQ(part.List().size(), 6u);
        for (uint32_t f = 14; f < 20; ++f) {
            char name[40];
            snprintf(name, sizeof name, "track0-%06u.png", f);
            Picture png;
            ASSERT_TRUE(ReadPng(part.File(name), png)) << name;
            EXPECT_EQ(png.rgb, ExpandedRgb(host.pictures[0][f])) << name;
        }
    }

    Sound wav;
    ASSERT_TRUE(ReadWav(out.File("s.wav"), wav));
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, static_cast<int>(kSampleRate));
    EXPECT_EQ(wav.format, SF_FORMAT_PCM_16);
    // ADPCM is lossy, so the bytes are compared with what the library decodes and not with the
    // sine waves; against the input, just the length can be checked: 38400 samples of 2 bytes,
    // 76800 bytes.
    EXPECT_EQ(wav.bytes, host.sound[0]);
    EXPECT_EQ(wav.bytes.size(), samples.size() * 2);
}

}  // namespace
}  // namespace qb::test
