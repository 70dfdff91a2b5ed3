// The library's playback statistics in words, as the player prints them when it stops.
#ifndef QB_TOOLS_STATS_REPORT_H
#define QB_TOOLS_STATS_REPORT_H

#include <string>

#include "qobz/qobz.h"

namespace qb::tool {

// A few lines, each ending in a newline. Values that cannot be computed (nothing played yet, no
// time measured) are said to be unknown rather than printed as infinities.
std::string DescribeStatistics(const PlaybackStats& stats);

}  // namespace qb::tool

#endif  // QB_TOOLS_STATS_REPORT_H
