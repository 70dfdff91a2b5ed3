// Drift correction for the player's sound queue.
#include "sound_pacer.h"

#include <algorithm>

namespace qb::tool {

namespace {
constexpr size_t kMaxCorrectionDivisor = 50;  // at most one frame in fifty added or dropped
constexpr size_t kStallChunks = 8;            // a queue this many chunks beyond its target is cut back
}  // namespace

SoundPacer::SoundPacer(size_t frameBytes, size_t targetBytes)
    : frameBytes_(std::max<size_t>(frameBytes, 1)), target_(targetBytes) {}

void SoundPacer::Adjust(const uint8_t* chunk, size_t size, size_t queuedBytes, std::vector<uint8_t>& out) {
    out.clear();
    const size_t frames = size / frameBytes_;
    if (frames == 0) {
        out.assign(chunk, chunk + size);
        return;
    }
    if (queuedBytes > target_ + kStallChunks * size) {
        correction_ -= static_cast<int64_t>(frames);
        return;
    }
    // Within half a chunk of the target nothing is changed, so ordinary jitter in when frames are
    // shown does not turn into corrections.
    const int64_t error = static_cast<int64_t>(queuedBytes) - static_cast<int64_t>(target_);
    const int64_t deadBand = static_cast<int64_t>(size / 2);
    int64_t change = 0;  // frames to add (positive) or drop (negative)
    if (error > deadBand || error < -deadBand) {
        const int64_t limit = static_cast<int64_t>(std::max<size_t>(frames / kMaxCorrectionDivisor, 1));
        change = std::clamp<int64_t>(-(error / static_cast<int64_t>(frameBytes_)), -limit, limit);
        if (frames < 2 && change < 0) change = 0;  // never drop the only frame
    }
    correction_ += change;
    const size_t count = static_cast<size_t>(change < 0 ? -change : change);
    out.reserve(size + count * frameBytes_);
    // The frames touched are spread evenly, each in the middle of its share of the chunk, so the
    // first and last frames stay as they are.
    size_t touched = 0;
    size_t nextTouch = count > 0 ? frames / (2 * count) : frames;
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* f = chunk + i * frameBytes_;
        const bool touch = i == nextTouch;
        if (touch) {
            ++touched;
            nextTouch = touched < count ? (2 * touched + 1) * frames / (2 * count) : frames;
        }
        if (touch && change < 0) continue;
        out.insert(out.end(), f, f + frameBytes_);
        if (touch && change > 0) out.insert(out.end(), f, f + frameBytes_);
    }
    out.insert(out.end(), chunk + frames * frameBytes_, chunk + size);
}

}  // namespace qb::tool
