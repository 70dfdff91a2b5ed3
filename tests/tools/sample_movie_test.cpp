// The bundled sample: a 640x480 photograph panned and zoomed for 12 seconds with speech, undamaged,
// with I-frames, P-frames, P-frames gathered from cfrm pieces and sound in every frame, small
// enough to ship, and exported exactly as the library plays it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tool_support.h"

namespace qb::test {
namespace {

TEST(SampleMovie, ExercisesEveryKindOfChunkAndExportsAsItPlays) {
    const ToolResult info = RunTool({"info", QB_SAMPLE_MOVIE, "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    Json j;
    ASSERT_TRUE(ParseJson(info.out, j));
    EXPECT_LT(j["fileBytes"].number, 4 << 20);
    EXPECT_EQ(j["frameRate"].number, 24);
    EXPECT_EQ(j["durationSeconds"].number, 12);
    EXPECT_TRUE(j["warnings"].items.empty()) << info.out;
    EXPECT_TRUE(j["ring"]["defaultPlays"].boolean);
    const double frames = j["frames"].number;
    const Json& video = j["tracks"][0];
    EXPECT_EQ(video["kind"].text, "video");
    EXPECT_EQ(video["width"].number, 640);
    EXPECT_EQ(video["height"].number, 480);
    EXPECT_GE(video["chunks"]["ifrm"]["count"].number, 1);
    EXPECT_GE(video["chunks"]["pfrm"]["count"].number, frames / 2);
    EXPECT_GE(video["gatheredFrames"].number, 1);
    const Json& sound = j["tracks"][1];
    EXPECT_EQ(sound["kind"].text, "sound");
    EXPECT_EQ(sound["chunks"]["snd_"]["count"].number, frames);

    std::ifstream in(QB_SAMPLE_MOVIE, std::ios::binary);
    const std::vector<uint8_t> movie{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const HostCapture host = CaptureAsHost(movie);
    ASSERT_EQ(host.frames, frames);
    ScratchDir out;
    const ToolResult exported =
        RunTool({"export", QB_SAMPLE_MOVIE, "--png", out.Path(), "--frames", "79:80", "--wav", out.File("s.wav")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    Picture png;
    ASSERT_TRUE(ReadPng(out.File("track0-000079.png"), png));
    EXPECT_EQ(png.rgb, ExpandedRgb(host.pictures[0][79]));
    Sound wav;
    ASSERT_TRUE(ReadWav(out.File("s.wav"), wav));
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 22050);
    // The speech: the frame's sound is not silence (samples reach beyond a tenth of full scale).
    int peak = 0;
    for (size_t i = 0; i + 1 < wav.bytes.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<int16_t>(wav.bytes[i] | wav.bytes[i + 1] << 8)));
    EXPECT_GT(peak, 3276);
}

}  // namespace
}  // namespace qb::test
