// qobz info: counts and sizes against the movie the writer made, the escape of names that are not
// text, damage and unknown chunks as warnings, and the ring sizes for streaming from disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "chunk_writer.h"
#include "iframe_encoder.h"
#include "movie_checker.h"
#include "movie_writer.h"
#include "pframe_encoder.h"
#include "qobz/qobz.h"
#include "tool_support.h"
#include "video/pframe_decoder.h"

namespace qb::test {
namespace {

Json InfoJson(const std::string& path, int expectedExit = 0) {
    const ToolResult r = RunTool({"info", path, "--json"});
    EXPECT_EQ(r.exitCode, expectedExit) << r.err;
    Json j;
    EXPECT_TRUE(ParseJson(r.out, j)) << r.out;
    return j;
}

std::string InfoText(const std::string& path) { return RunTool({"info", path, "--json"}).out; }

TEST(InfoCommand, CountsAndSizesMatchTheWrittenMovie) {
    ScratchDir dir;
    const uint32_t frames = 6;
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), FixtureMovie(32, 16, frames, /*pieces=*/true)));
    const Json j = InfoJson(dir.File("m.qobz"));

    EXPECT_EQ(j["name"].text, "fixture");
    EXPECT_EQ(j["info"].text, "made by the tool tests");
    EXPECT_EQ(j["headerWord"].number, 0x1234);
    EXPECT_EQ(j["frameRate"].number, 10);
    // Numbers as people write them: no exponent for 10, no float noise.
    EXPECT_NE(InfoText(dir.File("m.qobz")).find("\"frameRate\": 10,"), std::string::npos);
    EXPECT_EQ(j["frames"].number, frames);
    EXPECT_DOUBLE_EQ(j["durationSeconds"].number, 0.6);
    // No I-frame: decoding can start only at frame 0.
    EXPECT_EQ(j["keyFrameCount"].number, 1);
    ASSERT_EQ(j["keyFrames"].items.size(), 1u);
    EXPECT_EQ(j["keyFrames"][0].number, 0);
    ASSERT_EQ(j["tracks"].items.size(), 2u);

    // Frames 2 and 5 travel as two cfrm pieces each (the first one in the frame before), the
    // others as pfrm chunks; every chunk carries the track number before the payload.
    const uint64_t payload = FillPFrame(32, 16, FixtureColour, 0).size();
    const Json& v = j["tracks"][0];
    EXPECT_EQ(v["kind"].text, "video");
    EXPECT_EQ(v["trackNumber"].number, 1);
    EXPECT_EQ(v["name"].text, "picture");
    EXPECT_EQ(v["width"].number, 32);
    EXPECT_EQ(v["height"].number, 16);
    EXPECT_EQ(v["chunks"]["pfrm"]["count"].number, 4);
    EXPECT_EQ(v["chunks"]["pfrm"]["bytes"].number, 4 * (4 + payload));
    EXPECT_EQ(v["chunks"]["cfrm"]["count"].number, 4);
    EXPECT_EQ(v["chunks"]["cfrm"]["bytes"].number, 2 * (2 * 12 + payload));
    EXPECT_EQ(v["chunks"]["ifrm"]["count"].number, 0);
    EXPECT_EQ(v["gatheredFrames"].number, 2);
    ASSERT_EQ(v["header"].items.size(), 17u);
    EXPECT_EQ(v["header"][7].number, 32);

    const Json& s = j["tracks"][1];
    EXPECT_EQ(s["kind"].text, "sound");
    EXPECT_EQ(s["trackNumber"].number, 2);
    EXPECT_EQ(s["coding"].text, "pcm");
    EXPECT_EQ(s["channels"].number, 1);
    EXPECT_EQ(s["sampleRate"].number, 1000);
    EXPECT_EQ(s["bitsPerSample"].number, 16);
    EXPECT_EQ(s["chunks"]["snd_"]["count"].number, frames);
    EXPECT_EQ(s["chunks"]["snd_"]["bytes"].number, frames * (8 + 200));
    EXPECT_EQ(s["decodedSoundBytes"].number, frames * 200);

    EXPECT_EQ(j["ring"]["smallestSectors"].number, 128);
    EXPECT_EQ(j["ring"]["defaultPlays"].kind, Json::Kind::Bool);
    EXPECT_TRUE(j["ring"]["defaultPlays"].boolean);
    EXPECT_FALSE(j["damaged"].boolean);
    EXPECT_TRUE(j["warnings"].items.empty());
}

TEST(InfoCommand, KeyFramesAreTheIFramesThatPassTheCheck) {
    // Frames 2 and 4 are I-frames; the P-frame after frame 2 keeps blocks of frame 1, the picture
    // two back, so decoding cannot start at 2 and only 0 and 4 are key frames.
    constexpr uint32_t kW = 32, kH = 16;
    auto picture = [](uint32_t frame) {
        std::vector<uint16_t> p(kW * kH);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) p[y * kW + x] = FixtureColour(frame, x / 8, y / 8);
        return p;
    };
    const std::vector<uint16_t> one = picture(1), other = picture(9);
    std::vector<uint8_t> intra, keeps;
    std::vector<uint16_t> shown(kW * kH);
    ASSERT_TRUE(EncodeIFrame(other.data(), kW, kW, kH, IFrameEncoderOptions(), intra, shown.data()));
    PFrameDecoder decoder{};
    BindPFrameDecoder(kW, kH, decoder);
    PFrameStats stats;
    ASSERT_TRUE(
        EncodePFrame(one.data(), shown.data(), one.data(), decoder, PFrameEncoderOptions(), keeps, nullptr, &stats));
    ASSERT_GT(stats.pixels[static_cast<int>(PBlockAction::Keep)], 0u);
    MovieWriter w(10.0f);
    w.AddVideoTrack(VideoTrackSpec{1, kW, kH, "", ""});
    for (uint32_t f = 0; f < 6; ++f) {
        w.BeginFrame();
        if (f == 2 || f == 4) {
            w.IFrame(1, intra);
        } else if (f == 3) {
            w.PFrame(1, keeps);
        } else {
            w.PFrame(1, FillPFrame(kW, kH, FixtureColour, f));
        }
        w.EndFrame();
    }
    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("k.qobz"), w.Finish()));
    const Json j = InfoJson(dir.File("k.qobz"));
    ASSERT_EQ(j["keyFrames"].items.size(), 2u) << RunTool({"info", dir.File("k.qobz"), "--json"}).out;
    EXPECT_EQ(j["keyFrames"][0].number, 0);
    EXPECT_EQ(j["keyFrames"][1].number, 4);
    EXPECT_EQ(j["keyFrameCount"].number, 2);
    EXPECT_NE(RunTool({"info", dir.File("k.qobz")}).out.find("\n  key frames: 2 (0, 4)\n"), std::string::npos);
}

TEST(InfoCommand, NamesThatAreNotTextSurviveTheJsonEscape) {
    ScratchDir dir;
    const std::string name = "caf\xc3\xa9 \xff\xfe\x80 \"q\"\x01";
    MovieWriter w(25.0f, 0, name, "\xed\xa0\x80 surrogate, \xc0\xaf overlong");
    w.BeginFrame();
    w.EndFrame();
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), w.Finish()));
    const ToolResult r = RunTool({"info", dir.File("m.qobz"), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The output itself is valid UTF-8 with the stray bytes escaped, and reads back to the bytes.
    EXPECT_NE(r.out.find("caf\xc3\xa9 \\udcff\\udcfe\\udc80 \\\"q\\\"\\u0001"), std::string::npos) << r.out;
    Json j;
    ASSERT_TRUE(ParseJson(r.out, j));
    EXPECT_EQ(j["name"].text, name);
    EXPECT_EQ(j["info"].text, "\xed\xa0\x80 surrogate, \xc0\xaf overlong");
}

TEST(InfoCommand, ReportsUnknownChunksAndCutOffFiles) {
    ScratchDir dir;
    MovieWriter w(10.0f);
    w.AddVideoTrack(VideoTrackSpec{1, 16, 16, "", ""});
    for (uint32_t f = 0; f < 4; ++f) {
        w.BeginFrame();
        w.PFrame(1, FillPFrame(16, 16, FixtureColour, f));
        w.Writer().Chunk("junk", "abc", 3);
        w.PFrame(9, {1, 2, 3, 4});  // names no track
        w.EndFrame();
    }
    const std::vector<uint8_t> movie = w.Finish();
    ASSERT_TRUE(WriteBytes(dir.File("whole.qobz"), movie));
    const Json whole = InfoJson(dir.File("whole.qobz"));
    EXPECT_EQ(whole["frames"].number, 4);
    EXPECT_EQ(whole["tracks"][0]["chunks"]["pfrm"]["count"].number, 4);
    EXPECT_EQ(whole["unassignedChunks"]["count"].number, 4);
    std::string warnings;
    for (const Json& x : whole["warnings"].items) warnings += x.text + "\n";
    EXPECT_NE(warnings.find("4 unknown chunks 'junk' in FRAM"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("name no track"), std::string::npos) << warnings;
    EXPECT_FALSE(whole["damaged"].boolean);

    // Cut in the middle of the last frame: three whole frames remain, and the exit says damage.
    std::vector<uint8_t> cut(movie.begin(), movie.end() - 20);
    ASSERT_TRUE(WriteBytes(dir.File("cut.qobz"), cut));
    const Json damaged = InfoJson(dir.File("cut.qobz"), 3);
    EXPECT_EQ(damaged["frames"].number, 3);
    EXPECT_TRUE(damaged["damaged"].boolean);
    ASSERT_FALSE(damaged["warnings"].items.empty());
    EXPECT_NE(damaged["warnings"][0].text.find("cut off"), std::string::npos);
}

// Frames of about `frameBytes` each (an unknown chunk fills them out).
std::vector<uint8_t> BigFrames(uint32_t frameBytes, uint32_t frames) {
    MovieWriter w(10.0f);
    w.AddVideoTrack(VideoTrackSpec{1, 16, 16, "", ""});
    const std::vector<uint8_t> filler(frameBytes, 0x55);
    for (uint32_t f = 0; f < frames; ++f) {
        w.BeginFrame();
        w.PFrame(1, FillPFrame(16, 16, FixtureColour, f));
        w.Writer().Chunk("pad ", filler);
        w.EndFrame();
    }
    return w.Finish();
}

// The ring must reach one sector past each frame list (whole sectors); the figure is the same for
// both reading modes. That the figure is exact is shown by playing, in the streaming tests.
TEST(InfoCommand, RingSizesFollowTheFrameSizes) {
    struct Case {
        uint32_t frameBytes;
        bool defaultPlays;
        bool fits;  // some ring of at most 4096 sectors streams it
    };
    const Case cases[] = {
        {100000, true, true},     // under the smallest ring: 128
        {300000, true, true},     // about 148 sectors
        {2500000, false, true},   // about 1222 sectors: more than the default 1024
        {9000000, false, false},  // more than the largest ring
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameBytes);
        ScratchDir dir;
        const std::vector<uint8_t> movie = BigFrames(c.frameBytes, 5);
        ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), movie));
        const Json j = InfoJson(dir.File("m.qobz"));
        const Json& ring = j["ring"];
        // The figure the streaming tests prove exact by playing, from the checker's walk.
        EXPECT_EQ(c.fits ? ring["smallestSectors"].number : 0,
                  CheckMovie(movie.data(), movie.size(), MovieCheckOptions{}).smallestRingSectors);
        const double needed = 1 + std::ceil(j["largestFrameBytes"].number / 2048);
        EXPECT_EQ(ring["neededSectors"].number, needed);
        if (!c.fits) {
            EXPECT_EQ(ring["smallestSectors"].kind, Json::Kind::Null);
        } else {
            EXPECT_EQ(ring["smallestSectors"].number, std::max(128.0, needed));
        }
        EXPECT_EQ(ring["setBy"].text, needed > 128 ? "frameList" : "smallestRing");
        if (needed > 128) {
            EXPECT_EQ(ring["setByFrameList"].number, 0);
        }
        EXPECT_EQ(ring["defaultPlays"].boolean, c.defaultPlays);
    }
}

// A vtrk chunk shorter than its 68 bytes, followed by a name chunk: info shows the header the
// library reads (the chunk's bytes, zeros for the rest), never the bytes that follow the chunk.
TEST(InfoCommand, ShortTrackHeaderReadsAsTheLibraryReadsIt) {
    for (const uint32_t vtrkBytes : {28u, 30u, 32u, 36u, 68u}) {
        SCOPED_TRACE(vtrkBytes);
        ByteBuilder header;
        header.U32(1).Bytes(std::vector<uint8_t>(24, 0)).U32(0x12340040).U32(0x56780030);
        header.Bytes(std::vector<uint8_t>(32, 0));
        header.Data().resize(vtrkBytes);
        ChunkWriter w;
        w.BeginList("RIFF", "QOBZ");
        w.BeginList("LIST", "HEAD");
        w.BeginList("LIST", "HNFO");
        w.Chunk("std_", ByteBuilder().U32(0).F32(10.0f).Data());
        w.EndList();
        w.BeginList("LIST", "TRK_");
        w.BeginList("LIST", "VTRK");
        w.Chunk("vtrk", header.Data());
        w.Chunk("name", ByteBuilder().Text("\xff\xff\xff\xff\xff\xff\xff\xff").Data());
        w.EndList();
        w.EndList();
        w.EndList();
        w.BeginList("LIST", "MOVI");
        w.EndList();
        const std::vector<uint8_t> movie = w.Finish();

        MovieInterface* library = Qb_New();
        ASSERT_NE(library, nullptr);
        ASSERT_EQ(library->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), nullptr), 0);
        const TrackDescriptor* d = library->GetTrackDescriptor(0, 1);
        ASSERT_NE(d, nullptr);
        const uint32_t width = d->video.width, height = d->video.height;
        Qb_Delete(library);
        EXPECT_EQ(width, vtrkBytes >= 32 ? 0x12340040u : vtrkBytes == 30 ? 0x40u : 0u);

        ScratchDir dir;
        ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), movie));
        const Json j = InfoJson(dir.File("m.qobz"));
        EXPECT_EQ(j["tracks"][0]["width"].number, width);
        EXPECT_EQ(j["tracks"][0]["height"].number, height);
    }
}

TEST(InfoCommand, FrameRatesAreWrittenAsPeopleWriteThem) {
    ScratchDir dir;
    for (const float rate : {29.97f, 30.0f, 12.5f}) {
        MovieWriter w(rate);
        w.AddVideoTrack(VideoTrackSpec{1, 16, 16, "", ""});
        for (int f = 0; f < 3; ++f) {
            w.BeginFrame();
            w.PFrame(1, FillPFrame(16, 16, FixtureColour, f));
            w.EndFrame();
        }
        ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), w.Finish()));
        const std::string out = InfoText(dir.File("m.qobz"));
        char expected[64];
        snprintf(expected, sizeof expected, "\"frameRate\": %g,", static_cast<double>(rate));
        EXPECT_NE(out.find(expected), std::string::npos) << out;
    }
}

// Lists and plain chunks are told apart as the library does: a plain chunk tagged FRAM between the
// frame lists is no frame, and a list of type pfrm inside one is no picture.
TEST(InfoCommand, ChunksAndListsOfTheSameTagAreToldApart) {
    MovieWriter w(10.0f);
    w.AddVideoTrack(VideoTrackSpec{1, 16, 16, "", ""});
    for (uint32_t f = 0; f < 3; ++f) {
        w.BeginFrame();
        w.PFrame(1, FillPFrame(16, 16, FixtureColour, f));
        w.Writer().BeginList("LIST", "pfrm");
        w.Writer().Chunk("pfrm", FillPFrame(16, 16, FixtureColour, f + 7));
        w.Writer().EndList();
        w.EndFrame();
        w.Writer().Chunk("FRAM", FillPFrame(16, 16, FixtureColour, f + 9));
    }
    const std::vector<uint8_t> movie = w.Finish();
    const HostCapture host = CaptureAsHost(movie);
    ASSERT_EQ(host.frames, 3u);
    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), movie));
    const Json j = InfoJson(dir.File("m.qobz"));
    EXPECT_EQ(j["frames"].number, host.frames);
    EXPECT_EQ(j["tracks"][0]["chunks"]["pfrm"]["count"].number, 3);
}

TEST(InfoCommand, ErrorsAreOneLineWithNonZeroExit) {
    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("text.qobz"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {{"info", dir.File("missing.qobz")}, 1, "No such file"},
        {{"info", dir.File("text.qobz")}, 1, "not a movie"},
        {{"info", dir.Path()}, 1, "not a regular file"},
        {{"info"}, 2, "which movie"},
        {{"info", "--bogus", dir.File("text.qobz")}, 2, "unknown option"},
    };
    for (const Case& c : cases) {
        const ToolResult r = RunTool(c.args);
        SCOPED_TRACE(c.says);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
}  // namespace qb::test
