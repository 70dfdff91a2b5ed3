// The playback clock, driven by a clock the test sets: when frames fall due, frame skipping,
// pause, the slowest frames and the statistics.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "encoder/movie_writer.h"
#include "interface/movie_decoder.h"
#include "support/test_movie.h"

namespace qb {
namespace {

// The video track lets GetVideoFrame be called and timed, while the empty frames keep decoding out
// of the way: time passes only as the test sets it.
std::vector<uint8_t> EmptyFrames(float rate, uint32_t frames) {
    MovieWriter m(rate);
    VideoTrackSpec v;
    v.width = 16;
    v.height = 16;
    m.AddVideoTrack(v);
    for (uint32_t k = 0; k < frames; ++k) {
        m.BeginFrame();
        m.EndFrame();
    }
    return m.Finish();
}

// A constructor cannot use ASSERT macros, which return from the function, so the result is kept in
// opened and each test asserts it first.
struct OpenMovie {
    explicit OpenMovie(float rate = 25.0f, double origin = 1000.0, const OpenOptions* options = nullptr)
        : bytes(EmptyFrames(rate, 8)) {
        // Set before opening, so that any reading of the clock during the open already sees the
        // origin.
        movie.now = origin;
        opened = movie.OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), options) == 0;
    }
    // Declared before movie on purpose: members are destroyed in reverse order, so the movie goes
    // before the bytes it was opened from.
    std::vector<uint8_t> bytes;
    TestMovie movie;
    bool opened = false;
};

TEST(PlaybackClock, FramesFallDueOnePeriodApart) {
    // The origins are large, as a counter running for days has them; 1000000.3 is no float.
    for (double origin : {1000.0, 1000000.3, 86400.0 * 40 + 0.7}) {
        // Near 1000000 neighbouring floats lie 0.0625 s apart, more than the 0.04 s period, so the
        // steps below come out right only if the time is kept as a double until the origin is
        // subtracted.
        OpenMovie m(25.0f, origin);
        ASSERT_TRUE(m.opened);
        EXPECT_TRUE(m.movie.IsFrameDue());  // the clock has not started
        EXPECT_FALSE(m.movie.Clock().justDecoded);
        ASSERT_TRUE(m.movie.NextFrame());  // starts the clock at origin; frame 1 is due at 0.04 s
        struct Step {
            double at;
            bool due;
            bool onTime;
        } steps[] = {{0.0, false, true}, {0.0399, false, true}, {0.0401, true, true}, {0.07, true, true}};
        // Frame 1 stays on time until frame 2 falls due at 0.08 s, which is why 0.07 is due and
        // still on time.
        for (const Step& s : steps) {
            m.movie.now = origin + s.at;
            EXPECT_EQ(m.movie.IsFrameDue(), s.due) << origin << " at " << s.at;
            EXPECT_EQ(m.movie.Clock().frameOnTime, s.onTime) << origin << " at " << s.at;
        }
        ASSERT_TRUE(m.movie.NextFrame());  // frame 2, looked at only when frame 3 is due already
        m.movie.now = origin + 0.1201;
        EXPECT_TRUE(m.movie.IsFrameDue());
        EXPECT_FALSE(m.movie.Clock().frameOnTime);
    }
}

TEST(PlaybackClock, LateFramesAreSkippedOnlyWhenAllowed) {
    for (uint8_t allow : {0, 1}) {
        OpenOptions options{};
        options.allowFrameSkip = allow;
        OpenMovie m(25.0f, 1000.0, &options);
        ASSERT_TRUE(m.opened);
        ASSERT_TRUE(m.movie.NextFrame());
        // Frame 1 was due at 0.04 s and frame 2 at 0.08 s, so at 0.2 s the current frame is
        // clearly late.
        m.movie.now += 0.2;
        EXPECT_TRUE(m.movie.IsFrameDue());
        ASSERT_FALSE(m.movie.Clock().frameOnTime);
        uint16_t picture[16 * 16];
        // With skipping allowed the late picture is not converted: the call gives 0 and nothing
        // counts as shown. Otherwise lateness has no effect here.
        EXPECT_EQ(m.movie.GetVideoFrame(0, 0, 0, 16, 16, 32, picture, PixelFormat::Rgb565), allow ? 0 : 1);
        EXPECT_EQ(m.movie.Clock().shownFrames, allow ? 0u : 1u);
    }
}

TEST(PlaybackClock, ConversionsCountAsShownOnlyAfterTheFirstFrame) {
    OpenMovie m;
    ASSERT_TRUE(m.opened);
    uint16_t picture[16 * 16];
    // Two readings around a piece of work now differ by 0.25, so each timed call adds exactly
    // that. It is set after the open, whose own decode is therefore not measured with it.
    m.movie.step = 0.25;  // every reading of the clock moves it on
    EXPECT_EQ(m.movie.GetVideoFrame(0, 0, 0, 16, 16, 32, picture, PixelFormat::Rgb565), 1);
    EXPECT_EQ(m.movie.Clock().shownFrames, 0u);
    EXPECT_FLOAT_EQ(m.movie.Clock().convertTime, 0.25f);
    // Converting the first picture starts the clock, even before any NextFrame.
    EXPECT_TRUE(m.movie.Clock().clockStarted);
    ASSERT_TRUE(m.movie.NextFrame());
    // Formats the picture cannot be converted to still count and take time.
    EXPECT_EQ(m.movie.GetVideoFrame(0, 0, 0, 16, 16, 32, picture, static_cast<PixelFormat>(9)), 1);
    EXPECT_EQ(m.movie.GetVideoFrame(5, 0, 0, 16, 16, 32, picture, PixelFormat::Rgb565), 1);
    EXPECT_EQ(m.movie.Clock().shownFrames, 2u);
    // Three conversions at 0.25 each: the one before NextFrame adds its time although it is not
    // counted as shown.
    EXPECT_FLOAT_EQ(m.movie.Clock().convertTime, 0.75f);
    EXPECT_FLOAT_EQ(m.movie.Clock().decodeTime, 0.25f);  // the frame NextFrame decoded
}

// At rate 0 there is no next due time. The first query is still true because the clock has not
// started; once NextFrame starts it, no amount of waiting makes a frame due. NextFrame itself
// advances regardless.
TEST(PlaybackClock, ZeroFrameRateNeverFallsDue) {
    OpenMovie m(0.0f);
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.movie.FrameRate(), 0.0f);
    EXPECT_TRUE(m.movie.IsFrameDue());
    ASSERT_TRUE(m.movie.NextFrame());
    for (double later : {0.0, 1.0, 1e6}) {
        m.movie.now = 1000.0 + later;
        EXPECT_FALSE(m.movie.IsFrameDue()) << later;
    }
}

TEST(PlaybackClock, PauseHoldsTheFrameAndShiftsTheStart) {
    OpenMovie m;
    ASSERT_TRUE(m.opened);
    ASSERT_TRUE(m.movie.NextFrame());
    double start = m.movie.Clock().startTime;
    m.movie.TogglePause();
    EXPECT_TRUE(m.movie.IsPaused());
    m.movie.now += 2.0;
    // While paused the call reports true, so a host's playback loop does not take the pause for
    // the end of the movie.
    EXPECT_TRUE(m.movie.NextFrame());
    EXPECT_EQ(m.movie.GetFrameNumber(), 1u);
    m.movie.TogglePause();
    EXPECT_FALSE(m.movie.IsPaused());
    // Due times count from the start, so moving it by the 2 s of pause keeps the wait from making
    // frames late: frame 2 is due at 1002.08 instead of 1000.08.
    EXPECT_DOUBLE_EQ(m.movie.Clock().startTime, start + 2.0);
    EXPECT_TRUE(m.movie.NextFrame());
    EXPECT_EQ(m.movie.GetFrameNumber(), 2u);
}

TEST(PlaybackClock, KeepsTheSlowestAndRunnerUpFrames) {
    // In the first row 5 leads, 3 becomes runner-up, 8 replaces only the leader, and 4 then beats
    // 3 for second place. In the third row each frame takes the lead, so the runner-up stays at
    // its reset value of 0.
    struct Case {
        std::vector<double> millis;  // decode times at frame counters 1, 2, ...
        float slowest;
        uint32_t slowestFrame;
        float runnerUp;
        uint32_t runnerUpFrame;
    } cases[] = {
        {{5, 3, 8, 4}, 8, 3, 4, 4},  // 5 ms is not pushed down to runner-up
        {{2, 2, 2}, 2, 1, 2, 2},     // ties change nothing: frame 3 replaces neither
        {{1, 2, 3}, 3, 3, 0, 0},
        {{3, 2, 1}, 3, 1, 2, 2},
    };
    for (const Case& c : cases) {
        PlaybackClock clock;
        ResetPlaybackClock(clock);
        double total = 0;
        for (size_t i = 0; i < c.millis.size(); ++i) {
            // Set before recording, since the frame number stored with a time is taken from this
            // counter.
            clock.frameCounter = static_cast<uint32_t>(i + 1);
            RecordDecodeTime(clock, c.millis[i] / 1000);
            total += c.millis[i] / 1000;
        }
        EXPECT_FLOAT_EQ(clock.slowestDecodeTime, c.slowest / 1000);
        EXPECT_EQ(clock.slowestFrame, c.slowestFrame);
        EXPECT_FLOAT_EQ(clock.runnerUpDecodeTime, c.runnerUp / 1000);
        EXPECT_EQ(clock.runnerUpFrame, c.runnerUpFrame);
        EXPECT_FLOAT_EQ(clock.decodeTime, static_cast<float>(total));
        EXPECT_TRUE(clock.justDecoded);
    }
}

TEST(PlaybackClock, StatisticsFromTheClock) {
    PlaybackClock clock;
    ResetPlaybackClock(clock);
    clock.clockStarted = true;
    clock.startTime = 100000.25;
    clock.endTime = 100002.25;
    clock.frameCounter = 11;
    clock.shownFrames = 8;
    clock.decodeTime = 0.5f;
    clock.convertTime = 0.25f;
    AddReadTime(clock, 0.125);
    AddReadTime(clock, 0.125);
    clock.slowestDecodeTime = 0.125f;
    clock.slowestFrame = 3;
    clock.runnerUpDecodeTime = 0.0625f;
    clock.runnerUpFrame = 7;
    PlaybackStats s = ComputeStatistics(clock, 25.0f);
    // ComputeStatistics also writes the elapsed time, 100002.25 - 100000.25, back into the clock
    // it is given.
    EXPECT_FLOAT_EQ(clock.elapsedTime, 2.0f);
    EXPECT_EQ(s.frameRate, 25.0f);
    // The counter of 11 means 10 frames; over 2 s that makes 5 per second, and the 8 shown make 4.
    EXPECT_FLOAT_EQ(s.achievedFrameRate, 5.0f);
    EXPECT_FLOAT_EQ(s.shownFrameRate, 4.0f);
    EXPECT_EQ(s.frames, 10u);
    EXPECT_EQ(s.droppedFrames, 2);
    // The percentages are shares of the measured work, not of the elapsed time: 0.5 + 0.25 + 0.25
    // = 1 s in total, so decoding takes 50 percent although 2 s went by.
    EXPECT_FLOAT_EQ(s.decodePercent, 50.0f);
    EXPECT_FLOAT_EQ(s.convertPercent, 25.0f);
    EXPECT_FLOAT_EQ(s.readPercent, 25.0f);
    EXPECT_EQ(s.slowestFrame, 3u);
    EXPECT_EQ(s.runnerUpFrame, 7u);
    // The rate this frame alone would allow: 1 / 0.125 = 8.
    EXPECT_FLOAT_EQ(s.slowestFrameRate, 8.0f);
    EXPECT_FLOAT_EQ(s.runnerUpFrameRate, 16.0f);

    clock.shownFrames = 14;  // two video tracks converted per frame
    // 10 frames less 14 conversions gives -4, so the field has to be signed.
    EXPECT_EQ(ComputeStatistics(clock, 25.0f).droppedFrames, -4);
}

TEST(PlaybackClock, StatisticsNeverDivideByZero) {
    OpenMovie fresh;
    ASSERT_TRUE(fresh.opened);
    PlaybackStats before = fresh.movie.GetStatistics();  // before any NextFrame
    EXPECT_EQ(before.frames, 0xFFFFFFFFu);

    PlaybackClock zero;
    ResetPlaybackClock(zero);
    zero.clockStarted = true;
    zero.frameCounter = 1;  // no frames: frames 0 and elapsed 0
    PlaybackStats none = ComputeStatistics(zero, 0.0f);
    EXPECT_EQ(none.frames, 0u);

    for (const PlaybackStats& s : {before, none}) {
        // The requested frame rate is left out, as it is 25 for the fresh movie. The wrapped frame
        // count there must not leak into the rates.
        const float fields[] = {s.achievedFrameRate, s.shownFrameRate,   s.decodePercent,    s.convertPercent,
                                s.readPercent,       s.slowestFrameRate, s.runnerUpFrameRate};
        for (float f : fields) {
            EXPECT_TRUE(isfinite(f));
            EXPECT_EQ(f, 0.0f);
        }
    }
}

TEST(PlaybackClock, EndTimeIsFixedByTheFirstStatisticsAfterAReset) {
    OpenMovie m;
    ASSERT_TRUE(m.opened);
    ASSERT_TRUE(m.movie.NextFrame());
    m.movie.now += 2.0;
    // This call fixes the end time at 2 s after the start.
    EXPECT_FLOAT_EQ(m.movie.GetStatistics().achievedFrameRate, 0.0f);  // frames = 0
    ASSERT_TRUE(m.movie.NextFrame());
    m.movie.now += 5.0;
    PlaybackStats s = m.movie.GetStatistics();
    EXPECT_EQ(s.frames, 1u);
    // One frame over the fixed 2 s gives 0.5; over the real 7 s it would be about 0.14.
    EXPECT_FLOAT_EQ(s.achievedFrameRate, 0.5f);  // still over the first two seconds
    ASSERT_EQ(m.movie.Rewind(), 0);
    m.movie.now += 1.0;
    ASSERT_TRUE(m.movie.NextFrame());
    ASSERT_TRUE(m.movie.NextFrame());
    m.movie.now += 0.5;
    // The clock restarted at the first NextFrame after Rewind, so the second before it does not
    // count: 1 frame in 0.5 s gives 2.
    EXPECT_FLOAT_EQ(m.movie.GetStatistics().achievedFrameRate, 2.0f);  // a new period
}

}  // namespace
}  // namespace qb
