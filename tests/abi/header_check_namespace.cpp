// Compiled, never run: a host with names of its own that the header's global aliases would clash
// with turns the aliases off and uses the qualified names. Both headers, every warning an error.
#define QB_NO_GLOBAL_NAMES
#include "qobz/qobz.h"
#include "qobz/qobz_c.h"

#include <type_traits>

// An engine's own types under the names the library also uses.
enum class PixelFormat { Indexed8, Bgra32 };
struct TrackKind {
    int id;
};
class MovieInterface {
public:
    virtual ~MovieInterface() = default;
    virtual int Play() = 0;
};

static_assert(!std::is_same<PixelFormat, qobz::PixelFormat>::value, "the host's PixelFormat is its own");

int QbtHeaderCheckNamespace(qobz::MovieInterface* movie, MovieInterface* engineMovie) {
    const qobz::PlaybackStats stats = movie->GetStatistics();
    qobz::MovieInterface* other = Qb_New();
    const int32_t opened = other ? other->OpenFile("x", nullptr) : 1;
    Qb_Delete(other);
    return engineMovie->Play() + opened + static_cast<int>(stats.frames) +
           movie->GetVideoFrame(0, 0, 0, 1, 1, 4, nullptr, qobz::PixelFormat::Xrgb32) +
           static_cast<int>(PixelFormat::Bgra32) + TrackKind{2}.id;
}
