/* Compiled, never run: the C headers must build cleanly in strict C99 with every warning an error. */
#include "qobz/qobz_c.h"
#include "qobz/qobz_ext.h"

int QbtHeaderCheckC(QbMovie* movie) {
    QbPlaybackStats stats;
    QbMovieInfo info;
    uint32_t position = 0;
    info.structSize = sizeof info;
    QB_GET_STATISTICS(movie, &stats);
    if (QbX_GetMovieInfo(movie, &info) != QBX_OK || QbX_GetPosition(movie, &position) != QBX_OK) return -1;
    return movie->vtbl->Close(QB_SELF(movie)) + (int)stats.frames + (int)position;
}
