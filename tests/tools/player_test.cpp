// qobz play under a virtual X display (run by ctest as tools_player_tests, through xvfb-run, with
// SDL's X11 driver and the dummy sound driver): the window shows the first frame, scaled; it
// reacts to pause, frame stepping, the overlay, seeking and quit sent as key events; the title shows
// the time and the length; the player exits 0 and prints its counts.
#include <gtest/gtest.h>

#if QB_HAVE_X11
// Before the X headers, whose macros (Bool, None) would clash with its names.
#include "movie_writer.h"
#include "tool_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace qb::test {
namespace {

constexpr uint32_t kWidth = 64, kHeight = 48, kScale = 3, kFrames = 40;

struct Screenshot {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const Screenshot& o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

uint32_t Be32(const std::string& s, size_t at) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.data() + at);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

int Shift(uint32_t mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++s;
    return s;
}

// A screenshot of one window taken with xwd, decoded from its ZPixmap (24 or 32 bits per pixel).
bool TakeScreenshot(Window window, const std::string& path, Screenshot& shot) {
    const std::string command =
        std::string(QB_XWD_PATH) + " -silent -id " + std::to_string(window) + " -out '" + path + "'";
    if (system(command.c_str()) != 0) return false;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string d = ss.str();
    if (d.size() < 100) return false;
    const uint32_t headerSize = Be32(d, 0), format = Be32(d, 8), width = Be32(d, 16), height = Be32(d, 20);
    const uint32_t byteOrder = Be32(d, 28), bitsPerPixel = Be32(d, 44), bytesPerLine = Be32(d, 48);
    const uint32_t redMask = Be32(d, 56), greenMask = Be32(d, 60), blueMask = Be32(d, 64);
    const uint32_t colours = Be32(d, 76);
    const size_t pixels = size_t{headerSize} + size_t{colours} * 12;
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
        d.size() < pixels + size_t{bytesPerLine} * height) {
        return false;
    }
    shot.width = width;
    shot.height = height;
    shot.rgb.resize(size_t{width} * height * 3);
    const size_t step = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(d.data() + pixels + size_t{y} * bytesPerLine + x * step);
            uint32_t v = 0;
            for (size_t i = 0; i < step; ++i) v |= uint32_t{p[byteOrder == 0 ? i : step - 1 - i]} << (8 * i);
            uint8_t* o = &shot.rgb[(size_t{y} * width + x) * 3];
            o[0] = static_cast<uint8_t>((v & redMask) >> Shift(redMask));
            o[1] = static_cast<uint8_t>((v & greenMask) >> Shift(greenMask));
            o[2] = static_cast<uint8_t>((v & blueMask) >> Shift(blueMask));
        }
    }
    return true;
}

// Whether the screenshot shows the picture (Xrgb32 bytes as the library delivers them, `width`
// pixels a row) scaled by kScale: the centre of every screen square matches its picture pixel in
// the bits the picture has (5 red, 6 green, 5 blue), whatever the display did with the low bits.
bool ShowsPicture(const Screenshot& shot, const std::vector<uint8_t>& xrgb, uint32_t width = kWidth,
                  uint32_t height = kHeight) {
    if (shot.width != width * kScale || shot.height != height * kScale || xrgb.size() != size_t{width} * height * 4)
        return false;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &xrgb[(size_t{y} * width + x) * 4];
            const uint8_t* s =
                &shot.rgb[((size_t{y} * kScale + kScale / 2) * shot.width + x * kScale + kScale / 2) * 3];
            if ((s[0] >> 3) != (p[2] >> 3) || (s[1] >> 2) != (p[1] >> 2) || (s[2] >> 3) != (p[0] >> 3)) return false;
        }
    }
    return true;
}

// Windows come and go while the player starts (SDL makes and drops some of its own), so one may be
// gone between listing it and asking for its name: such errors are expected here and ignored.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

Window FindWindowBelow(Display* display, Window parent, const std::string& title, pid_t pid);

// The first shown window of process `pid` whose title begins with `title`. SDL may make a window of
// that name and drop it unshown, and a player that has just quit may leave its window listed for a
// moment: neither counts.
Window FindWindow(Display* display, const std::string& title, pid_t pid) {
    XSync(display, False);
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(IgnoreXError);
    const Window found = FindWindowBelow(display, DefaultRootWindow(display), title, pid);
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

// The process a window says it belongs to (its _NET_WM_PID), or 0 when it does not say.
pid_t WindowProcess(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

Window FindWindowBelow(Display* display, Window parent, const std::string& title, pid_t pid) {
    Window root, up, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            XWindowAttributes a;
            if (std::string(name).compare(0, title.size(), title) == 0 &&
                XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
                WindowProcess(display, children[i]) == pid)
                found = children[i];
            XFree(name);
        }
        if (found == 0) found = FindWindowBelow(display, children[i], title, pid);
    }
    if (children != nullptr) XFree(children);
    return found;
}

void SendKey(Display* display, Window window, KeySym key) {
    XKeyEvent e{};
    e.display = display;
    e.window = window;
    e.root = DefaultRootWindow(display);
    e.subwindow = None;
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(display, key);
    e.type = KeyPress;
    XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&e));
    e.type = KeyRelease;
    XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XFlush(display);
}

std::string Title(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls `done` every 50 ms for at most `seconds`.
template <typename Done>
bool WaitFor(Done done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Starts `qobz play MOVIE OPTIONS... --scale kScale` with its standard output and error in files.
pid_t StartPlayer(const std::string& movie, std::vector<std::string> options, const std::string& outPath,
                  const std::string& errPath) {
    options.insert(options.begin(), {"play", movie});
    options.insert(options.end(), {"--scale", std::to_string(kScale)});
    std::vector<char*> argv{const_cast<char*>(QB_TOOL_PATH)};
    for (std::string& o : options) argv.push_back(o.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(outPath.c_str(), "w", stdout);
        freopen(errPath.c_str(), "w", stderr);
        execv(QB_TOOL_PATH, argv.data());
        _exit(127);
    }
    return pid;
}

// What waitpid's status says of how the player ended, for failure messages.
std::string HowItEnded(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

void StopPlayer(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(PlayerUnderX, ShowsTheFirstFrameReactsToKeysAndPrintsStatistics) {
    if (getenv("QB_PLAYER_TESTS") == nullptr) GTEST_SKIP() << "runs under xvfb-run, as the tools_player_tests entry";
    ScratchDir dir;
    const std::vector<uint8_t> movie = FixtureMovie(kWidth, kHeight, kFrames);
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), movie));
    const HostCapture host = CaptureAsHost(movie);
    ASSERT_EQ(host.frames, kFrames);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    const std::string outPath = dir.File("out"), errPath = dir.File("err");
    const pid_t pid = StartPlayer(dir.File("m.qobz"), {"--paused", "--loop"}, outPath, errPath);
    ASSERT_GT(pid, 0);
    auto stop = [&] { StopPlayer(pid); };

    Window window = 0;
    int status = -1;
    bool exited = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            exited = exited || waitpid(pid, &status, WNOHANG) == pid;
            return exited || (window = FindWindow(display, "qobz - fixture", pid)) != 0;
        },
        30))
        << ReadAll(errPath),
        stop();
    ASSERT_FALSE(exited) << "the player ended at once: " << ReadAll(errPath);
    ASSERT_TRUE(WaitFor([&] { return ReadAll(outPath).find("paused at frame 0") != std::string::npos; }, 30))
        << ReadAll(errPath),
        stop();

    // The first frame, paused, scaled three times.
    Screenshot first;
    ASSERT_TRUE(WaitFor(
        [&] { return TakeScreenshot(window, dir.File("a.xwd"), first) && ShowsPicture(first, host.pictures[0][0]); },
        10))
        << "the window does not show the first frame",
        stop();

    // Space resumes: the picture moves on.
    SendKey(display, window, XK_space);
    ASSERT_TRUE(WaitFor([&] { return ReadAll(outPath).find("resumed at frame 0") != std::string::npos; }, 10))
        << ReadAll(outPath),
        stop();
    Screenshot later;
    ASSERT_TRUE(WaitFor([&] { return TakeScreenshot(window, dir.File("b.xwd"), later) && !(later == first); }, 20))
        << "the picture does not move after resuming",
        stop();

    // Space pauses again: the picture is one of the movie's frames and stays.
    SendKey(display, window, XK_space);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadAll(outPath).find("paused at frame", ReadAll(outPath).find("resumed")) != std::string::npos; },
        10))
        << ReadAll(outPath),
        stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a frame already due may still be drawn
    Screenshot paused, stillPaused;
    ASSERT_TRUE(TakeScreenshot(window, dir.File("c.xwd"), paused));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(TakeScreenshot(window, dir.File("d.xwd"), stillPaused));
    EXPECT_TRUE(paused == stillPaused);
    bool known = false;
    for (const auto& picture : host.pictures[0]) known = known || ShowsPicture(paused, picture);
    EXPECT_TRUE(known) << "the paused window shows no frame of the movie";

    // While paused, '.' shows the next frame and says so; the picture is another frame of the movie.
    SendKey(display, window, XK_period);
    ASSERT_TRUE(WaitFor([&] { return ReadAll(outPath).find("\nframe ") != std::string::npos; }, 10))
        << ReadAll(outPath),
        stop();
    Screenshot stepped;
    ASSERT_TRUE(WaitFor([&] { return TakeScreenshot(window, dir.File("e.xwd"), stepped) && !(stepped == paused); }, 10))
        << "the picture does not change on a step",
        stop();
    known = false;
    for (const auto& picture : host.pictures[0]) known = known || ShowsPicture(stepped, picture);
    EXPECT_TRUE(known) << "the stepped window shows no frame of the movie";

    // 'o' draws the time over the picture, and draws it away again.
    SendKey(display, window, XK_o);
    Screenshot withOverlay;
    ASSERT_TRUE(WaitFor(
        [&] { return TakeScreenshot(window, dir.File("f.xwd"), withOverlay) && !(withOverlay == stepped); }, 10))
        << "no overlay",
        stop();
    SendKey(display, window, XK_o);
    Screenshot withoutOverlay;
    EXPECT_TRUE(WaitFor(
        [&] { return TakeScreenshot(window, dir.File("g.xwd"), withoutOverlay) && withoutOverlay == stepped; }, 10));

    // Fullscreen on this display, which has no window manager: the window covers the screen, and
    // goes back to its size after a second f.
    auto windowIs = [&](int x, int y, int w, int h) {
        XWindowAttributes a;
        return XGetWindowAttributes(display, window, &a) && a.x == x && a.y == y && a.width == w && a.height == h;
    };
    const int screenW = DisplayWidth(display, DefaultScreen(display));
    const int screenH = DisplayHeight(display, DefaultScreen(display));
    XWindowAttributes before;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &before));
    SendKey(display, window, XK_f);
    EXPECT_TRUE(WaitFor([&] { return windowIs(0, 0, screenW, screenH); }, 10))
        << "fullscreen does not cover the screen";
    SendKey(display, window, XK_f);
    EXPECT_TRUE(WaitFor([&] { return windowIs(before.x, before.y, kWidth * kScale, kHeight * kScale); }, 10))
        << "the window does not come back from fullscreen";
    Screenshot back;
    EXPECT_TRUE(WaitFor([&] { return TakeScreenshot(window, dir.File("h.xwd"), back) && back == stepped; }, 10))
        << "the picture is not shown as before fullscreen";

    // q quits: exit 0 and the statistics in words.
    SendKey(display, window, XK_q);
    ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20)) << "the player does not quit",
        stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << HowItEnded(status) << "\n" << ReadAll(errPath);
    const std::string out = ReadAll(outPath);
    EXPECT_NE(out.find("Played "), std::string::npos) << out;
    EXPECT_NE(out.find(" shown, "), std::string::npos) << out;
    EXPECT_EQ(out.find("more pictures"), std::string::npos) << out;
    XCloseDisplay(display);
}

// Every frame a picture of its own: the frame number in the colours of the top row of blocks.
uint16_t NumberedColour(uint32_t frame, uint32_t bx, uint32_t by) {
    if (by != 0) return FixtureColour(frame, bx, by);
    const uint32_t bits = frame >> (bx % 3 * 5);
    return static_cast<uint16_t>(((bits & 31) << 11) | ((bx * 7) & 63) << 5 | (31 - (bits & 31)));
}

std::vector<uint8_t> NumberedMovie(uint32_t frames) {
    MovieWriter w(10.0f, 0, "numbered", "");
    w.AddVideoTrack(VideoTrackSpec{1, kWidth, kHeight, "", ""});
    for (uint32_t f = 0; f < frames; ++f) {
        w.BeginFrame();
        w.PFrame(1, FillPFrame(kWidth, kHeight, NumberedColour, f));
        w.EndFrame();
    }
    return w.Finish();
}

TEST(PlayerUnderX, SeekKeysAndStartLandOnTheFramesTheyName) {
    if (getenv("QB_PLAYER_TESTS") == nullptr) GTEST_SKIP() << "runs under xvfb-run, as the tools_player_tests entry";
    // 150 s at 10 frames/s: room for the ten-second and the one-minute seeks.
    constexpr uint32_t kLong = 1500;
    ScratchDir dir;
    const std::vector<uint8_t> movie = NumberedMovie(kLong);
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), movie));
    const HostCapture host = CaptureAsHost(movie, kLong);
    ASSERT_EQ(host.frames, kLong);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    const std::string outPath = dir.File("out"), errPath = dir.File("err");
    const pid_t pid = StartPlayer(dir.File("m.qobz"), {"--paused", "--start", "1:05"}, outPath, errPath);
    ASSERT_GT(pid, 0);
    auto stop = [&] { StopPlayer(pid); };
    Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindow(display, "qobz - numbered", pid)) != 0; }, 30))
        << ReadAll(errPath),
        stop();
    // --start 1:05 is frame 650, shown paused; the title gives the time and the length.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(outPath).find("paused at frame 650\n") != std::string::npos; }, 30))
        << ReadAll(outPath) << ReadAll(errPath),
        stop();
    EXPECT_TRUE(WaitFor([&] { return Title(display, window) == "qobz - numbered - 1:05 / 2:30"; }, 10))
        << Title(display, window);

    // Each key, what the player says, and the frame then on the screen (paused: the picture is
    // shown at once, without its sound).
    const struct {
        KeySym key;
        const char* says;
        uint32_t frame;
    } steps[] = {
        {XK_Right, "at frame 750 (1:15)", 750}, {XK_Up, "at frame 1350 (2:15)", 1350},
        {XK_Up, "at frame 1499 (2:29)", 1499},  {XK_comma, "frame 1498", 1498},
        {XK_Down, "at frame 898 (1:29)", 898},  {XK_Left, "at frame 798 (1:19)", 798},
        {XK_period, "frame 799", 799},          {XK_Home, "rewound", 0},
        {XK_Left, "at frame 0 (0:00)", 0},      {XK_End, "at frame 1499 (2:29)", 1499},
    };
    size_t said = ReadAll(outPath).size();
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.says);
        SendKey(display, window, step.key);
        const std::string line = std::string("\n") + step.says + "\n";
        ASSERT_TRUE(WaitFor([&] { return ReadAll(outPath).find(line, said - 1) != std::string::npos; }, 10))
            << ReadAll(outPath),
            stop();
        said = ReadAll(outPath).size();
        Screenshot shot;
        EXPECT_TRUE(WaitFor(
            [&] {
                return TakeScreenshot(window, dir.File("s" + std::to_string(n) + ".xwd"), shot) &&
                       ShowsPicture(shot, host.pictures[0][step.frame]);
            },
            10))
            << "the window does not show frame " << step.frame;
        ++n;
    }
    EXPECT_TRUE(WaitFor([&] { return Title(display, window) == "qobz - numbered - 2:29 / 2:30"; }, 10))
        << Title(display, window);

    SendKey(display, window, XK_q);
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20)) << "the player does not quit",
        stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << HowItEnded(status) << "\n" << ReadAll(errPath);
    XCloseDisplay(display);
}

// A track padded to 80x48 that keeps 70x38 as its visible size: the window opens at the visible
// size and shows its part of the picture; --coded-size shows the whole picture.
TEST(PlayerUnderX, OpensAtTheVisibleSizeAndShowsOnlyThatPart) {
    if (getenv("QB_PLAYER_TESTS") == nullptr) GTEST_SKIP() << "runs under xvfb-run, as the tools_player_tests entry";
    constexpr uint32_t kCodedWidth = 80, kCodedHeight = 48, kVisibleWidth = 70, kVisibleHeight = 38;
    ScratchDir dir;
    const std::vector<uint8_t> movie = FixtureMovie(kCodedWidth, kCodedHeight, 4, false, "visible=70x38");
    ASSERT_TRUE(WriteBytes(dir.File("m.qobz"), movie));
    const HostCapture host = CaptureAsHost(movie);
    ASSERT_EQ(host.frames, 4u);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    const struct {
        bool codedSize;
        uint32_t width, height;
    } cases[] = {{false, kVisibleWidth, kVisibleHeight}, {true, kCodedWidth, kCodedHeight}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codedSize ? "--coded-size" : "visible size");
        const std::string outPath = dir.File("out"), errPath = dir.File("err");
        std::vector<std::string> options{"--paused"};
        if (c.codedSize) options.push_back("--coded-size");
        const pid_t pid = StartPlayer(dir.File("m.qobz"), options, outPath, errPath);
        ASSERT_GT(pid, 0);
        auto stop = [&] { StopPlayer(pid); };
        Window window = 0;
        ASSERT_TRUE(WaitFor([&] { return (window = FindWindow(display, "qobz - fixture", pid)) != 0; }, 30))
            << ReadAll(errPath),
            stop();
        ASSERT_TRUE(WaitFor([&] { return ReadAll(outPath).find("paused at frame 0") != std::string::npos; }, 30))
            << ReadAll(errPath),
            stop();
        const std::vector<uint8_t> shown = CropXrgb(host.pictures[0][0], kCodedWidth, c.width, c.height);
        Screenshot shot;
        EXPECT_TRUE(WaitFor(
            [&] {
                return TakeScreenshot(window, dir.File("a.xwd"), shot) && ShowsPicture(shot, shown, c.width, c.height);
            },
            10))
            << "the window is " << shot.width << "x" << shot.height << " and does not show the picture";
        SendKey(display, window, XK_q);
        int status = -1;
        ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20)) << "the player does not quit",
            stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << HowItEnded(status) << "\n" << ReadAll(errPath);
        EXPECT_EQ(ReadAll(errPath), "");
    }
    XCloseDisplay(display);
}

}  // namespace
}  // namespace qb::test
#endif  // QB_HAVE_X11
