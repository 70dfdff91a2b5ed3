// The playback clock: pacing against Now, pause, frame timing and the statistics.
//
// Comparisons with a value that is not a number are false, so a frame rate of 0 (an infinite
// period) makes no frame due once the clock runs. Statistics report 0 wherever a divisor is 0.
#include "interface/playback_clock.h"

#include <limits>

#include "interface/movie_decoder.h"

namespace qb {

namespace {

// Seconds per frame: a rate of 25 gives 0.04. The division is done in double because FrameDue
// multiplies the result by a frame count, which would magnify a float's rounding error.
double FramePeriod(float frameRate) {
    return frameRate == 0 ? std::numeric_limits<double>::infinity() : 1.0 / static_cast<double>(frameRate);
}

double Quotient(double numerator, double divisor) { return divisor == 0 ? 0 : numerator / divisor; }

}  // namespace

void ResetPlaybackClock(PlaybackClock& clock) {
    clock.clockStarted = false;
    // TakeEndTime keeps the first time it takes, so this flag must clear for the next pass to get
    // an end time of its own.
    clock.endTimeTaken = false;
    clock.paused = false;
    clock.frameOnTime = true;
    clock.frameCounter = 0;
    clock.shownFrames = 0;
    clock.slowestFrame = 0;
    clock.runnerUpFrame = 0;
    clock.elapsedTime = 0;
    clock.decodeTime = 0;
    clock.readTime.store(0);
    clock.convertTime = 0;
    clock.slowestDecodeTime = 0;
    clock.runnerUpDecodeTime = 0;
    clock.pacingStart = 0;
    clock.pacingBase = 0;
    clock.pacingStarted = false;
    clock.seekShift = 0;
}

// The two origins have separate flags because RestartPacingAt clears only pacingStarted: after a
// seek pacing takes a new origin here while startTime, and with it the statistics period, stays.
void StartPlaybackClock(PlaybackClock& clock, double now) {
    if (!clock.clockStarted) {
        clock.startTime = now;
        clock.clockStarted = true;
    }
    if (!clock.pacingStarted) {
        clock.pacingStart = now;
        clock.pacingStarted = true;
    }
}

// Moving the origins hides the pause from later subtractions. Paused at 10 s and resumed at 14 s,
// both move on by 4, so now minus pacingStart is the same at both moments.
void TogglePause(PlaybackClock& clock, double now) {
    if (!clock.paused) {
        clock.paused = true;
        clock.pauseStartTime = now;
        return;
    }
    clock.paused = false;
    double pause = now - clock.pauseStartTime;
    clock.startTime += pause;
    clock.pacingStart += pause;
}

void RestartPacingAt(PlaybackClock& clock, uint32_t frameIndex) {
    // Must run before frameCounter is overwritten. A seek from frame 100 to 40 adds 60, and 40 +
    // 60 is still 100 for the statistics; a forward seek adds a wrapped difference that cancels
    // out the same way in 32-bit arithmetic.
    clock.seekShift += clock.frameCounter - frameIndex;
    clock.frameCounter = frameIndex;
    clock.pacingBase = frameIndex;
    clock.frameOnTime = true;
    clock.justDecoded = false;
    // While paused, pacing starts where the pause began, so that resuming (which moves it on by the
    // pause) makes the frame due at the moment of resuming.
    clock.pacingStarted = clock.paused;
    // Matters only while paused. Otherwise pacingStarted is now false, and StartPlaybackClock sets
    // a fresh origin before FrameDue reads this one.
    clock.pacingStart = clock.pauseStartTime;
}

// due is the end of the current frame's slot and due - period its start. At 25 frames per second
// with n = 3, the frame is due from 0.12 s and counts as a whole period late from 0.16 s.
bool FrameDue(PlaybackClock& clock, double now, float frameRate) {
    double period = FramePeriod(frameRate);
    double elapsed = now - clock.pacingStart;
    uint32_t n = clock.frameCounter - clock.pacingBase;
    double due = static_cast<double>(static_cast<uint32_t>(n + 1u)) * period;
    if (clock.justDecoded) {
        // Lateness is judged once per decoded frame, at the first query after it; later queries
        // leave frameOnTime alone.
        clock.justDecoded = false;
        if (elapsed >= due) {
            clock.frameOnTime = false;
            return true;
        }
        clock.frameOnTime = true;
    }
    // With a frame rate of 0 this is infinity minus infinity, which is not a number, so the result
    // is false.
    return elapsed >= due - period;
}

// A new slowest frame replaces the old one without demoting it. For decode times of 10, 30 and 20
// ms, the 10 is dropped when 30 arrives, and 20 becomes the runner-up.
void RecordDecodeTime(PlaybackClock& clock, double seconds) {
    if (seconds > clock.slowestDecodeTime) {
        clock.slowestDecodeTime = static_cast<float>(seconds);
        clock.slowestFrame = clock.frameCounter;
    } else if (seconds > clock.runnerUpDecodeTime) {
        clock.runnerUpDecodeTime = static_cast<float>(seconds);
        clock.runnerUpFrame = clock.frameCounter;
    }
    clock.decodeTime = static_cast<float>(clock.decodeTime + seconds);
    clock.justDecoded = true;
}

void AddReadTime(PlaybackClock& clock, double seconds) {
    float seen = clock.readTime.load();
    // A failed exchange reloads seen with the current value, so the sum is formed again and no
    // other thread's addition is lost.
    while (!clock.readTime.compare_exchange_weak(seen, static_cast<float>(seen + seconds))) {}
}

PlaybackStats ComputeStatistics(PlaybackClock& clock, float frameRate) {
    // A clock that never started has no period to measure.
    clock.elapsedTime = clock.clockStarted ? static_cast<float>(clock.endTime - clock.startTime) : 0.0f;
    double elapsed = clock.elapsedTime;
    uint32_t frames = clock.frameCounter + clock.seekShift - 1u;
    double perSecond = Quotient(frames, elapsed);
    double read = clock.readTime.load();
    // Only working time is the base, not elapsed time, so the three percentages share out 100:
    // read 1 s, convert 1 s and decode 2 s give 25, 25 and 50.
    double busy = read + clock.convertTime + clock.decodeTime;

    PlaybackStats stats{};
    stats.frameRate = frameRate;
    stats.achievedFrameRate = static_cast<float>(perSecond);
    // With 100 frames in 4 s the achieved rate is 25; if 90 of them were shown, this gives 90 * 25
    // / 100 = 22.5, and droppedFrames is 10.
    stats.shownFrameRate = static_cast<float>(Quotient(clock.shownFrames * perSecond, frames));
    stats.frames = frames;
    stats.droppedFrames = static_cast<int32_t>(frames - clock.shownFrames);
    stats.decodePercent = static_cast<float>(Quotient(clock.decodeTime * 100.0, busy));
    stats.convertPercent = static_cast<float>(Quotient(clock.convertTime * 100.0, busy));
    stats.readPercent = static_cast<float>(Quotient(read * 100.0, busy));
    stats.slowestFrame = clock.slowestFrame;
    stats.runnerUpFrame = clock.runnerUpFrame;
    stats.slowestFrameRate = static_cast<float>(Quotient(1.0, clock.slowestDecodeTime));
    stats.runnerUpFrameRate = static_cast<float>(Quotient(1.0, clock.runnerUpDecodeTime));
    return stats;
}

void MovieDecoder::StartPlaybackClock() {
    if (clock_.clockStarted && clock_.pacingStarted) return;
    qb::StartPlaybackClock(clock_, Now());
}

// The first call fixes the end of the period. Further calls change nothing until the flag clears,
// as it does in ResetPlaybackClock.
void MovieDecoder::TakeEndTime() {
    if (clock_.endTimeTaken) return;
    clock_.endTime = Now();
    clock_.endTimeTaken = true;
}

uint32_t MovieDecoder::GetFrameNumber() { return clock_.frameCounter; }

bool MovieDecoder::NextFrame() {
    if (!movieOpen_) return false;
    StartPlaybackClock();
    if (clock_.paused) return true;
    // Advanced before decoding, so that the counter already names the new frame while DecodeFrame
    // works on it.
    ++clock_.frameCounter;
    return DecodeFrame();
}

bool MovieDecoder::IsFrameDue() {
    if (!clock_.pacingStarted) {
        // A frame decoded before pacing began, as by an open, has no due time to miss, so its
        // pending lateness check is dropped.
        clock_.justDecoded = false;
        return true;
    }
    return FrameDue(clock_, Now(), contents_.frameRate);
}

void MovieDecoder::TogglePause() { qb::TogglePause(clock_, Now()); }

bool MovieDecoder::IsPaused() { return clock_.paused; }

#if QB_STATISTICS_BY_POINTER
PlaybackStats* MovieDecoder::GetStatistics(PlaybackStats* out) {
    // Tested before TakeEndTime, so a call with null does not end the statistics period.
    if (!out) return out;
    TakeEndTime();
    *out = ComputeStatistics(clock_, contents_.frameRate);
    return out;
}
#else
PlaybackStats MovieDecoder::GetStatistics() {
    TakeEndTime();
    return ComputeStatistics(clock_, contents_.frameRate);
}
#endif

}  // namespace qb
