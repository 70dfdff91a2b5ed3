// Compiled, never run: every public header in one C++ translation unit, strict, every warning an error.
#include "qobz/qobz.h"
#include "qobz/qobz_c.h"
#include "qobz/qobz_ext.h"

#include <type_traits>

// The global names are the namespace's types, not copies.
static_assert(std::is_same<MovieInterface, qobz::MovieInterface>::value, "global alias");
static_assert(std::is_same<PixelFormat, qobz::PixelFormat>::value, "global alias");
static_assert(std::is_same<TrackDescriptor, qobz::TrackDescriptor>::value, "global alias");
// The table pointer is all there is: the destructor adds no table entry and no data, and a host
// cannot delete the object through the interface (Qb_Delete does that).
static_assert(sizeof(qobz::MovieInterface) == sizeof(void*), "MovieInterface holds only its table pointer");
static_assert(!std::has_virtual_destructor<qobz::MovieInterface>::value, "no virtual destructor");
static_assert(!std::is_destructible<qobz::MovieInterface>::value, "the destructor is not public");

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
