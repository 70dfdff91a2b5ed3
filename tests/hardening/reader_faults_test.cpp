// The reader thread against a file that fails under it: reads that fail or come up short at any
// refill, a file removed or shortened while it plays, and the host closing, rewinding, reopening or
// deleting the movie while a refill runs. Playback ends cleanly with the bytes that arrived, nothing
// hangs (each such test runs under a watchdog with a generous limit), and every file, thread and
// event is released. The linux-tsan build runs these for races.

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "encoder/movie_writer.h"
#include "hardening/hardening_support.h"
#include "interface/streaming_movie_decoder.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "support/scratch_file.h"

namespace qb {
namespace {

constexpr double kHangLimitSeconds = 120;
constexpr uint32_t kSmallRing = 128;  // sectors

// About four times the smallest ring, so a play refills many times and wraps the ring.
const std::vector<uint8_t>& StreamedMovie() {
    static const std::vector<uint8_t> bytes = [] {
        HostileMovieShape shape;
        shape.frames = 64;
        shape.width = 64;
        shape.height = 48;
        shape.sampleRate = 11025;
        shape.iFrameEvery = 10;
        shape.fillerBytes = 14000;
        return MakeHostileMovie(shape);
    }();
    return bytes;
}

PlayPlan OnePass(size_t size, bool thorough = true) {
    PlayPlan plan;
    plan.maxCalls = CallsAllowed(size);
    plan.thorough = thorough;
    return plan;
}

OpenOptions StreamOptions(uint32_t ringSectors, bool synchronous, int32_t loopCount = 0) {
    OpenOptions o{};
    o.bufferSectors = ringSectors;
    o.synchronousReading = synchronous ? 1 : 0;
    o.loopCount = loopCount;
    return o;
}

::testing::AssertionResult SameSeen(const PlayResult& a, const PlayResult& b) {
    if (!a.consistent) return ::testing::AssertionFailure() << a.problem;
    if (!a.ended) return ::testing::AssertionFailure() << "never ended";
    if (a.seen.size() != b.seen.size()) {
        return ::testing::AssertionFailure() << a.seen.size() << " frames vs " << b.seen.size();
    }
    for (size_t i = 0; i < a.seen.size(); ++i) {
        if (a.seen[i] != b.seen[i]) return ::testing::AssertionFailure() << "frame " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

// Nothing of the layer is left over since `before`.
::testing::AssertionResult NothingLeftBehind(const PlatformCounters& before) {
    PlatformCounters now = GetPlatformCounters();
    if (now.openFiles != before.openFiles || now.runningThreads != before.runningThreads ||
        now.events != before.events) {
        return ::testing::AssertionFailure() << "files " << now.openFiles - before.openFiles << ", threads "
                                             << now.runningThreads - before.runningThreads << ", events "
                                             << now.events - before.events << " left behind";
    }
    return ::testing::AssertionSuccess();
}

struct ReadFaultCase {
    PlatformFault fault;
    uint32_t shortBytes;
    uint32_t stride;  // over the reads of a play
};

// A failed or short read at every read of a play, in both reading modes: the movie plays the bytes
// that arrived as the same bytes in memory do, and ends. A refused unbuffered read (at every third
// read) changes nothing.
TEST(ReaderFaults, ReadFaultAtEveryRefill) {
    const std::vector<uint8_t>& bytes = StreamedMovie();
    ASSERT_GT(bytes.size(), size_t{3} * kSmallRing * kSectorSize);
    ScratchFile scratch("reader_faults_every_read.qbz", bytes);
    const PlayPlan plan = OnePass(bytes.size(), false);
    const PlayResult whole = PlayFromMemory(bytes.data(), bytes.size(), plan);
    ASSERT_TRUE(whole.consistent && whole.ended);
    const ReadFaultCase cases[] = {
        {PlatformFault::ReadFailed, 0, 1},
        {PlatformFault::ReadShort, 5 * kSectorSize + 100, 1},
        {PlatformFault::ReadRefusedUnbuffered, 0, 3},
    };
    for (bool synchronous : {false, true}) {
        // The reads a clean play makes.
        uint32_t reads = 0;
        {
            PlatformCounters before = GetPlatformCounters();
            StreamingMovieDecoder movie;
            OpenOptions options = StreamOptions(kSmallRing, synchronous);
            ASSERT_EQ(movie.OpenFile(scratch.Path(), &options), 0);
            PlayResult clean;
            PlayOpenMovie(movie, plan, clean);
            ASSERT_TRUE(SameSeen(clean, whole));
            reads = GetPlatformCounters().reads - before.reads;
            ASSERT_GT(reads, 4u);
        }
        for (const ReadFaultCase& c : cases) {
            for (uint32_t skip = 0; skip < reads; skip += c.stride) {
                SCOPED_TRACE(std::string(synchronous ? "synchronous" : "threaded") + ", fault " +
                             std::to_string(static_cast<int>(c.fault)) + " at read " + std::to_string(skip));
                PlatformCounters before = GetPlatformCounters();
                {
                    StreamingMovieDecoder movie;
                    OpenOptions options = StreamOptions(kSmallRing, synchronous);
                    InjectPlatformFault(c.fault, skip, c.shortBytes);
                    int32_t opened = movie.OpenFile(scratch.Path(), &options);
                    if (opened != 0) {
                        // Only a first filling that brought nothing leaves no header to open.
                        InjectPlatformFault(PlatformFault::None);
                        EXPECT_EQ(skip, 0u);
                        EXPECT_EQ(c.fault, PlatformFault::ReadFailed);
                        continue;
                    }
                    PlayResult file;
                    PlayOpenMovie(movie, plan, file);
                    InjectPlatformFault(PlatformFault::None);
                    if (c.fault == PlatformFault::ReadRefusedUnbuffered) {
                        ASSERT_TRUE(SameSeen(file, whole));
                    } else {
                        uint64_t arrived = movie.Streaming().FilledEnd();
                        ASSERT_TRUE(movie.Streaming().EndOfFile());
                        // A short read at the end of the file may bring all there was.
                        ASSERT_LE(arrived, bytes.size());
                        ASSERT_TRUE(SameSeen(file, PlayFromMemory(bytes.data(), static_cast<size_t>(arrived), plan)));
                    }
                }
                ASSERT_TRUE(NothingLeftBehind(before));
            }
        }
    }
}

void RemoveOrShorten(const char* path, int64_t newSize, bool* done) {
    std::error_code error;
    if (newSize < 0) {
        *done = remove(path) == 0;
    } else {
        std::filesystem::resize_file(path, static_cast<uintmax_t>(newSize), error);
        *done = !error;
    }
}

struct ChangeCase {
    const char* name;
    int64_t newSize;  // -1: the file is removed
    uint32_t afterFrames;
};

// The file removed or shortened on disk part way through. A shortened file plays the bytes that
// arrived, then after Rewind plays what the file now holds; a removed one plays what the open file
// still gives and then can be played no more: the loop and Rewind fail and the movie ends. Where the
// system does not let an open file be removed or shortened, the movie plays whole.
TEST(ReaderFaults, FileRemovedOrShortenedWhilePlaying) {
    const std::vector<uint8_t>& bytes = StreamedMovie();
    const int64_t size = static_cast<int64_t>(bytes.size());
    const PlayPlan plan = OnePass(bytes.size());
    const PlayResult whole = PlayFromMemory(bytes.data(), bytes.size(), plan);
    const ChangeCase cases[] = {
        {"removed at once", -1, 0},
        {"removed late", -1, 40},
        {"emptied", 0, 3},
        {"cut inside the header", 300, 1},
        {"cut to one ring", int64_t{kSmallRing} * kSectorSize, 2},
        {"cut to half", size / 2, 10},
        {"cut by one byte", size - 1, 30},
    };
    for (const ChangeCase& c : cases) {
        for (bool synchronous : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (synchronous ? ", synchronous" : ", threaded"));
            PlatformCounters before = GetPlatformCounters();
            ScratchFile scratch("reader_faults_changing.qbz", bytes);
            struct Run {
                const ChangeCase* change;
                const char* path;
                const PlayPlan* plan;
                OpenOptions options;
                PlayResult first, again;
                int32_t opened = 1, rewound = 1;
                bool changed = false;
                uint64_t arrived = 0;
                bool loopedOn = true;
            } run{&c, scratch.Path(), &plan, StreamOptions(kSmallRing, synchronous, c.newSize < 0 ? 1 : 0)};
            RunOrAbortAfter(
                kHangLimitSeconds, c.name,
                [](void* context) {
                    Run& r = *static_cast<Run*>(context);
                    StreamingMovieDecoder movie;
                    r.opened = movie.OpenFile(r.path, &r.options);
                    if (r.opened != 0) return;
                    PlayPlan partial = *r.plan;
                    partial.maxCalls = r.change->afterFrames;
                    PlayOpenMovie(movie, partial, r.first);
                    RemoveOrShorten(r.path, r.change->newSize, &r.changed);
                    PlayPlan rest = *r.plan;
                    rest.maxCalls *= 2;  // a file that could not be removed plays its loop
                    r.first.ended = PlayOn(movie, rest, r.first);
                    r.arrived = movie.Streaming().FilledEnd();
                    r.loopedOn = movie.NextFrame();
                    r.rewound = movie.Rewind();
                    if (r.rewound == 0) PlayOpenMovie(movie, *r.plan, r.again);
                    movie.Close();
                },
                &run);
            ASSERT_EQ(run.opened, 0);
            EXPECT_TRUE(run.first.consistent) << run.first.problem;
            EXPECT_TRUE(run.first.ended);
            EXPECT_FALSE(run.loopedOn);
            if (!run.changed) {
                // The system kept the file as it was.
                EXPECT_EQ(run.arrived, bytes.size());
                EXPECT_EQ(run.rewound, 0);
            } else if (c.newSize < 0) {
                // One pass of the whole movie: the loop's reopening failed, and so does Rewind.
                EXPECT_TRUE(SameSeen(run.first, whole));
                EXPECT_EQ(run.rewound, 1);
            } else {
                // What arrived plays as those bytes in memory do; after Rewind the shortened file
                // plays as its bytes in memory do.
                ASSERT_LE(run.arrived, bytes.size());
                EXPECT_TRUE(SameSeen(run.first, PlayFromMemory(bytes.data(), static_cast<size_t>(run.arrived), plan)));
                PlayResult shortened = PlayFromMemory(bytes.data(), static_cast<size_t>(c.newSize), plan);
                if (shortened.opened == 0) {
                    ASSERT_EQ(run.rewound, 0);
                    EXPECT_TRUE(SameSeen(run.again, shortened));
                } else {
                    EXPECT_EQ(run.rewound, 1);
                }
            }
            EXPECT_TRUE(NothingLeftBehind(before));
        }
    }
}

// Frame lists of about a megabyte through a ring of 4096 sectors: every refill reads a megabyte on
// the reader thread, and the host acts at once after each NextFrame, while that refill runs.
const std::vector<uint8_t>& HeavyMovie() {
    static const std::vector<uint8_t> bytes = [] {
        HostileMovieShape shape;
        shape.frames = 10;
        shape.fillerBytes = 1 << 20;
        return MakeHostileMovie(shape);
    }();
    return bytes;
}

enum class Interruption { Close, Delete, Rewind, OpenFileAgain, OpenMemory, CloseAfterReadFailure };

struct InterruptCase {
    const char* name;
    Interruption what;
};

TEST(ReaderFaults, HostActsWhileARefillRuns) {
    const std::vector<uint8_t>& bytes = HeavyMovie();
    ScratchFile scratch("reader_faults_heavy.qbz", bytes);
    const InterruptCase cases[] = {
        {"Close", Interruption::Close},           {"Qb_Delete", Interruption::Delete},
        {"Rewind", Interruption::Rewind},         {"OpenFile again", Interruption::OpenFileAgain},
        {"OpenMemory", Interruption::OpenMemory}, {"Close after a failed read", Interruption::CloseAfterReadFailure},
    };
    struct Run {
        const char* path;
        const std::vector<uint8_t>* bytes;
        Interruption what;
        uint32_t frames;
        bool ok = false;
    };
    for (const InterruptCase& c : cases) {
        for (uint32_t frames : {0u, 1u, 4u, 9u}) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(frames) + " frames");
            PlatformCounters before = GetPlatformCounters();
            Run run{scratch.Path(), &bytes, c.what, frames};
            RunOrAbortAfter(
                kHangLimitSeconds, c.name,
                [](void* context) {
                    Run& r = *static_cast<Run*>(context);
                    MovieInterface* movie = Qb_New();
                    if (!movie) return;
                    OpenOptions options = StreamOptions(4096, false, -1);
                    if (movie->OpenFile(r.path, &options) != 0) {
                        Qb_Delete(movie);
                        return;
                    }
                    bool playing = true;
                    for (uint32_t i = 0; i < r.frames; ++i) playing = movie->NextFrame() && playing;
                    if (r.what == Interruption::CloseAfterReadFailure) {
                        // The next read fails: a refill, or the first filling of the loop (which then
                        // ends the movie).
                        InjectPlatformFault(PlatformFault::ReadFailed, 0);
                        movie->NextFrame();
                        playing = true;
                    }
                    // The refill that this NextFrame started is running now.
                    playing = (movie->NextFrame() || r.what == Interruption::CloseAfterReadFailure) && playing;
                    bool ok = playing;
                    switch (r.what) {
                        case Interruption::Close:
                        case Interruption::CloseAfterReadFailure:
                            ok = ok && movie->Close() == 0 && !movie->NextFrame() && movie->Rewind() == 1;
                            break;
                        case Interruption::Delete:
                            break;
                        case Interruption::Rewind:
                            ok = ok && movie->Rewind() == 0 && movie->GetFrameNumber() == 0 && movie->NextFrame();
                            break;
                        case Interruption::OpenFileAgain:
                            ok = ok && movie->OpenFile(r.path, &options) == 0 && movie->NextFrame();
                            break;
                        case Interruption::OpenMemory: {
                            OpenOptions memoryOptions{};
                            ok = ok &&
                                 movie->OpenMemory(r.bytes->data(), static_cast<uint32_t>(r.bytes->size()),
                                                   &memoryOptions) == 0 &&
                                 movie->NextFrame();
                            break;
                        }
                    }
                    InjectPlatformFault(PlatformFault::None);
                    Qb_Delete(movie);
                    r.ok = ok;
                },
                &run);
            EXPECT_TRUE(run.ok);
            EXPECT_TRUE(NothingLeftBehind(before));
        }
    }
}

}  // namespace
}  // namespace qb
