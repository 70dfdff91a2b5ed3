// The player's drift correction: a queue near its target passes chunks through, a long queue loses
// a few evenly spread sample frames, a short one gains some, and a stalled one drops whole chunks.
#include "sound_pacer.h"

#include <gtest/gtest.h>

namespace qb::tool {
namespace {

// A chunk of `frames` 16-bit stereo sample frames, frame i holding the values (i, 1000 + i).
std::vector<uint8_t> Chunk(size_t frames) {
    std::vector<uint8_t> c;
    for (size_t i = 0; i < frames; ++i) {
        for (size_t v : {i, 1000 + i}) {
            c.push_back(static_cast<uint8_t>(v));
            c.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return c;
}

size_t FrameValue(const std::vector<uint8_t>& c, size_t frame) { return c[4 * frame] | (c[4 * frame + 1] << 8); }

TEST(SoundPacer, CorrectsTowardsTheTargetWithinBounds) {
    const size_t kFrames = 1000, kBytes = 4 * kFrames, kTarget = 8000;
    struct Case {
        size_t queued;
        int64_t change;  // sample frames added or removed
    };
    const Case cases[] = {
        {kTarget, 0},
        {kTarget + kBytes / 2, 0},  // inside the dead band
        {kTarget - kBytes / 2, 0},
        {kTarget + 40, 0},
        {kTarget + kBytes, -20},  // 1000 frames too many: at most one in fifty goes
        {kTarget + kBytes / 2 + 40, -20},
        {0, 20},  // running dry: frames are repeated
        {kTarget + 7 * kBytes, -20},
        {kTarget + 9 * kBytes, -1000},  // a stall: the whole chunk is left out
    };
    const std::vector<uint8_t> chunk = Chunk(kFrames);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        SoundPacer pacer(4, kTarget);
        std::vector<uint8_t> out;
        pacer.Adjust(chunk.data(), chunk.size(), c.queued, out);
        EXPECT_EQ(pacer.Correction(), c.change);
        EXPECT_EQ(static_cast<int64_t>(out.size()), static_cast<int64_t>(chunk.size()) + 4 * c.change);
        if (out.empty()) continue;
        // Whole frames only, in order, first and last kept, changes spread over the chunk.
        size_t previous = FrameValue(out, 0), repeats = 0, gaps = 0, largestRun = 0, run = 0;
        EXPECT_EQ(previous, 0u);
        for (size_t f = 1; f < out.size() / 4; ++f) {
            const size_t v = FrameValue(out, f);
            EXPECT_EQ(out[4 * f + 2] | (out[4 * f + 3] << 8), 1000 + v);
            EXPECT_GE(v, previous);
            repeats += v == previous;
            gaps += v > previous + 1;
            run = (v == previous || v > previous + 1) ? 0 : run + 1;
            largestRun = std::max(largestRun, run);
            previous = v;
        }
        EXPECT_EQ(static_cast<int64_t>(repeats) - static_cast<int64_t>(gaps), c.change);
        if (c.change != 0) {
            EXPECT_LE(largestRun, 2 * kFrames / 20);
        }
        EXPECT_EQ(previous, kFrames - 1);
    }
}

TEST(SoundPacer, PassesPartialFramesAndTinyChunksThrough) {
    SoundPacer pacer(4, 100);
    std::vector<uint8_t> out;
    const std::vector<uint8_t> odd{1, 2, 3};
    pacer.Adjust(odd.data(), odd.size(), 0, out);
    EXPECT_EQ(out, odd);
    std::vector<uint8_t> one = Chunk(1);
    one.push_back(9);
    pacer.Adjust(one.data(), one.size(), 130, out);  // never drops the only frame
    EXPECT_EQ(out, one);
}

}  // namespace
}  // namespace qb::tool
