// qobz encode and qobz export short of disk or memory: a write that fails (a file-size limit stands
// in for a full disk; /dev/full for standard output) or an allocation the system refuses (an
// address-space limit) ends the command with one line in the tool's words and exit status 1, and
// leaves no output behind, not even a partial one; a file the output would have replaced stays as
// it was.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tool_support.h"

namespace qb::test {
namespace {

// A YUV4MPEG2 stream of `frames` 4:2:0 pictures, each a different pattern, so the encoder has
// real work and its movie is well over the file-size limit below.
std::vector<uint8_t> Y4mStream(uint32_t width, uint32_t height, uint32_t frames) {
    const std::string header =
        "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F10:1 Ip A1:1 C420jpeg\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    for (uint32_t f = 0; f < frames; ++f) {
        static const char kFrame[] = "FRAME\n";
        out.insert(out.end(), kFrame, kFrame + 6);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                out.push_back(static_cast<uint8_t>((x * 3 + y * 5 + f * 17) ^ (x * y)));
        for (int plane = 0; plane < 2; ++plane)
            for (uint32_t y = 0; y < height / 2; ++y)
                for (uint32_t x = 0; x < width / 2; ++x) out.push_back(static_cast<uint8_t>(128 + plane * (x - y) + f));
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command failed cleanly: status 1, one line naming the command, no crash or runtime abort.
void ExpectOneLineFailure(const ToolResult& r, const std::string& command) {
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("qobz: " + command + ": ", 0), 0u) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
}

struct CommandRun {
    const char* what;
    std::vector<std::string> args;  // OUT stands for the scratch directory
};

std::vector<std::string> Expand(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& a : args) out.push_back(a.rfind("OUT/", 0) == 0 ? dir + a.substr(3) : a);
    return out;
}

class OutputFailure : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = inputs_.File("in.y4m");
        ASSERT_TRUE(WriteBytes(input_, Y4mStream(320, 240, 4)));
    }
    std::vector<CommandRun> Runs() const {
        return {
            {"encode", {"encode", input_, "-o", "OUT/out.qobz", "--quiet"}},
            {"export --png", {"export", QB_SAMPLE_MOVIE, "--frames", "0:4", "--png", "OUT/pictures"}},
            {"export --y4m", {"export", QB_SAMPLE_MOVIE, "--frames", "0:4", "--y4m", "OUT/out.y4m"}},
            {"export --wav", {"export", QB_SAMPLE_MOVIE, "--wav", "OUT/out.wav"}},
        };
    }

    ScratchDir inputs_;
    std::string input_;
};

TEST_F(OutputFailure, FullDiskLeavesNothingBehindAndKeepsTheOldFile) {
    for (const CommandRun& run : Runs()) {
        SCOPED_TRACE(run.what);
        ScratchDir out;
        const std::vector<std::string> args = Expand(run.args, out.Path());
        const std::string command = args[0];
        // Without the limit the command succeeds and writes more than the limit lets through.
        const ToolResult free = RunTool(args);
        ASSERT_EQ(free.exitCode, 0) << free.err;
        ASSERT_FALSE(out.List().empty());
        constexpr uint64_t kLimit = 16 * 1024;
        if (args.back().find('.') != std::string::npos) {
            ASSERT_GT(ReadFile(args.back()).size(), kLimit);
        }

        ScratchDir full;
        const std::vector<std::string> fullArgs = Expand(run.args, full.Path());
        // The file the command would replace: a failed write must not touch it.
        const std::string& target = fullArgs.back();
        const bool singleFile = target.find('.') != std::string::npos;
        if (singleFile) {
            ASSERT_TRUE(WriteBytes(target, {'o', 'l', 'd'}));
        }
        ToolConditions conditions;
        conditions.fileSizeLimit = kLimit;
        const ToolResult r = RunTool(fullArgs, conditions);
        ExpectOneLineFailure(r, command);
        if (singleFile) {
            EXPECT_EQ(full.List(), std::vector<std::string>{target.substr(full.Path().size() + 1)});
            EXPECT_EQ(ReadFile(target), "old");
        } else {
            EXPECT_TRUE(full.List().empty()) << "left behind: " << full.List().front();
        }
    }
}

TEST_F(OutputFailure, FullStandardOutput) {
    ToolConditions conditions;
    conditions.standardOutput = "/dev/full";
    const ToolResult r = RunTool({"export", QB_SAMPLE_MOVIE, "--frames", "0:4", "--y4m", "-"}, conditions);
    ExpectOneLineFailure(r, "export");
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

// The smallest address space, in MiB, in which the program starts at all: below it the loader
// cannot map the tool's libraries, and nothing of the tool runs.
uint64_t SmallestStartingSpace() {
    for (uint64_t megabytes = 8; megabytes <= 1024; megabytes += 2) {
        ToolConditions conditions;
        conditions.addressSpaceLimit = megabytes << 20;
        if (RunTool({"--version"}, conditions).exitCode == 0) return megabytes;
    }
    return 0;
}

// Address-space limits from where the program can barely start to where it has room enough. What
// fails on the way (a buffer, a thread, the library's own allocations) depends on the limit, so
// each run must either succeed with its whole output or fail cleanly for want of memory; across
// the limits both must happen.
TEST_F(OutputFailure, RefusedAllocationsFailCleanly) {
    const uint64_t smallest = SmallestStartingSpace();
    ASSERT_GT(smallest, 0u);
    for (const CommandRun& run : Runs()) {
        SCOPED_TRACE(run.what);
        int failures = 0, successes = 0;
        for (uint64_t extra = 0; extra <= 512; extra = extra == 0 ? 2 : 2 * extra) {
            const uint64_t megabytes = smallest + extra;
            SCOPED_TRACE(std::to_string(megabytes) + " MiB");
            ToolConditions conditions;
            conditions.addressSpaceLimit = megabytes << 20;
            ScratchDir out;
            const std::vector<std::string> args = Expand(run.args, out.Path());
            const ToolResult r = RunTool(args, conditions);
            if (r.exitCode == 0) {
                ++successes;
                for (const std::string& name : out.List()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
                EXPECT_FALSE(out.List().empty());
                continue;
            }
            ++failures;
            ExpectOneLineFailure(r, args[0]);
            // The tool's words, or those of the PNG or WAV library it reports.
            EXPECT_TRUE(r.err.find("memory") != std::string::npos || r.err.find("malloc") != std::string::npos ||
                        r.err.find("resources") != std::string::npos)
                << r.err;
            EXPECT_TRUE(out.List().empty()) << "left behind: " << out.List().front();
        }
        EXPECT_GT(failures, 0) << "no limit made the command run out of memory";
        EXPECT_GT(successes, 0) << "no limit let the command finish";
    }
}

}  // namespace
}  // namespace qb::test
