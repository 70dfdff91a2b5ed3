// What the player tells when it stops: its own counts of the frames it played and showed, and the
// library's measurements (rates, busy time, slowest frames), in words.
#ifndef QB_TOOLS_STATS_REPORT_H
#define QB_TOOLS_STATS_REPORT_H

#include <stdint.h>

#include <string>

#include "qobz/qobz.h"

namespace qb::tool {

struct PlayCounts {
    uint64_t played = 0;           // frames the movie went through, over every pass
    uint64_t shown = 0;            // pictures drawn from them
    uint64_t skipped = 0;          // frames whose picture the library skipped as late
    uint64_t passes = 1;           // times the movie was played (looping)
    bool hasVideo = true;          // false when only sound was played
    double soundCorrectionMs = 0;  // sound added (positive) or left out to stay with the picture
};

// A few lines, each ending in a newline. Values that cannot be computed (nothing played yet, no
// time measured) are said to be unknown rather than printed as infinities.
std::string DescribePlayback(const PlayCounts& counts, const PlaybackStats& stats);

}  // namespace qb::tool

#endif  // QB_TOOLS_STATS_REPORT_H
