// Statistics in words.
#include "stats_report.h"

#include <math.h>
#include <stdio.h>

namespace qb::tool {

namespace {

std::string Rate(float value) {
    if (!isfinite(value) || value < 0) return "an unknown rate";
    char buf[48];
    snprintf(buf, sizeof buf, "%.1f frames/s", static_cast<double>(value));
    return buf;
}

std::string Percent(float value) {
    if (!isfinite(value)) return "unknown";
    char buf[32];
    snprintf(buf, sizeof buf, "%.0f%%", static_cast<double>(value));
    return buf;
}

}  // namespace

std::string DescribeStatistics(const PlaybackStats& s) {
    std::string out;
    char line[256];
    // `frames` is the frame counter less one, so 4294967295 means no frame was advanced.
    if (s.frames == 0xFFFFFFFFu) {
        out += "Statistics: no frame was played.\n";
        return out;
    }
    snprintf(line, sizeof line, "Statistics: %u frames played at %s (the movie's rate is %s).\n", s.frames,
             Rate(s.achievedFrameRate).c_str(), Rate(s.frameRate).c_str());
    out += line;
    if (s.droppedFrames >= 0) {
        snprintf(line, sizeof line, "Shown at %s; %d frames dropped as late.\n", Rate(s.shownFrameRate).c_str(),
                 s.droppedFrames);
    } else {
        snprintf(line, sizeof line, "Shown at %s; %d more pictures shown than frames played.\n",
                 Rate(s.shownFrameRate).c_str(), -s.droppedFrames);
    }
    out += line;
    snprintf(line, sizeof line, "Busy time: decoding %s, converting %s, reading from disk %s.\n",
             Percent(s.decodePercent).c_str(), Percent(s.convertPercent).c_str(), Percent(s.readPercent).c_str());
    out += line;
    if (isfinite(s.slowestFrameRate) && s.slowestFrameRate > 0) {
        snprintf(line, sizeof line, "Slowest frame: %u (decoded at %s)", s.slowestFrame,
                 Rate(s.slowestFrameRate).c_str());
        out += line;
        if (isfinite(s.runnerUpFrameRate) && s.runnerUpFrameRate > 0) {
            snprintf(line, sizeof line, "; runner-up: %u (%s)", s.runnerUpFrame, Rate(s.runnerUpFrameRate).c_str());
            out += line;
        }
        out += ".\n";
    }
    return out;
}

}  // namespace qb::tool
