// The player's exit report.
#include "stats_report.h"

#include <math.h>
#include <stdio.h>

#include "command_line.h"

namespace qb::tool {

namespace {

// Turns the player's own counts and the library's measurements into the sentences shown at exit.
// DescribePlayback appends one sentence after another to a string, leaving out those whose figures
// are missing, and takes its numbers as words from Rate and Percent. Both helpers test for
// infinities and NaN before formatting, so such a value reads as unknown; Rate treats a negative
// value the same way.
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

std::string DescribePlayback(const PlayCounts& c, const PlaybackStats& s) {
    std::string out;
    char line[256];
    // With nothing played, the measurements are not looked at and this sentence is the whole
    // report.
    if (c.played == 0) return "No frame was played.\n";
    out += "Played " + Plural(c.played, "frame");
    if (c.passes > 1) out += " in " + Plural(c.passes, "pass", "passes");
    if (c.hasVideo) {
        out += ": " + std::to_string(c.shown) + " shown, " + std::to_string(c.skipped) + " skipped as late.\n";
    } else {
        out += " of sound (no picture).\n";
    }
    // `frames` is the frame counter less one, so 4294967295 means the library advanced no frame.
    if (s.frames != 0xFFFFFFFFu) {
        // The temporary strings from Rate live until the end of this statement, so their c_str()
        // pointers hold for the call.
        snprintf(line, sizeof line, "%s at %s (the movie's rate is %s).\n",
                 c.passes > 1 ? "The last pass ran" : "It ran", Rate(s.achievedFrameRate).c_str(),
                 Rate(s.frameRate).c_str());
        out += line;
    }
    snprintf(line, sizeof line, "Busy time: decoding %s, converting %s, reading from disk %s.\n",
             Percent(s.decodePercent).c_str(), Percent(s.convertPercent).c_str(), Percent(s.readPercent).c_str());
    out += line;
    if (isfinite(s.slowestFrameRate) && s.slowestFrameRate > 0) {
        snprintf(line, sizeof line, "Slowest frame: %u (decoded at %s)", s.slowestFrame,
                 Rate(s.slowestFrameRate).c_str());
        out += line;
        // Nested, so a runner-up is named only after a slowest frame; the full stop below closes
        // the sentence in either case.
        if (isfinite(s.runnerUpFrameRate) && s.runnerUpFrameRate > 0) {
            snprintf(line, sizeof line, "; runner-up: %u (%s)", s.runnerUpFrame, Rate(s.runnerUpFrameRate).c_str());
            out += line;
        }
        out += ".\n";
    }
    if (c.soundCorrectionMs != 0) {
        // The sign is told in words, so -12 prints as "12 ms left out".
        snprintf(line, sizeof line, "Sound kept in step with the picture: %.0f ms %s.\n", fabs(c.soundCorrectionMs),
                 c.soundCorrectionMs > 0 ? "added" : "left out");
        out += line;
    }
    return out;
}

}  // namespace qb::tool
