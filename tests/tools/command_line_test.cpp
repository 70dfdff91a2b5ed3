// What every command says about the same file and the same mistake (one classification of files,
// one message for a wrong track), --help on every command, and the manual page and the bash
// completion listing every option that --help lists, each of which the command accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "movie_writer.h"
#include "tool_support.h"

namespace qb::test {
namespace {

// The options a --help text lists: words starting with "--" at the start of its indented lines.
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 2, "  ") != 0) continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word && word[0] == '-') {
            if (word.back() == ',') word.pop_back();
            if (word.compare(0, 2, "--") == 0) options.insert(word);
        }
    }
    return options;
}

TEST(EveryCommand, ClassifiesFilesTheSameWay) {
    ScratchDir dir;
    const std::vector<uint8_t> movie = FixtureMovie(32, 16, 4);
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), movie));
    ASSERT_TRUE(WriteBytes(dir.File("empty.qobz"), {}));
    const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    ASSERT_TRUE(WriteBytes(dir.File("picture.qobz"), png));
    ASSERT_TRUE(WriteBytes(dir.File("head.qobz"), std::vector<uint8_t>(movie.begin(), movie.begin() + 100)));
    ASSERT_TRUE(WriteBytes(dir.File("cut.qobz"), std::vector<uint8_t>(movie.begin(), movie.end() - 20)));
    struct Case {
        const char* file;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"missing.qobz", 1, "No such file"},
        {"empty.qobz", 1, "not a movie: the file is empty"},
        {"picture.qobz", 1, "not a movie: it is a PNG picture"},
        {"head.qobz", 1, "not a playable movie"},
        {"cut.qobz", 3, "cut off"},
    };
    for (const Case& c : cases) {
        // play stops before it opens a window for every case but the damaged movie, which needs
        // a display; it is left to the player test.
        for (const char* command : {"info", "export", "play"}) {
            if (c.exitCode == 3 && std::string(command) == "play") continue;
            SCOPED_TRACE(std::string(command) + " " + c.file);
            std::vector<std::string> args{command, dir.File(c.file)};
            if (std::string(command) == "export") args.insert(args.end(), {"--wav", dir.File("s.wav")});
            const ToolResult r = RunTool(args, {"SDL_VIDEODRIVER=none-at-all"});
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
}

TEST(EveryCommand, SaysTheSameAboutATrackTheMovieLacks) {
    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), FixtureMovie(32, 16, 4)));
    const std::string words = "the movie has no track 7; its tracks are 0 to 1 (see qobz info)\n";
    const ToolResult e = RunTool({"export", dir.File("m.qobz"), "--png", dir.File("p"), "--track", "7"});
    EXPECT_EQ(e.exitCode, 2);
    EXPECT_EQ(e.err, "qobz: export: " + words);
    const ToolResult p = RunTool({"play", dir.File("m.qobz"), "--track", "7"});
    EXPECT_EQ(p.exitCode, 2);
    EXPECT_EQ(p.err, "qobz: play: " + words);
}

TEST(EveryCommand, AnswersHelpAndTheManualAndCompletionListItsOptions) {
    const ToolResult man = RunTool({"--print-man-page"});
    ASSERT_EQ(man.exitCode, 0);
    const ToolResult completion = RunTool({"--print-bash-completion"});
    ASSERT_EQ(completion.exitCode, 0);
    EXPECT_EQ(completion.out.find("complete -o filenames -F _qobz qobz"), completion.out.size() - 36) << completion.out;
    for (const char* command : {"info", "export", "play", "encode"}) {
        SCOPED_TRACE(command);
        const ToolResult help = RunTool({command, "--help"});
        ASSERT_EQ(help.exitCode, 0) << help.err;
        EXPECT_EQ(help.out.compare(0, 7 + strlen(command) + 5, std::string("usage: qobz ") + command), 0) << help.out;
        const std::set<std::string> options = HelpOptions(help.out);
        EXPECT_GE(options.size(), 2u) << help.out;
        for (const std::string& o : options) {
            std::string escaped;
            for (char ch : o) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(man.out.find(escaped + "\\fR"), std::string::npos) << o << " is not in the manual page";
            EXPECT_TRUE(completion.out.find(" " + o + " ") != std::string::npos ||
                        completion.out.find("'" + o + " ") != std::string::npos)
                << o << " is not completed";
            // The command knows every option its help lists.
            const ToolResult r = RunTool({command, o});
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << o << ": " << r.err;
        }
    }
    // The top-level usage names every key of the player, as play --help does.
    const ToolResult usage = RunTool({"--help"});
    const ToolResult play = RunTool({"play", "--help"});
    for (const char* key : {"space", "Home", "F11", "Escape"}) {
        EXPECT_NE(usage.out.find(key), std::string::npos) << key;
        EXPECT_NE(play.out.find(key), std::string::npos) << key;
    }
}

// SDL falls back to drivers that show nothing when there is no display: play refuses them unless
// they are asked for, and then plays the movie through, sound only as well as with its picture.
TEST(PlayWithoutADisplay, RefusesTheInvisibleDriversUnlessAskedFor) {
    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), FixtureMovie(32, 16, 5)));
    // Sound through the system's sound library: without a sound card it would print a page of its
    // own messages; the player's one-line warning is all that may show.
    const std::vector<std::string> noDisplay{"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=alsa"};
    const ToolResult refused = RunTool({"play", dir.File("m.qobz")}, noDisplay);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("no display to play on"), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;

    std::vector<std::string> asked = noDisplay;
    asked.push_back("SDL_VIDEODRIVER=offscreen");
    asked.push_back("SDL_RENDER_DRIVER=software");  // no graphics library to start: quicker
    const ToolResult played = RunTool({"play", dir.File("m.qobz")}, asked);
    EXPECT_EQ(played.exitCode, 0) << played.err;
    EXPECT_NE(played.out.find("Played 5 frames: "), std::string::npos) << played.out;
    EXPECT_EQ(played.err.find("ALSA lib"), std::string::npos) << played.err;
    EXPECT_LE(std::count(played.err.begin(), played.err.end(), '\n'), 1) << played.err;
    // Track 1 is the sound track: sound only, in a window that shows the time.
    const ToolResult sound = RunTool({"play", dir.File("m.qobz"), "--track", "1"}, asked);
    EXPECT_EQ(sound.exitCode, 0) << sound.err;
    EXPECT_NE(sound.out.find("Played 5 frames of sound (no picture)."), std::string::npos) << sound.out;
}

}  // namespace
}  // namespace qb::test
