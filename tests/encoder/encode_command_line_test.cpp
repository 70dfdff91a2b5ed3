// The encode command as a user meets it: good input makes a movie that passes the strict check;
// bad input or usage gets a clear message, a non-zero exit and no file under the output name.
#include "encode_command_line.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encoder/encoder_test_support.h"
#include "movie_checker.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// A YUV4MPEG2 stream of `frames` 4:2:0 frames of the given size (mid grey with a moving bar).
std::string Y4m(uint32_t width, uint32_t height, uint32_t frames, const std::string& extra = " C420jpeg") {
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip" + extra + "\n";
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (uint32_t k = 0; k < frames; ++k) {
        s += "FRAME\n";
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) s += static_cast<char>(((x + 3 * k) % 16) < 4 ? 200 : 60 + y);
        s += std::string(2 * cw * ch, static_cast<char>(128));
    }
    return s;
}

class EncodeCommandLine : public testing::Test {
protected:
    // A folder of this test's own: made new here, so that runs of the test program side by side
    // (whose fixtures may sit at the same address) never share one.
    void SetUp() override {
        uint64_t n = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (int tries = 0; tries < 1000; ++tries, ++n) {
            dir_ = fs::temp_directory_path() / ("qobz_encode_test_" + std::to_string(n));
            if (fs::create_directory(dir_)) return;
        }
        dir_.clear();  // not ours: left alone
        FAIL() << "no new folder could be made in " << fs::temp_directory_path();
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    // Runs the command; returns its exit code and keeps what it printed.
    int Run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        FILE* out = tmpfile();
        FILE* err = tmpfile();
        EncodeCommandHooks hooks;
        hooks.out = out;
        hooks.err = err;
        const int code = RunEncodeCommand(static_cast<int>(argv.size()), argv.data(), hooks);
        out_ = Slurp(out);
        err_ = Slurp(err);
        return code;
    }
    static std::string Slurp(FILE* f) {
        std::string text;
        rewind(f);
        for (int c; (c = fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
        fclose(f);
        return text;
    }

    fs::path dir_;
    std::string out_, err_;
};

TEST_F(EncodeCommandLine, EncodesAnOddSizedStreamIntoAWellFormedMovie) {
    Write("in.y4m", Y4m(45, 30, 5, " C420jpeg It"));
    ASSERT_EQ(Run({Path("in.y4m"), "-o", Path("out.qobz"), "--keyint", "3"}), 0) << err_;
    EXPECT_NE(err_.find("padded to 48x32"), std::string::npos) << err_;
    EXPECT_NE(err_.find("interlaced"), std::string::npos) << err_;
    EXPECT_NE(out_.find("5 frames (2 I, 3 P), 2 key frames, "), std::string::npos) << out_;
    EXPECT_FALSE(fs::exists(Path("out.qobz.partial")));
    std::ifstream f(Path("out.qobz"), std::ios::binary);
    const std::vector<uint8_t> movie((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const MovieCheckResult check = CheckMovie(movie.data(), movie.size(), {});
    EXPECT_TRUE(check.Ok()) << (check.problems.empty() ? "" : check.problems[0]);
    EXPECT_EQ(check.frameLists, 5u);
}

TEST_F(EncodeCommandLine, BadInputFailsClearlyAndLeavesNoOutput) {
    const std::string good = Y4m(32, 16, 2);
    struct Case {
        const char* name;
        std::string bytes;  // empty name below: no file at all
        bool create;
        const char* message;
    } cases[] = {
        {"missing file", "", false, "cannot open"},
        {"empty file", "", true, "empty input"},
        {"header without frames", Y4m(32, 16, 0), true, "holds no frames"},
        {"deep samples", Y4m(32, 16, 1, " C420p10"), true, "unsupported YUV4MPEG2 colour space C420p10"},
        {"alpha", Y4m(32, 16, 1, " C444alpha"), true, "unsupported YUV4MPEG2 colour space"},
        {"width 0", "YUV4MPEG2 W0 H16 F25:1\nFRAME\n", true, "unsupported picture size 0x16"},
        {"huge", "YUV4MPEG2 W100000 H100000 F25:1\n", true, "unsupported picture size"},
        {"width not a number", "YUV4MPEG2 W3x H16\n", true, "bad width"},
        {"no height", "YUV4MPEG2 W32 F25:1\n", true, "lacks its width"},
        {"not a stream", "P6\n32 16\n255\n", true, "not a YUV4MPEG2 stream"},
        {"only frame cut short", Y4m(32, 16, 1).substr(0, 100), true, "ends inside frame 0"},
        {"damaged frame header", good.substr(0, good.size() / 2) + "FRAMX\n" + good, true, "does not start with FRAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.create)
            Write("in.y4m", c.bytes);
        else
            fs::remove(Path("in.y4m"));
        EXPECT_EQ(Run({Path("in.y4m"), "-o", Path("out.qobz")}), 1);
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        EXPECT_FALSE(fs::exists(Path("out.qobz")));
        EXPECT_FALSE(fs::exists(Path("out.qobz.partial")));
    }
    // A failed run leaves an earlier movie under the output name as it was.
    Write("out.qobz", "earlier");
    Write("in.y4m", good.substr(0, good.size() / 2) + "FRAMX\n");
    EXPECT_EQ(Run({Path("in.y4m"), "-o", Path("out.qobz")}), 1);
    std::ifstream f(Path("out.qobz"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), "earlier");
}

TEST_F(EncodeCommandLine, CutInputKeepsItsWholeFramesAndSaysSo) {
    const std::string three = Y4m(32, 16, 3);
    Write("in.y4m", three.substr(0, three.size() - 10));
    EXPECT_EQ(Run({Path("in.y4m"), "-o", Path("out.qobz")}), 0) << err_;
    EXPECT_NE(err_.find("warning: " + Path("in.y4m") + ": the input ends inside frame 2"), std::string::npos) << err_;
    std::ifstream f(Path("out.qobz"), std::ios::binary);
    const std::vector<uint8_t> movie((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const MovieCheckResult check = CheckMovie(movie.data(), movie.size(), {});
    EXPECT_TRUE(check.Ok());
    EXPECT_EQ(check.frameLists, 2u);
}

TEST_F(EncodeCommandLine, FailuresFoundLateStillLeaveNoOutput) {
    // An output that cannot be created is found before the input is even opened.
    EXPECT_EQ(Run({Path("missing.y4m"), "-o", Path("no/such/dir/out.qobz")}), 1);
    EXPECT_NE(err_.find("cannot create"), std::string::npos) << err_;
    EXPECT_EQ(err_.find("missing.y4m"), std::string::npos) << err_;

    // A ring too small for the I-frames of noise fails instead of writing a movie that stalls.
    // One I-frame of noise, about 300 KB, against a ring of 256 KB.
    std::string noise = "YUV4MPEG2 W640 H400 F25:1 Ip C444\nFRAME\n";
    uint32_t state = 1;
    for (int i = 0; i < 640 * 400 * 3; ++i) {
        state = state * 1103515245u + 12345u;
        noise += static_cast<char>(state >> 24);
    }
    Write("noise.y4m", noise);
    EXPECT_EQ(Run({Path("noise.y4m"), "-o", Path("out.qobz"), "--ring", "128"}), 1);
    EXPECT_NE(err_.find("does not play from a ring of 128 sectors"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(Path("out.qobz")));
    EXPECT_EQ(Run({Path("noise.y4m"), "-o", Path("out.qobz"), "--ring", "1024"}), 0) << err_;
}

TEST_F(EncodeCommandLine, BadUsageIsRefusedBeforeAnyWork) {
    Write("in.y4m", Y4m(32, 16, 1));
    const std::string in = Path("in.y4m"), out = Path("out.qobz");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{in}, 2, "no output given"},
        {{"-o", out}, 2, "no input given"},
        {{in, "-o", out, "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{in, "-o", out, "--keyint"}, 2, "--keyint needs a number"},
        {{in, "-o", out, "--lambda", "-3"}, 2, "--lambda needs a number"},
        {{in, "-o", out, "--fps", "0"}, 2, "--fps needs a rate"},
        {{in, "-o", out, "--ring", "50"}, 2, "--ring needs a number of sectors in 128..4096"},
        {{in, "-o", out, "--audio-bits", "12"}, 2, "--audio-bits is 8 or 16"},
        {{in, in, "-o", out}, 2, "more than one input"},
        {{Path("shot%04d.png"), "-o", out}, 1, "PNG sequences are not supported by this build"},
        {{in, "-o", out, "--audio", Path("sound.wav")}, 1, "sound input is not supported by this build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Run(c.args), c.code);
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(Run({"--help"}), 0);
    for (const char* option : {"--keyint", "--lambda", "--lossless", "--spread", "--ring", "--audio-codec", "--fps"})
        EXPECT_NE(out_.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace qb
