// The playback clock: pacing against the time source, pause, frame timing and the statistics that
// GetStatistics reports. The clock is a plain record of the movie object; these functions work on
// it, and MovieDecoder supplies the time.
//
// Pacing and statistics share the counters but not their origin: a seek restarts pacing at its
// target (the frame it lands on is due at once, the next one a period later) while the statistics
// go on counting from the last reset.
#ifndef QB_INTERFACE_PLAYBACK_CLOCK_H
#define QB_INTERFACE_PLAYBACK_CLOCK_H

#include <stdint.h>

#include <atomic>

#include "qobz/qobz.h"

namespace qb {

// Durations are 32-bit floats computed in double precision. Absolute times are kept in double
// precision: seconds since the counter's origin grow large, and a float would round them to a
// sixteenth of a second after some days of uptime.
struct PlaybackClock {
    double startTime = 0;            // when the clock started, moved forward by every pause
    double endTime = 0;              // end of the statistics period
    float elapsedTime = 0;           // endTime - startTime, computed by GetStatistics
    float decodeTime = 0;            // seconds spent decoding frames
    std::atomic<float> readTime{0};  // seconds spent refilling the streaming buffer (any thread)
    float convertTime = 0;           // seconds spent converting pictures for the host
    float slowestDecodeTime = 0;
    float runnerUpDecodeTime = 0;  // longest among frames that did not set a new slowest time
    uint32_t frameCounter = 0;     // the current frame's index in this pass
    uint32_t shownFrames = 0;
    uint32_t slowestFrame = 0;
    uint32_t runnerUpFrame = 0;
    bool frameOnTime = false;  // false when the frame last decoded was found a whole period late
    bool justDecoded = false;
    bool clockStarted = false;
    bool endTimeTaken = false;
    bool paused = false;
    bool allowFrameSkip = false;
    double pauseStartTime = 0;

    // Pacing: frame pacingBase is due at pacingStart, each later frame one period after the one
    // before. Without seeks pacingBase is 0 and pacingStart equals startTime.
    double pacingStart = 0;
    uint32_t pacingBase = 0;
    bool pacingStarted = false;
    // What seeks have moved frameCounter by, taken back out of the statistics' frame count, which
    // counts NextFrame advances since the last reset (modulo 2^32).
    uint32_t seekShift = 0;
};

// Counters, statistics, pacing and paused start again; startTime, endTime, justDecoded and
// allowFrameSkip keep their values.
void ResetPlaybackClock(PlaybackClock& clock);
// Starts the clock (and pacing) at time now unless it runs already.
void StartPlaybackClock(PlaybackClock& clock, double now);
// Step 2 onwards of IsFrameDue for a running clock, at time now.
bool FrameDue(PlaybackClock& clock, double now, float frameRate);
// Pauses at time now, or resumes and moves the clock's origins forward by the pause.
void TogglePause(PlaybackClock& clock, double now);
// The current frame becomes frameIndex and pacing restarts there as after a reset: the frame is
// due at once (or, while paused, as soon as playback resumes). Statistics and paused are kept.
void RestartPacingAt(PlaybackClock& clock, uint32_t frameIndex);
// Books one decoded frame that took `seconds`.
void RecordDecodeTime(PlaybackClock& clock, double seconds);
// Adds to readTime; safe against a concurrent GetStatistics.
void AddReadTime(PlaybackClock& clock, double seconds);
// The statistics of a clock whose end time has been taken; every division by zero reports 0.
PlaybackStats ComputeStatistics(PlaybackClock& clock, float frameRate);

}  // namespace qb

#endif  // QB_INTERFACE_PLAYBACK_CLOCK_H
