// Frame-by-frame fingerprints of a whole movie: see web_digest.h.
#include "web_digest.h"

#include <stdio.h>

namespace qb::web {

namespace {

// Empty input returns the starting value, so a frame without sound prints cbf29ce484222325, not
// zero.
uint64_t Fnv1a(const uint8_t* bytes, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

uint32_t PlayThrough(WebMovie& movie, std::string* digests) {
    if (movie.FrameCount() == 0 || !movie.Seek(0)) return 0;
    uint32_t frames = 0;
    for (;;) {
        // Both are fetched even when `digests` is null, so that run still converts every picture
        // it reaches.
        const uint8_t* picture = movie.Picture();
        const std::vector<uint8_t>& sound = movie.FrameSound();
        ++frames;
        if (digests != nullptr) {
            char line[64];
            // A null picture prints as sixteen zeros; the longest line takes 46 bytes with its
            // terminator.
            snprintf(line, sizeof line, "%u %016llx %016llx\n", movie.Position(),
                     static_cast<unsigned long long>(picture ? Fnv1a(picture, movie.PictureBytes()) : 0),
                     static_cast<unsigned long long>(Fnv1a(sound.data(), sound.size())));
            *digests += line;
        }
        // Also false when NextFrame() fails early, so the result can be below FrameCount().
        if (!movie.Advance()) break;
    }
    return frames;
}

}  // namespace qb::web
