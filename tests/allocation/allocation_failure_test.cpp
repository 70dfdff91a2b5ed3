// Every allocation the library makes may fail. For N = 1, 2, ... until a run goes through with
// nothing refused, a host session runs with the Nth allocation refused (and, in a second pass, every
// allocation from the Nth on). Whatever fails, every answer is one the interface documents, playback
// ends within its call limit, the same object then closes, reopens with memory back and plays
// exactly as a fresh one, and no file, thread or event is left behind (LeakSanitizer, in the
// sanitizer build, checks the memory).

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "allocation/allocation_hook.h"
#include "hardening/hardening_support.h"
#include "platform/platform.h"
#include "qobz/qobz.h"
#include "support/scratch_file.h"

namespace qb {
namespace {

// A small movie with every chunk kind: two video tracks (I-frames, P-frames of every action, pieces
// gathered over several lists), four sound tracks of every coding and size, unknown chunks.
const std::vector<uint8_t>& SmallMovie() {
    static const std::vector<uint8_t> bytes = [] {
        HostileMovieShape shape;
        shape.frames = 7;
        shape.iFrameEvery = 4;
        return MakeHostileMovie(shape);
    }();
    return bytes;
}

enum class Source { Memory, FileThreaded, FileSynchronous };

struct Session {
    const char* name;
    Source source;
    int32_t loopCount;
    bool rewindAtEnd;
    uint32_t deleteAfterFrames;  // 0: play to the end; otherwise Qb_Delete after this many frames
};

constexpr Session kSessions[] = {
    {"memory, every track and pixel format, a loop and a rewind", Source::Memory, 1, true, 0},
    {"file with the reader thread, rewind", Source::FileThreaded, 0, true, 0},
    {"file read synchronously, rewind", Source::FileSynchronous, 0, true, 0},
    {"file with the reader thread, deleted while playing", Source::FileThreaded, 0, false, 3},
};

OpenOptions OptionsOf(const Session& s) {
    OpenOptions o{};
    o.loopCount = s.loopCount;
    o.bufferSectors = 128;
    o.synchronousReading = s.source == Source::FileSynchronous ? 1 : 0;
    return o;
}

int32_t Open(MovieInterface& movie, const Session& s, const ScratchFile& file) {
    const OpenOptions options = OptionsOf(s);
    if (s.source == Source::Memory) {
        return movie.OpenMemory(SmallMovie().data(), static_cast<uint32_t>(SmallMovie().size()), &options);
    }
    return movie.OpenFile(file.Path(), &options);
}

PlayPlan PlanOf(const Session& s) {
    PlayPlan plan;
    plan.loopCount = s.loopCount;
    plan.rewindAtEnd = s.rewindAtEnd;
    plan.maxCalls = CallsAllowed(SmallMovie().size()) * 4;
    plan.thorough = true;
    return plan;
}

// What a fresh object makes of the session with memory to spare.
PlayResult Reference(MovieInterface& movie, const Session& s, const ScratchFile& file) {
    PlayResult r;
    r.opened = Open(movie, s, file);
    if (r.opened == 0) PlayOpenMovie(movie, PlanOf(s), r);
    movie.Close();
    return r;
}

::testing::AssertionResult SameAs(const PlayResult& got, const PlayResult& want) {
    if (got.opened != want.opened) return ::testing::AssertionFailure() << "opened " << got.opened;
    if (!got.consistent) return ::testing::AssertionFailure() << got.problem;
    if (got.seen.size() != want.seen.size()) {
        return ::testing::AssertionFailure() << got.seen.size() << " frames, not " << want.seen.size();
    }
    for (size_t i = 0; i < got.seen.size(); ++i) {
        if (got.seen[i] != want.seen[i]) return ::testing::AssertionFailure() << "frame " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NothingLeftBehind(const PlatformCounters& before) {
    const PlatformCounters now = GetPlatformCounters();
    if (now.openFiles != before.openFiles || now.runningThreads != before.runningThreads ||
        now.events != before.events) {
        return ::testing::AssertionFailure() << "files " << now.openFiles - before.openFiles << ", threads "
                                             << now.runningThreads - before.runningThreads << ", events "
                                             << now.events - before.events << " left behind";
    }
    return ::testing::AssertionSuccess();
}

// A movie that did not open answers as a closed object does.
::testing::AssertionResult BehavesClosed(MovieInterface& movie) {
    if (movie.NextFrame() || movie.GetTrackCount(3) != 0 || movie.Rewind() != 1 ||
        movie.GetTrackDescriptor(0, 3) != nullptr || movie.GetAudioSize(0) != 0) {
        return ::testing::AssertionFailure() << "a movie that did not open still plays";
    }
    return ::testing::AssertionSuccess();
}

// One run with the hook armed: the session, then (memory back) close, reopen and a full play of the
// same object compared with the reference. Returns whether anything was refused.
bool RunOnce(const Session& s, AllocationFailure mode, uint64_t n, const PlayResult& reference,
             const ScratchFile& file) {
    SCOPED_TRACE(std::string(s.name) + (mode == AllocationFailure::Nth ? ", allocation " : ", allocations from ") +
                 std::to_string(n) + " refused");
    const PlatformCounters before = GetPlatformCounters();
    FailAllocations(mode, n);
    MovieInterface* movie = Qb_New();
    PlayResult r;
    if (movie != nullptr) {
        r.opened = Open(*movie, s, file);
        EXPECT_TRUE(r.opened == 0 || r.opened == 1) << r.opened;
        if (r.opened == 0) {
            if (s.deleteAfterFrames != 0) {
                for (uint32_t i = 0; i < s.deleteAfterFrames; ++i) movie->NextFrame();
                Qb_Delete(movie);
                movie = nullptr;
            } else {
                PlayPlan plan = PlanOf(s);
                plan.rewindAtEnd = false;
                PlayOpenMovie(*movie, plan, r);
                EXPECT_TRUE(r.consistent) << r.problem;
                EXPECT_TRUE(r.ended) << "playback did not end within its call limit";
                if (s.rewindAtEnd) {
                    // A rewind may fail for want of memory (it answers 1); otherwise it plays again.
                    const int32_t rewound = movie->Rewind();
                    if (rewound == 0) {
                        EXPECT_TRUE(PlayOn(*movie, plan, r)) << "the rewound movie did not end";
                        EXPECT_TRUE(r.consistent) << r.problem;
                    } else {
                        EXPECT_EQ(rewound, 1);
                        EXPECT_NE(RefusedAllocations(), 0u) << "Rewind failed with memory to spare";
                        for (int i = 0; i < 3; ++i) movie->NextFrame();
                    }
                }
            }
        } else {
            EXPECT_TRUE(BehavesClosed(*movie));
        }
        if (movie != nullptr) {
            EXPECT_EQ(movie->Close(), 0);
        }
    }
    const bool refused = RefusedAllocations() != 0;
    FailAllocations(AllocationFailure::None);

    if (movie == nullptr) movie = Qb_New();
    EXPECT_NE(movie, nullptr);
    if (movie != nullptr) {
        EXPECT_TRUE(SameAs(Reference(*movie, s, file), reference));
        Qb_Delete(movie);
    }
    EXPECT_TRUE(NothingLeftBehind(before));
    return refused;
}

TEST(AllocationFailure, EverySessionSurvivesEachRefusedAllocation) {
    ScratchFile file("allocation_failure.qbz", SmallMovie());
    for (const Session& s : kSessions) {
        MovieInterface* fresh = Qb_New();
        ASSERT_NE(fresh, nullptr);
        const PlayResult reference = Reference(*fresh, s, file);
        Qb_Delete(fresh);
        ASSERT_EQ(reference.opened, 0) << s.name;
        ASSERT_FALSE(reference.seen.empty());

        for (AllocationFailure mode : {AllocationFailure::Nth, AllocationFailure::FromNth}) {
            uint64_t n = 1;
            // A session makes a few dozen allocations; the bound only stops a hook that never bites.
            for (; n < 10000; ++n) {
                if (!RunOnce(s, mode, n, reference, file)) break;
                if (::testing::Test::HasFailure()) return;
            }
            EXPECT_GT(n, 1u) << s.name << ": the session allocated nothing through the hook";
            EXPECT_LT(n, 10000u) << s.name << ": allocations were still refused after 10000 runs";
        }
    }
}

// The hook itself: it refuses exactly what it is told to, and only nothrow allocations.
TEST(AllocationFailure, HookRefusesTheNthNothrowAllocationOnly) {
    FailAllocations(AllocationFailure::Nth, 2);
    int* a = new (std::nothrow) int(1);
    int* b = new (std::nothrow) int(2);
    std::vector<int> plain(100, 3);  // throwing form: never refused
    int* c = new (std::nothrow) int(3);
    FailAllocations(AllocationFailure::None);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(plain[99], 3);
    delete a;
    delete c;

    FailAllocations(AllocationFailure::FromNth, 2);
    int* d = new (std::nothrow) int(4);
    int* e = new (std::nothrow) int[8];
    int* f = new (std::nothrow) int(6);
    EXPECT_EQ(NothrowAllocations(), 3u);
    EXPECT_EQ(RefusedAllocations(), 2u);
    FailAllocations(AllocationFailure::None);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(f, nullptr);
    delete d;
}

}  // namespace
}  // namespace qb
