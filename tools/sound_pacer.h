// Keeps the sound queue of the player in step with the picture clock.
//
// The player queues each frame's sound when the frame is shown, so the library's clock decides how
// fast sound arrives while the sound device's own clock decides how fast it leaves. The two clocks
// drift apart slowly; left alone the queue would grow (sound falling behind the picture) or run dry
// (gaps). Before each chunk is queued, the pacer compares the queue with its target and stretches
// or shrinks the chunk by a few sample frames, duplicating or dropping frames spread evenly over
// it, at most one in fifty, so the correction cannot be heard as a jump. A queue far too long (after
// a stall) is cut back by leaving out whole chunks.
#ifndef QB_TOOLS_SOUND_PACER_H
#define QB_TOOLS_SOUND_PACER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace qb::tool {

class SoundPacer {
public:
    // frameBytes: bytes of one sample frame (all channels). targetBytes: the queue length aimed at,
    // in bytes.
    SoundPacer(size_t frameBytes, size_t targetBytes);

    // Fills `out` with `chunk` adjusted for a queue that now holds `queuedBytes`. Bytes after the
    // last whole sample frame of the chunk are passed through unchanged.
    void Adjust(const uint8_t* chunk, size_t size, size_t queuedBytes, std::vector<uint8_t>& out);

    // Sample frames added (positive) or removed (negative) so far.
    int64_t Correction() const { return correction_; }

    size_t TargetBytes() const { return target_; }

private:
    size_t frameBytes_;
    size_t target_;
    int64_t correction_ = 0;
};

}  // namespace qb::tool

#endif  // QB_TOOLS_SOUND_PACER_H
