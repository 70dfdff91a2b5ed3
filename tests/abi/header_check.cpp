// Compiled, never run: both public headers in one C++ translation unit, strict, every warning an error.
#include "qobz/qobz.h"
#include "qobz/qobz_c.h"

int QbtHeaderCheckCpp(MovieInterface* movie, QbMovie* cMovie) {
    QbPlaybackStats cStats;
    QB_GET_STATISTICS(cMovie, &cStats);
    const PlaybackStats stats = movie->GetStatistics();
    return movie->Close() + static_cast<int>(stats.frames + cStats.frames);
}
