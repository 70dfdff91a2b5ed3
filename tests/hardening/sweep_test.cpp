// Cut-off and damaged movies, swept over their bytes: every call returns, every play ends within the
// calls its bytes allow, and every frame list that lies wholly before the cut or the damaged byte
// plays exactly as in the intact movie (pictures in every format, all the sound), in the first pass,
// after the loop and after Rewind. A file plays as the same bytes in memory do.
//
// Cost: the small movie is cut at every byte in memory; files, whose every open starts a reader
// thread, are cut at a stride and at every chunk boundary. Damage is swept over every byte of the
// header and the first frame lists in memory, and at a stride from files.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hardening/hardening_support.h"

namespace qb {
namespace {

struct Movie {
    std::vector<uint8_t> bytes;
    std::vector<FrameListSpan> frames;
    // The intact movie played once, looked at thoroughly, and at a glance.
    std::vector<SeenFrame> whole;
    std::vector<SeenFrame> glance;
    const std::vector<SeenFrame>& Reference(const PlayPlan& plan) const { return plan.thorough ? whole : glance; }
};

Movie Prepare(const HostileMovieShape& shape) {
    Movie m;
    m.bytes = MakeHostileMovie(shape);
    m.frames = FindFrameLists(m.bytes);
    for (bool thorough : {true, false}) {
        PlayPlan plan;
        plan.maxCalls = CallsAllowed(m.bytes.size());
        plan.thorough = thorough;
        PlayResult r = PlayFromMemory(m.bytes.data(), m.bytes.size(), plan);
        EXPECT_EQ(r.opened, 0);
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(r.consistent) << r.problem;
        (thorough ? m.whole : m.glance) = r.seen;
    }
    return m;
}

const Movie& SmallMovie() {
    static const Movie movie = Prepare(HostileMovieShape{});
    return movie;
}

const Movie& LargerMovie() {
    static const Movie movie = [] {
        HostileMovieShape shape;
        shape.frames = 48;
        shape.width = 64;
        shape.height = 48;
        shape.sampleRate = 11025;
        shape.iFrameEvery = 10;
        shape.fillerBytes = 3000;
        return Prepare(shape);
    }();
    return movie;
}

// Frame lists wholly before offset `at`. A frame list is played only when all of it is there, so
// a movie cut at `at` plays exactly these.
size_t CompleteBefore(const Movie& m, size_t at) {
    size_t n = 0;
    while (n < m.frames.size() && m.frames[n].end <= at) ++n;
    return n;
}

::testing::AssertionResult SameFrames(const std::vector<SeenFrame>& seen, size_t from,
                                      const std::vector<SeenFrame>& reference, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        if (from + k >= seen.size()) {
            return ::testing::AssertionFailure() << "frame " << k << " missing from the pass at " << from;
        }
        if (seen[from + k] != reference[k]) {
            return ::testing::AssertionFailure() << "frame " << k << " of the pass at " << from << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Sane(const PlayResult& r) {
    if (!r.consistent) return ::testing::AssertionFailure() << r.problem;
    if (r.opened == 0 && !r.ended) return ::testing::AssertionFailure() << "never ended";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SamePlay(const PlayResult& a, const PlayResult& b) {
    if (a.opened != b.opened) return ::testing::AssertionFailure() << "opened " << a.opened << " vs " << b.opened;
    if (a.seen.size() != b.seen.size()) {
        return ::testing::AssertionFailure() << a.seen.size() << " frames vs " << b.seen.size();
    }
    for (size_t i = 0; i < a.seen.size(); ++i) {
        if (a.seen[i] != b.seen[i]) return ::testing::AssertionFailure() << "step " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

// A movie cut at `cut`, looped once and rewound at the end: three passes of the frame lists that
// are whole, each the intact movie's frames up to the cut.
void CheckCutPlay(const Movie& m, size_t cut, const PlayPlan& plan, const PlayResult& r) {
    ASSERT_TRUE(Sane(r));
    if (cut < m.frames.front().start) {
        // Without MOVI's frames at hand the movie may or may not open; if it does, it has no frame.
        if (r.opened == 0) {
            EXPECT_EQ(r.seen.size(), 2u);
        }
        return;
    }
    ASSERT_EQ(r.opened, 0);
    size_t complete = CompleteBefore(m, cut);
    ASSERT_EQ(r.seen.size(), complete == 0 ? 2 : 3 * complete);
    for (size_t pass = 0; pass < 3 && complete > 0; ++pass) {
        ASSERT_TRUE(SameFrames(r.seen, pass * complete, m.Reference(plan), complete)) << "pass " << pass;
    }
}

PlayPlan CutPlan(size_t size) {
    PlayPlan plan;
    plan.loopCount = 1;
    plan.rewindAtEnd = true;
    plan.maxCalls = CallsAllowed(size);
    return plan;
}

TEST(TruncationSweep, SmallMovieHoldsEveryChunkKindAndPlaysWhole) {
    const Movie& m = SmallMovie();
    // About 16 KB: small enough to cut at every byte.
    EXPECT_GT(m.bytes.size(), 12000u);
    EXPECT_LT(m.bytes.size(), 20000u);
    ASSERT_EQ(m.whole.size(), m.frames.size());
    // The pictures and the sound change as the movie plays: comparisons below have something to see.
    for (size_t k = 1; k < m.whole.size(); ++k) {
        EXPECT_NE(m.whole[k].pictures, m.whole[k - 1].pictures) << k;
        EXPECT_NE(m.whole[k].sound, m.whole[k - 1].sound) << k;
    }
}

// Every cut plays once, looked at a glance; every 64th cut and every chunk boundary also loop once
// and are rewound at the end (which is where state left over from a cut pass would show), looked at
// thoroughly.
TEST(TruncationSweep, SmallMovieCutAtEveryByteFromMemory) {
    const Movie& m = SmallMovie();
    std::vector<bool> boundary(m.bytes.size() + 1, false);
    for (size_t b : ChunkBoundaries(m.bytes)) {
        if (b < boundary.size()) boundary[b] = true;
    }
    PlayPlan thorough = CutPlan(m.bytes.size());
    PlayPlan once;
    once.maxCalls = thorough.maxCalls;
    once.thorough = false;
    for (size_t cut = 0; cut <= m.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        if (cut % 64 == 0 || boundary[cut]) {
            CheckCutPlay(m, cut, thorough, PlayFromMemory(m.bytes.data(), cut, thorough));
        } else {
            PlayResult r = PlayFromMemory(m.bytes.data(), cut, once);
            ASSERT_TRUE(Sane(r));
            if (cut < m.frames.front().start) continue;
            ASSERT_EQ(r.opened, 0);
            size_t complete = CompleteBefore(m, cut);
            ASSERT_EQ(r.seen.size(), std::max<size_t>(complete, 1));
            ASSERT_TRUE(SameFrames(r.seen, 0, m.glance, complete));
        }
        if (HasFatalFailure()) return;
    }
}

// Offsets worth cutting a movie at: a stride over the whole of it, and every chunk boundary (with
// the byte before and after it when `around`).
std::vector<size_t> CutOffsets(const Movie& m, size_t stride, bool around) {
    std::vector<size_t> cuts;
    for (size_t at = 0; at <= m.bytes.size(); at += stride) cuts.push_back(at);
    for (size_t b : ChunkBoundaries(m.bytes)) {
        for (size_t at : {b - 1, b, b + 1}) {
            if (at <= m.bytes.size() && (around || at == b)) cuts.push_back(at);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

TEST(TruncationSweep, SmallMovieCutFromAFileAtAStrideAndEveryChunkBoundary) {
    const Movie& m = SmallMovie();
    PlayPlan plan = CutPlan(m.bytes.size());
    size_t index = 0;
    for (size_t cut : CutOffsets(m, 211, false)) {
        bool synchronous = index++ % 2 == 1;
        SCOPED_TRACE("cut at " + std::to_string(cut) + (synchronous ? " synchronous" : " threaded"));
        PlayResult file = PlayFromFile(m.bytes.data(), cut, plan, 128, synchronous, "sweep_small_cut.qbz");
        CheckCutPlay(m, cut, plan, file);
        ASSERT_TRUE(SamePlay(file, PlayFromMemory(m.bytes.data(), cut, plan)));
    }
}

TEST(TruncationSweep, LargerMovieCutAtAStrideAndEveryChunkBoundary) {
    const Movie& m = LargerMovie();
    ASSERT_GT(m.bytes.size(), size_t{300000});
    PlayPlan plan = CutPlan(m.bytes.size());
    plan.rewindAtEnd = false;
    plan.loopCount = 0;
    plan.thorough = false;
    for (size_t cut : CutOffsets(m, 1499, false)) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        PlayResult r = PlayFromMemory(m.bytes.data(), cut, plan);
        ASSERT_TRUE(Sane(r));
        if (cut < m.frames.front().start) continue;
        ASSERT_EQ(r.opened, 0);
        ASSERT_EQ(r.seen.size(), std::max<size_t>(CompleteBefore(m, cut), 1));
        ASSERT_TRUE(SameFrames(r.seen, 0, m.glance, CompleteBefore(m, cut)));
    }
}

// Larger than the smallest ring, so that the cut meets a ring that has wrapped, and refills that run
// into the end of the file.
TEST(TruncationSweep, LargerMovieCutFromAFileThroughASmallRing) {
    const Movie& m = LargerMovie();
    ASSERT_GT(m.bytes.size(), size_t{128} * 2048);
    PlayPlan plan = CutPlan(m.bytes.size());
    size_t stride = m.bytes.size() / 23;
    size_t index = 0;
    for (size_t cut = m.frames.front().start; cut <= m.bytes.size(); cut += stride) {
        bool synchronous = index++ % 2 == 1;
        SCOPED_TRACE("cut at " + std::to_string(cut) + (synchronous ? " synchronous" : " threaded"));
        PlayResult file = PlayFromFile(m.bytes.data(), cut, plan, 128, synchronous, "sweep_larger_cut.qbz");
        CheckCutPlay(m, cut, plan, file);
    }
}

// Bytes whose every bit matters to the container: the header before the first frame list, every
// chunk's tag and size (and a list's type), and the fields frame chunks open with (track number,
// piece numbers and sizes, decoded size).
std::vector<bool> StructuralBytes(const Movie& m) {
    std::vector<bool> structural(m.bytes.size(), false);
    for (size_t at = 0; at < m.frames.front().start; ++at) structural[at] = true;
    for (size_t b : ChunkBoundaries(m.bytes)) {
        for (size_t at = b; at < b + 16 && at < structural.size(); ++at) structural[at] = true;
    }
    return structural;
}

// Every byte of the header and the first frame lists inverted, and the structural bytes also with
// their lowest or highest bit flipped; the structural bytes inverted play with one loop, the rest
// once. Every play ends, and the frame lists before the damaged byte play as in the intact movie,
// in every pass.
TEST(CorruptionSweep, EveryByteOfTheHeaderAndFirstFramesFromMemory) {
    const Movie& m = SmallMovie();
    ASSERT_GE(m.frames.size(), 3u);
    const size_t end = m.frames[2].end;
    const std::vector<bool> structural = StructuralBytes(m);
    PlayPlan looped;
    looped.loopCount = 1;
    looped.maxCalls = CallsAllowed(m.bytes.size());
    looped.thorough = false;
    PlayPlan once = looped;
    once.loopCount = 0;
    std::vector<uint8_t> damaged = m.bytes;
    for (size_t at = 0; at < end; ++at) {
        for (uint8_t flip : {0xFF, 0x01, 0x80}) {
            if (flip != 0xFF && !structural[at]) break;
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
            damaged[at] = static_cast<uint8_t>(m.bytes[at] ^ flip);
            PlayResult r =
                PlayFromMemory(damaged.data(), damaged.size(), flip == 0xFF && structural[at] ? looped : once);
            damaged[at] = m.bytes[at];
            ASSERT_TRUE(Sane(r));
            if (at < m.frames.front().start) continue;
            ASSERT_EQ(r.opened, 0);
            size_t complete = CompleteBefore(m, at);
            ASSERT_TRUE(SameFrames(r.seen, 0, m.glance, complete));
            // A second pass starts where the frame number goes back to 0.
            for (size_t j = 1; j < r.seen.size(); ++j) {
                if (r.seen[j].frame == 0) {
                    ASSERT_TRUE(SameFrames(r.seen, j, m.glance, complete)) << "second pass";
                    break;
                }
            }
        }
    }
}

TEST(CorruptionSweep, HeaderAndFirstFramesFromAFileAtAStride) {
    const Movie& m = SmallMovie();
    const size_t end = m.frames[2].end;
    PlayPlan plan;
    plan.loopCount = 1;
    plan.maxCalls = CallsAllowed(m.bytes.size());
    plan.thorough = false;
    std::vector<uint8_t> damaged = m.bytes;
    size_t index = 0;
    for (size_t at = 0; at < end; at += 23) {
        uint8_t flip = index % 3 == 0 ? 0xFF : index % 3 == 1 ? 0x80 : 0x01;
        bool synchronous = index++ % 2 == 1;
        SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip) +
                     (synchronous ? " synchronous" : " threaded"));
        damaged[at] = static_cast<uint8_t>(m.bytes[at] ^ flip);
        PlayResult file = PlayFromFile(damaged.data(), damaged.size(), plan, 128, synchronous, "sweep_damaged.qbz");
        PlayResult memory = PlayFromMemory(damaged.data(), damaged.size(), plan);
        damaged[at] = m.bytes[at];
        ASSERT_TRUE(Sane(file));
        ASSERT_TRUE(SamePlay(file, memory));
    }
}

}  // namespace
}  // namespace qb
