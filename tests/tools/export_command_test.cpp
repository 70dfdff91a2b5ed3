// qobz export: the PNG pictures and WAV sound it writes are what the library hands a host, for a
// whole movie, a frame range, one track and a streamed file; errors leave nothing half-written; a
// cut-off movie is exported as far as its whole frames go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "movie_writer.h"
#include "tool_support.h"

namespace qb::test {
namespace {

// Runs `qobz export` on small generated movies and reads back the PNG, WAV and YUV4MPEG2 files it
// leaves. Most tests share a fixture that writes one movie to a scratch directory and also plays
// it through the library with CaptureAsHost, so that capture is the reference for pixels and
// samples. Others build a special movie with MovieWriter, for a colour, a size or a chunk that the
// shared one lacks. Exit codes are checked too: 0 for success, 1 for files that cannot be used or
// written, 2 for unsuitable arguments and 3 for a damaged movie that was still exported.
constexpr uint32_t kWidth = 32, kHeight = 16;

// The frame number is padded to six digits, as in track0-000003.png, so names sorted as text are
// also in frame order, which the directory listings below rely on.
std::string PngName(int track, uint32_t frame) {
    char name[40];
    snprintf(name, sizeof name, "track%d-%06u.png", track, frame);
    return name;
}

// The PNG holds the Xrgb32 pixels the host received, red, green and blue in that order, expanded to
// 8 bits by bit replication.
void ExpectPictureEquals(const Picture& png, const std::vector<uint8_t>& xrgb) {
    // ASSERT in a helper returns from the helper alone: the test is marked as failed but its
    // caller goes on. The size checks come first because the loop below indexes both buffers by
    // the expected length.
    ASSERT_EQ(png.width, kWidth);
    ASSERT_EQ(png.height, kHeight);
    const std::vector<uint8_t> expected = ExpandedRgb(xrgb);
    ASSERT_EQ(png.rgb.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i += 3) {
        // Comparing one pixel at a time names the first wrong pixel in the message, where
        // comparing the whole vectors would print them.
        ASSERT_EQ(0, memcmp(&png.rgb[i], &expected[i], 3)) << "pixel " << i / 3;
    }
}

// Each test gets a fresh movie file m.qobz in its own scratch directory, together with its bytes
// and what a host receives from them. A failed ASSERT in SetUp keeps the test body from running,
// so tests may index host_.pictures and host_.sound up to kFrames without checking again. Track 0
// is the video and track 1 the sound, though the sound is host_.sound[0].
class ExportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        movie_ = FixtureMovie(kWidth, kHeight, kFrames, /*pieces=*/true);
        ASSERT_TRUE(WriteBytes(dir_.File("m.qobz"), movie_));
        host_ = CaptureAsHost(movie_);
        ASSERT_TRUE(host_.opened);
        ASSERT_EQ(host_.frames, kFrames);
    }

    static constexpr uint32_t kFrames = 7;
    ScratchDir dir_;
    std::vector<uint8_t> movie_;
    HostCapture host_;
};

TEST_F(ExportCommand, PicturesAndSoundAreWhatTheHostReceives) {
    // Both ways of reading the movie must give identical output, so the same checks run twice,
    // each time into a new directory.
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "streamed from the file" : "read into memory");
        ScratchDir out;
        std::vector<std::string> args{"export", dir_.File("m.qobz"), "--png", out.File("png"),
                                      "--wav",  out.File("s.wav")};
        if (fromFile) args.push_back("--from-file");
        const ToolResult r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;

        for (uint32_t f = 0; f < kFrames; ++f) {
            Picture png;
            ASSERT_TRUE(ReadPng(out.File("png/" + PngName(0, f)), png)) << f;
            ExpectPictureEquals(png, host_.pictures[0][f]);
        }
        // The fill colours reach the file: block (1, 0) of frame 3, red channel, its 5 bits repeated.
        Picture third;
        ASSERT_TRUE(ReadPng(out.File("png/" + PngName(0, 3)), third));
        // The colour is 16 bits with red in the top five. Blocks are 8 pixels wide, so block (1,
        // 0) starts at pixel 8, byte 3 * 8 of the first row. Repeating the top bits fills the low
        // ones: 31 becomes 248 | 7 = 255, and 10 becomes 80 | 2 = 82.
        const uint32_t red = FixtureColour(3, 1, 0) >> 11;
        EXPECT_EQ(third.rgb[3 * 8], (red << 3) | (red >> 2));
        // An exact listing, so a temporary file left beside the results would fail here.
        EXPECT_EQ(out.List(), (std::vector<std::string>{"png", "s.wav"}));

        Sound wav;
        ASSERT_TRUE(ReadWav(out.File("s.wav"), wav));
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.sampleRate, 1000);
        EXPECT_EQ(wav.format, SF_FORMAT_PCM_16);
        EXPECT_EQ(wav.bytes, host_.sound[0]);
        // The sound is also checked against the fixture's own bytes, without the library in
        // between: 200 bytes a frame, which is 100 mono 16-bit samples, a tenth of a second at
        // 1000 Hz.
        std::vector<uint8_t> written;
        for (uint32_t f = 0; f < kFrames; ++f) {
            const std::vector<uint8_t> s = FixtureSound(f);
            written.insert(written.end(), s.begin(), s.end());
        }
        EXPECT_EQ(wav.bytes, written);
    }
}

TEST_F(ExportCommand, FrameRangeAndTrackChoiceLimitTheOutput) {
    ScratchDir out;
    // The end is exclusive, so 2:5 means frames 2, 3 and 4. Files keep the movie's frame numbers
    // and do not start again from 0.
    const ToolResult r =
        RunTool({"export", dir_.File("m.qobz"), "--png", out.Path(), "--frames", "2:5", "--track", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "qobz: exported 3 frames, 3 PNG files in " + out.Path() + "\n");
    EXPECT_EQ(out.List(), (std::vector<std::string>{PngName(0, 2), PngName(0, 3), PngName(0, 4)}));
    Picture png;
    ASSERT_TRUE(ReadPng(out.File(PngName(0, 4)), png));
    ExpectPictureEquals(png, host_.pictures[0][4]);

    ScratchDir sound;
    const ToolResult s = RunTool({"export", dir_.File("m.qobz"), "--wav", sound.File("s.wav"), "--frames", "5:"});
    ASSERT_EQ(s.exitCode, 0) << s.err;
    Sound wav;
    ASSERT_TRUE(ReadWav(sound.File("s.wav"), wav));
    // The slice below counts back from the end in steps of 200 bytes, so the capture must have
    // that size for each frame first. "5:" has no end and runs to the last frame: frames 5 and 6,
    // the last 400 bytes.
    ASSERT_EQ(host_.sound[0].size(), kFrames * 200u);
    const std::vector<uint8_t> tail(host_.sound[0].end() - 2 * 200, host_.sound[0].end());
    EXPECT_EQ(wav.bytes, tail);
}

TEST_F(ExportCommand, StartAndDurationChooseFramesBySeconds) {
    // 10 frames/s: the frame shown at the start time, up to the frames that begin before its end.
    struct Case {
        std::vector<std::string> times;
        uint32_t first, end;
    } cases[] = {
        {{"--start", "0.2"}, 2, 7},     {{"--start", "0.25", "--duration", "0.2"}, 2, 5},
        {{"--duration", "0.3"}, 0, 3},  {{"--start", "0:00.4", "--duration", "0:01"}, 4, 7},
        {{"--start", "0:0:0.6"}, 6, 7},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& t : c.times) name += t + " ";
        SCOPED_TRACE(name);
        ScratchDir out;
        std::vector<std::string> args = {"export", dir_.File("m.qobz"), "--png", out.File("png"),
                                         "--wav",  out.File("s.wav")};
        args.insert(args.end(), c.times.begin(), c.times.end());
        const ToolResult r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> expected;
        for (uint32_t f = c.first; f < c.end; ++f) expected.push_back(PngName(0, f));
        EXPECT_EQ(ScratchDir::ListOf(out.File("png")), expected);
        Picture png;
        ASSERT_TRUE(ReadPng(out.File("png/" + PngName(0, c.first)), png));
        ExpectPictureEquals(png, host_.pictures[0][c.first]);
        Sound wav;
        ASSERT_TRUE(ReadWav(out.File("s.wav"), wav));
        // The sound is cut at the same frame borders as the pictures, not at the exact times: for
        // frames 2 to 4 it is bytes 400 to 999, though the start asked for was 0.25 s.
        EXPECT_EQ(wav.bytes,
                  std::vector<uint8_t>(host_.sound[0].begin() + c.first * 200, host_.sound[0].begin() + c.end * 200));
    }
}

TEST_F(ExportCommand, Y4mCarriesEveryFrame) {
    ScratchDir out;
    const ToolResult r = RunTool({"export", dir_.File("m.qobz"), "--y4m", out.File("v.y4m")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    FILE* f = fopen(out.File("v.y4m").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char header[64] = {};
    ASSERT_NE(fgets(header, sizeof header, f), nullptr);
    EXPECT_STREQ(header, "YUV4MPEG2 W32 H16 F10:1 Ip A1:1 C444\n");
    fseek(f, 0, SEEK_END);
    // A frame is the 6 bytes of "FRAME\n" and three full planes of 32 * 16 bytes, 1542 in all.
    // Seven of them after the 37-byte header make 10831 bytes.
    EXPECT_EQ(ftell(f), static_cast<long>(strlen(header) + kFrames * (6 + 3 * kWidth * kHeight)));
    fclose(f);
}

// White and black as a display shows them: 255,255,255 in PNG (not 248,252,248), and the ends of
// the limited range in YUV4MPEG2 (Y 235 and 16, no colour).
uint16_t WhiteThenBlack(uint32_t, uint32_t bx, uint32_t) { return bx == 0 ? 0xFFFF : 0; }

TEST(ExportPictures, WhiteIsFullWhite) {
    ScratchDir dir;
    MovieWriter w(10.0f);
    // The 1 is the track's number, which PFrame uses to address it; the exported file is named by
    // the track's index, so it is track0.
    w.AddVideoTrack(VideoTrackSpec{1, 16, 16, "", ""});
    w.BeginFrame();
    w.PFrame(1, FillPFrame(16, 16, WhiteThenBlack, 0));
    w.EndFrame();
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), w.Finish()));
    const ToolResult r = RunTool({"export", dir.File("m.qobz"), "--png", dir.File("png"), "--y4m", dir.File("v.y4m")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Picture png;
    ASSERT_TRUE(ReadPng(dir.File("png/track0-000000.png"), png));
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    EXPECT_EQ(memcmp(&png.rgb[0], white, 3), 0);       // block 0, first pixel
    EXPECT_EQ(memcmp(&png.rgb[3 * 15], black, 3), 0);  // block 1, last pixel of the row
    std::ifstream in(dir.File("v.y4m"), std::ios::binary);
    const std::string y4m{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The stream header has no fixed length, so the first frame is found by its marker; the 6
    // bytes skipped below are the marker itself. The Y, Cb and Cr planes then follow, 256 bytes
    // each.
    const size_t frame = y4m.find("FRAME\n");
    ASSERT_NE(frame, std::string::npos);
    const auto* planes = reinterpret_cast<const uint8_t*>(y4m.data() + frame + 6);
    EXPECT_EQ(planes[0], 235);
    EXPECT_EQ(planes[15], 16);
    EXPECT_EQ(planes[16 * 16], 128);      // Cb of the white pixel
    EXPECT_EQ(planes[2 * 16 * 16], 128);  // Cr
}

// The library decodes only pictures of whole 16x16 macroblocks and would hand over black ones for
// a 16x8 track: export says so and fails instead of writing them.
TEST(ExportPictures, SizeTheLibraryDoesNotDecodeIsRefused) {
    ScratchDir dir;
    MovieWriter w(10.0f);
    w.AddVideoTrack(VideoTrackSpec{1, 16, 8, "", ""});
    w.BeginFrame();
    w.PFrame(1, FillPFrame(16, 8, WhiteThenBlack, 0));
    w.EndFrame();
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), w.Finish()));
    const ToolResult r = RunTool({"export", dir.File("m.qobz"), "--png", dir.File("png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("16x8, whose sides are not multiples of 16"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("has no video track that the library decodes for --png"), std::string::npos) << r.err;
    // The png directory must not exist either: the track is refused before any output is made.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"m.qobz"}));
}

// 4:2:0 keeps the 4:4:4 stream's luma and averages each 2x2 square of its chroma.
TEST_F(ExportCommand, Y4m420AveragesTheChromaOf444) {
    ScratchDir out;
    ASSERT_EQ(RunTool({"export", dir_.File("m.qobz"), "--y4m", out.File("full.y4m")}).exitCode, 0);
    const ToolResult r = RunTool({"export", dir_.File("m.qobz"), "--y4m", out.File("half.y4m"), "--chroma", "420"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string full = read(out.File("full.y4m")), half = read(out.File("half.y4m"));
    const std::string header = "YUV4MPEG2 W32 H16 F10:1 Ip A1:1 C420jpeg\n";
    ASSERT_EQ(half.compare(0, header.size(), header), 0) << half.substr(0, 60);
    // In 4:2:0 each chroma plane has a quarter of the luma's samples, so the two together add half
    // a plane: 6 + 512 + 256 = 774 bytes a frame, against 1542 in 4:4:4.
    const size_t plane = kWidth * kHeight, fullFrame = 6 + 3 * plane, halfFrame = 6 + plane + plane / 2;
    const size_t fullStart = full.find('\n') + 1;
    ASSERT_EQ(half.size(), header.size() + kFrames * halfFrame);
    for (uint32_t f = 0; f < kFrames; ++f) {
        const auto* a = reinterpret_cast<const uint8_t*>(full.data() + fullStart + f * fullFrame + 6);
        const auto* b = reinterpret_cast<const uint8_t*>(half.data() + header.size() + f * halfFrame + 6);
        ASSERT_EQ(memcmp(a, b, plane), 0) << "luma of frame " << f;
        for (int p = 0; p < 2; ++p) {
            for (uint32_t y = 0; y < kHeight / 2; ++y) {
                for (uint32_t x = 0; x < kWidth / 2; ++x) {
                    // Plane 0 is the luma, so p = 0 picks Cb at offset 512 and p = 1 picks Cr at
                    // 1024.
                    const uint8_t* c = a + plane * (1 + p);
                    const uint32_t sum = c[2 * y * kWidth + 2 * x] + c[2 * y * kWidth + 2 * x + 1] +
                                         c[(2 * y + 1) * kWidth + 2 * x] + c[(2 * y + 1) * kWidth + 2 * x + 1];
                    // Adding 2 before dividing rounds to the nearest, halves upwards: 10, 10, 11
                    // and 11 add up to 42 and give 11. The half-size planes start after the luma,
                    // 128 bytes apart, with rows of 16.
                    ASSERT_EQ(b[plane + p * plane / 4 + y * kWidth / 2 + x], (sum + 2) / 4)
                        << f << " " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(ExportCommand, ErrorsSayOneLineAndLeaveNothingBehind) {
    ScratchDir out;
    ASSERT_TRUE(WriteBytes(dir_.File("text.qobz"), {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e', '\n'}));
    // Mode 0500 lets the directory be listed and entered but nothing be created in it.
    ASSERT_EQ(mkdir(out.File("locked").c_str(), 0500), 0);
    MovieWriter w(10.0f);
    w.AddVideoTrack(VideoTrackSpec{1, kWidth, kHeight, "", ""});
    w.BeginFrame();
    w.PFrame(1, FillPFrame(kWidth, kHeight, FixtureColour, 0));
    w.EndFrame();
    ASSERT_TRUE(WriteBytes(dir_.File("video.qobz"), w.Finish()));
    // A regular file standing where a path needs a directory, which fails for root as well, unlike
    // the permission cases.
    ASSERT_TRUE(WriteBytes(out.File("plain-file"), {1}));
    const bool root = geteuid() == 0;  // root writes into read-only directories
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
        bool skipAsRoot;
    };
    // Several cases sit just past a limit. Frames 7:9 and --start 0.7 both begin at frame 7 when
    // the last one is 6. 1:60 has seconds that should have become a minute, and 1e1 is a number to
    // C's strtod but not a time here. Asking for sound from a movie without any is exit code 1,
    // while choosing a track of the wrong kind with --track is 2.
    const Case cases[] = {
        {{"export", dir_.File("missing.qobz"), "--png", out.File("a")}, 1, "No such file", false},
        {{"export", dir_.File("text.qobz"), "--png", out.File("a")}, 1, "not a movie", false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("locked/sub")}, 1, "cannot", true},
        {{"export", dir_.File("m.qobz"), "--wav", out.File("locked/s.wav")}, 1, "cannot write", true},
        {{"export", dir_.File("m.qobz"), "--png", out.File("plain-file/sub")}, 1, "cannot make the directory", false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("plain-file")}, 1, "not a directory", false},
        {{"export", dir_.File("m.qobz"), "--wav", out.File("plain-file/s.wav")}, 1, "not a directory", false},
        {{"export", dir_.File("m.qobz")}, 2, "nothing to export", false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("a"), "--track", "5"}, 2, "no track 5", false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("a"), "--frames", "4:2"}, 2, "bad frame range", false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("a"), "--frames", "7:9"},
         2,
         "the movie has 7 frames",
         false},
        {{"export", dir_.File("m.qobz"), "--wav", out.File("a.wav"), "--track", "0"}, 2, "none of the chosen", false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("a"), "--track", "1"}, 2, "none of the chosen", false},
        {{"export", dir_.File("video.qobz"), "--wav", out.File("a/s.wav")}, 1, "has no sound track", false},
        {{"export", dir_.File("m.qobz"), "--y4m", out.File("v.y4m"), "--chroma", "422"}, 2, "444 or 420", false},
        {{"export", dir_.File("m.qobz"), "--bogus"}, 2, "unknown option '--bogus'", false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("a"), "--start", "1e1"}, 2, "bad time '1e1'", false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("a"), "--start", "1:60"}, 2, "bad time '1:60'", false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("a"), "--start", "1", "--frames", "2:3"},
         2,
         "one or the other",
         false},
        {{"export", dir_.File("m.qobz"), "--png", out.File("a"), "--start", "0.7"},
         2,
         "--start is at frame 7, but the movie has 7 frames",
         false},
    };
    for (const Case& c : cases) {
        if (root && c.skipAsRoot) continue;
        SCOPED_TRACE(c.says);
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Exactly one newline: the message is a single line, with no usage text or second error
        // after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // One listing after all the cases, so a directory "a" made before an error was noticed would
    // show up whichever case made it.
    EXPECT_EQ(out.List(), (std::vector<std::string>{"locked", "plain-file"}));
    // While the mode is 0500 nothing inside the directory could be removed, so write permission is
    // given back before the test ends.
    chmod(out.File("locked").c_str(), 0700);
    EXPECT_TRUE(ScratchDirIsEmpty(out.File("locked")));
}

TEST_F(ExportCommand, OutputDirectoriesAreMadeAsNeeded) {
    ScratchDir out;
    const ToolResult r = RunTool({"export", dir_.File("m.qobz"), "--png", out.File("a/b/png"), "--wav",
                                  out.File("c/d/s.wav"), "--y4m", out.File("e/v.y4m"), "--frames", "0:2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Picture png;
    EXPECT_TRUE(ReadPng(out.File("a/b/png/" + PngName(0, 1)), png));
    Sound wav;
    EXPECT_TRUE(ReadWav(out.File("c/d/s.wav"), wav));
    struct stat st;
    EXPECT_EQ(stat(out.File("e/v.y4m").c_str(), &st), 0);
    // A range that runs past the end exports what there is, with a warning.
    const ToolResult past = RunTool({"export", dir_.File("m.qobz"), "--png", out.File("past"), "--frames", "5:9"});
    EXPECT_EQ(past.exitCode, 0) << past.err;
    EXPECT_NE(past.err.find("warning: the movie has 7 frames; exporting frames 5 to 6"), std::string::npos) << past.err;
    EXPECT_EQ(ScratchDir::ListOf(out.File("past")), (std::vector<std::string>{PngName(0, 5), PngName(0, 6)}));
}

// Ctrl-C or SIGTERM in the middle of an export: no PNG, no temporary file and no directory it
// made is left, and the process ends by the signal.
TEST(ExportInterrupted, RemovesWhatItWrote) {
    ScratchDir dir;
    // The movie is long so that the export is still busy when the first few pictures have
    // appeared; with a short one it could finish before the signal arrives.
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), FixtureMovie(256, 192, 2000)));
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string outDir = dir.File("out");
        const pid_t pid = fork();
        // The child does nothing but replace itself with the tool. If that fails it leaves by
        // _exit, so it neither runs the test program's exit handlers nor goes on with the parent's
        // tests; the 127 then fails the signal check below.
        if (pid == 0) {
            freopen("/dev/null", "w", stderr);
            execl(QB_TOOL_PATH, QB_TOOL_PATH, "export", dir.File("m.qobz").c_str(), "--png", (outDir + "/png").c_str(),
                  "--wav", (outDir + "/s.wav").c_str(), "--threads", "2", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Wait until PNG files appear, then interrupt.
        for (int i = 0; i < 400 && ScratchDir::ListOf(outDir + "/png").size() < 3; ++i) usleep(10000);
        EXPECT_GE(ScratchDir::ListOf(outDir + "/png").size(), 3u);
        kill(pid, signal);
        int status = 0;
        // Waiting for the process to end before looking at the directory matters, since the tool
        // removes its files after the signal arrives; it also yields the status that tells an end
        // by signal from an ordinary exit.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        struct stat st;
        EXPECT_NE(stat(outDir.c_str(), &st), 0)
            << "the output directory is left: " << ScratchDir::ListOf(outDir).size() << " entries";
        // The next signal uses the same output path, so leftovers from this round would also
        // satisfy its wait for three PNG files too early.
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"m.qobz"}));
    }
}

TEST_F(ExportCommand, CutOffMovieIsSalvagedWithAWarning) {
    // The file ends inside the last frame list: the whole frames before it are exported.
    const std::vector<uint8_t> cut(movie_.begin(), movie_.end() - 30);
    ASSERT_TRUE(WriteBytes(dir_.File("cut.qobz"), cut));
    ScratchDir out;
    const ToolResult r = RunTool({"export", dir_.File("cut.qobz"), "--png", out.Path(), "--wav", out.File("s.wav")});
    // Exit code 3 tells a script that the output exists but is incomplete, unlike 1, where nothing
    // was exported.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("cut off"), std::string::npos) << r.err;
    const std::vector<std::string> files = out.List();
    // Pictures and sound go into the same directory here, so 6 pictures and s.wav make 7 entries.
    ASSERT_EQ(files.size(), kFrames);  // kFrames - 1 pictures and the sound
    for (uint32_t f = 0; f + 1 < kFrames; ++f) {
        Picture png;
        ASSERT_TRUE(ReadPng(out.File(PngName(0, f)), png));
        ExpectPictureEquals(png, host_.pictures[0][f]);
    }
    Sound wav;
    ASSERT_TRUE(ReadWav(out.File("s.wav"), wav));
    // The sound stops with the last whole frame too: 6 * 200 = 1200 bytes, as long as the
    // pictures.
    EXPECT_EQ(wav.bytes.size(), (kFrames - 1) * 200u);
}

TEST(ExportFromFile, RingGrowsForFramesTheDefaultRingCannotHold) {
    // Each P-frame payload carries 2.5 MB of bytes the decoder ignores after its streams, so one
    // chunk is larger than the default 2 MiB ring: streamed with the default ring it cannot be read.
    MovieWriter w(10.0f);
    w.AddVideoTrack(VideoTrackSpec{1, 32, 16, "", ""});
    for (uint32_t f = 0; f < 4; ++f) {
        std::vector<uint8_t> payload = FillPFrame(32, 16, FixtureColour, f);
        // 2,500,000 extra bytes are more than the 2,097,152 of a 2 MiB ring, whatever the size of
        // the real payload before them.
        payload.resize(payload.size() + 2500000, 0x5A);
        w.BeginFrame();
        w.PFrame(1, payload);
        w.EndFrame();
    }
    const std::vector<uint8_t> movie = w.Finish();
    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("big.qobz"), movie));
    const ToolResult info = RunTool({"info", dir.File("big.qobz"), "--json"});
    Json j;
    ASSERT_TRUE(ParseJson(info.out, j));
    // Guards the test's premise: if the default ring could play this movie, the export below would
    // succeed without any growth and prove nothing.
    ASSERT_FALSE(j["ring"]["defaultPlays"].boolean);

    const HostCapture host = CaptureAsHost(movie);
    ASSERT_EQ(host.frames, 4u);
    // --from-file is essential, because it makes the export stream the movie through a ring
    // instead of reading it into memory.
    const ToolResult r = RunTool({"export", dir.File("big.qobz"), "--png", dir.File("png"), "--from-file"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (uint32_t f = 0; f < 4; ++f) {
        Picture png;
        ASSERT_TRUE(ReadPng(dir.File("png/" + PngName(0, f)), png));
        ExpectPictureEquals(png, host.pictures[0][f]);
    }
}

}  // namespace
}  // namespace qb::test
