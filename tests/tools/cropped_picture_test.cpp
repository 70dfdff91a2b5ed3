// Pictures that are not a multiple of 16 pixels: info shows the visible size the track's info keeps
// beside the coded size, export writes pictures of the visible size (the top-left of what the
// library decodes) unless --coded-size asks for the whole picture, and a visible size that is
// malformed, zero or larger than the picture is passed over with a warning.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "movie_encoder.h"
#include "tool_support.h"

namespace qb::test {
namespace {

std::string PngName(uint32_t frame) {
    char name[40];
    snprintf(name, sizeof name, "/track0-%06u.png", frame);
    return name;
}

// Every exported picture is `width` x `height` and holds the top-left of the host's picture.
void ExpectPictures(const std::string& dir, const HostCapture& host, uint32_t codedWidth, uint32_t width,
                    uint32_t height) {
    for (uint32_t f = 0; f < host.frames; ++f) {
        SCOPED_TRACE(dir + PngName(f));
        Picture png;
        ASSERT_TRUE(ReadPng(dir + PngName(f), png));
        ASSERT_EQ(png.width, width);
        ASSERT_EQ(png.height, height);
        ASSERT_EQ(png.rgb, ExpandedRgb(CropXrgb(host.pictures[0][f], codedWidth, width, height)));
    }
}

TEST(CroppedPicture, AnEncodedMovieOfAnOddSizeIsShownAndExportedAtItsVisibleSize) {
    constexpr uint32_t kWidth = 70, kHeight = 38, kCodedWidth = 80, kCodedHeight = 48, kFrames = 4;
    MovieEncoderOptions options;
    options.rate = FrameRate{10, 1};
    MovieEncoder encoder(options, kWidth, kHeight, SoundInput());
    for (uint32_t f = 0; f < kFrames; ++f) {
        // A gradient that moves, with a bright last column and row, which the padding repeats.
        RgbImage p;
        p.width = kWidth;
        p.height = kHeight;
        p.rgb.resize(size_t{kWidth} * kHeight * 3);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const bool edge = x == kWidth - 1 || y == kHeight - 1;
                uint8_t* px = p.Pixel(x, y);
                px[0] = edge ? 250 : static_cast<uint8_t>((x + 5 * f) * 3);
                px[1] = edge ? 250 : static_cast<uint8_t>(y * 6);
                px[2] = edge ? 20 : static_cast<uint8_t>(100 + x + y);
            }
        }
        std::string error;
        ASSERT_TRUE(encoder.AddFrame(p, &error)) << error;
    }
    MovieEncodeSummary summary;
    const std::vector<uint8_t> movie = encoder.Finish(summary);
    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("odd.qobz"), movie));

    const ToolResult info = RunTool({"info", dir.File("odd.qobz"), "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    Json j;
    ASSERT_TRUE(ParseJson(info.out, j));
    const Json& video = j["tracks"][0];
    EXPECT_EQ(video["width"].number, kCodedWidth);
    EXPECT_EQ(video["height"].number, kCodedHeight);
    EXPECT_EQ(video["visibleWidth"].number, kWidth);
    EXPECT_EQ(video["visibleHeight"].number, kHeight);
    EXPECT_TRUE(j["warnings"].items.empty()) << info.out;
    const ToolResult text = RunTool({"info", dir.File("odd.qobz")});
    EXPECT_NE(text.out.find("track 0: video, number 1, 80x48 (visible 70x38), "), std::string::npos) << text.out;

    const HostCapture host = CaptureAsHost(movie);
    ASSERT_EQ(host.frames, kFrames);
    ScratchDir out;
    const ToolResult visible =
        RunTool({"export", dir.File("odd.qobz"), "--png", out.File("visible"), "--y4m", out.File("v.y4m")});
    ASSERT_EQ(visible.exitCode, 0) << visible.err;
    EXPECT_EQ(visible.err.find("warning"), std::string::npos) << visible.err;
    ExpectPictures(out.File("visible"), host, kCodedWidth, kWidth, kHeight);
    // The padding is part of the coded picture only.
    const ToolResult coded = RunTool({"export", dir.File("odd.qobz"), "--png", out.File("coded"), "--coded-size"});
    ASSERT_EQ(coded.exitCode, 0) << coded.err;
    ExpectPictures(out.File("coded"), host, kCodedWidth, kCodedWidth, kCodedHeight);

    // The stream's header and every frame are of the visible size (4:4:4: three full planes).
    std::ifstream in(out.File("v.y4m"), std::ios::binary);
    const std::string y4m((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header = "YUV4MPEG2 W70 H38 F10:1 Ip A1:1 C444\n";
    EXPECT_EQ(y4m.compare(0, header.size(), header), 0) << y4m.substr(0, 60);
    EXPECT_EQ(y4m.size(), header.size() + kFrames * (6 + size_t{kWidth} * kHeight * 3));
}

TEST(CroppedPicture, AVisibleSizeThatDoesNotFitThePictureShowsTheWholePicture) {
    constexpr uint32_t kCodedWidth = 80, kCodedHeight = 48, kFrames = 2;
    const struct Case {
        const char* trackInfo;
        uint32_t width, height;
        bool warned;
    } cases[] = {
        {"made by hand\nvisible=70x38", 70, 38, false},  // any line of the text
        {"visible=81x48", kCodedWidth, kCodedHeight, true}, {"visible=70x", kCodedWidth, kCodedHeight, true},
        {"visible=0x38", kCodedWidth, kCodedHeight, true},  {"made by hand", kCodedWidth, kCodedHeight, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trackInfo);
        ScratchDir dir;
        const std::vector<uint8_t> movie = FixtureMovie(kCodedWidth, kCodedHeight, kFrames, false, c.trackInfo);
        ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), movie));
        const ToolResult info = RunTool({"info", dir.File("m.qobz"), "--json"});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        Json j;
        ASSERT_TRUE(ParseJson(info.out, j));
        EXPECT_EQ(j["tracks"][0]["visibleWidth"].number, c.width);
        EXPECT_EQ(j["tracks"][0]["visibleHeight"].number, c.height);
        const std::string warning =
            "track 0: the visible size in its info is malformed, zero or larger than the 80x48 coded picture; the "
            "whole picture is used";
        ASSERT_EQ(j["warnings"].items.size(), c.warned ? 1u : 0u) << info.out;
        if (c.warned) {
            EXPECT_EQ(j["warnings"][0].text, warning);
        }

        const ToolResult exported = RunTool({"export", dir.File("m.qobz"), "--png", dir.File("png")});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_EQ(exported.err.find(warning) != std::string::npos, c.warned) << exported.err;
        ExpectPictures(dir.File("png"), CaptureAsHost(movie), kCodedWidth, c.width, c.height);
    }
}

}  // namespace
}  // namespace qb::test
