/* Compiled, never run: the C header must build cleanly in strict C99 with every warning an error. */
#include "qobz/qobz_c.h"

int QbtHeaderCheckC(QbMovie* movie) {
    QbPlaybackStats stats;
    QB_GET_STATISTICS(movie, &stats);
    return movie->vtbl->Close(QB_SELF(movie)) + (int)stats.frames;
}
