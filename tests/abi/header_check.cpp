// Compiled, never run: every public header in one C++ translation unit, strict, every warning an error.
#include "qobz/qobz.h"
#include "qobz/qobz_c.h"
#include "qobz/qobz_ext.h"

int QbtHeaderCheckCpp(MovieInterface* movie, QbMovie* cMovie) {
    QbPlaybackStats cStats;
    QB_GET_STATISTICS(cMovie, &cStats);
    const PlaybackStats stats = movie->GetStatistics();
    uint32_t keyFrames[4];
    uint32_t count = 0;
    if (QbX_GetKeyFrames(movie, keyFrames, 4, &count) != QBX_OK) return -1;
    if (QbX_SeekToFrame(movie, keyFrames[0], QBX_SEEK_KEY_FRAME) != QBX_OK) return -1;
    return movie->Close() + static_cast<int>(stats.frames + cStats.frames + count);
}
