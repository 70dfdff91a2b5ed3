// Every allocation the library makes may fail. For N = 1, 2, ... until a run goes through with
// nothing refused, a host session runs with the Nth allocation refused (and, in a second pass, every
// allocation from the Nth on). Whatever fails, every answer is one the interface documents, playback
// ends within its call limit, the same object then closes, reopens with memory back and plays
// exactly as a fresh one, and no file, thread or event is left behind (LeakSanitizer, in the
// sanitizer build, checks the memory).

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "allocation/allocation_hook.h"
#include "hardening/hardening_support.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "qobz/qobz.h"
#include "qobz/qobz_ext.h"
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

enum class Source { Memory, FileThreaded, FileSynchronous, FileRange, Stream };

struct Session {
    const char* name;
    Source source;
    int32_t loopCount;
    bool rewindAtEnd;
    uint32_t deleteAfterFrames;  // 0: play to the end; otherwise Qb_Delete after this many frames
    bool seeks;                  // movie information, key frames and seeks before playing
};

constexpr Session kSessions[] = {
    {"memory, every track and pixel format, a loop and a rewind", Source::Memory, 1, true, 0, false},
    {"file with the reader thread, rewind", Source::FileThreaded, 0, true, 0, false},
    {"file read synchronously, rewind", Source::FileSynchronous, 0, true, 0, false},
    {"file with the reader thread, deleted while playing", Source::FileThreaded, 0, false, 3, false},
    {"memory, information and seeks", Source::Memory, 0, false, 0, true},
    {"part of a file, information and seeks", Source::FileRange, 0, true, 0, true},
    {"the host's reading functions, information and seeks", Source::Stream, 0, true, 0, true},
};

// The movie behind a few bytes of something else, for the file-range session.
constexpr uint64_t kRangeOffset = 777;

std::vector<uint8_t> PackFile() {
    const std::vector<uint8_t>& movie = SmallMovie();
    std::vector<uint8_t> pack(kRangeOffset + movie.size() + 99, 0xA5);
    memset(pack.data(), 0x5A, kRangeOffset);
    memcpy(pack.data() + kRangeOffset, movie.data(), movie.size());
    return pack;
}

// The host's reading functions: the movie in memory; close counts its calls.
struct StreamState {
    int opens = 0;
    int closes = 0;
};

int64_t StreamRead(void*, uint64_t offset, void* buffer, uint32_t size) {
    const std::vector<uint8_t>& movie = SmallMovie();
    if (offset >= movie.size()) return 0;
    const size_t n = std::min<size_t>(size, movie.size() - static_cast<size_t>(offset));
    memcpy(buffer, movie.data() + offset, n);
    return static_cast<int64_t>(n);
}

int64_t StreamSize(void*) { return static_cast<int64_t>(SmallMovie().size()); }

void StreamClose(void* user) { ++static_cast<StreamState*>(user)->closes; }

StreamState gStream;

OpenOptions OptionsOf(const Session& s) {
    OpenOptions o{};
    o.loopCount = s.loopCount;
    o.bufferSectors = 128;
    o.synchronousReading = s.source == Source::FileSynchronous ? 1 : 0;
    return o;
}

struct Files {
    ScratchFile movie{"allocation_failure.qbz", SmallMovie()};
    ScratchFile pack{"allocation_failure_pack.bin", PackFile()};
};

// Opens as the session says; 0 when open, 1 (or an extension function's code) when not.
int32_t Open(MovieInterface& movie, const Session& s, const Files& files) {
    const OpenOptions options = OptionsOf(s);
    switch (s.source) {
        case Source::Memory:
            return movie.OpenMemory(SmallMovie().data(), static_cast<uint32_t>(SmallMovie().size()), &options);
        case Source::FileRange:
            return QbX_OpenFileRange(&movie, files.pack.Path(), kRangeOffset, SmallMovie().size(), &options);
        case Source::Stream: {
            QbStreamFunctions functions{};
            functions.structSize = sizeof functions;
            functions.read = StreamRead;
            functions.size = StreamSize;
            functions.close = StreamClose;
            ++gStream.opens;
            return QbX_OpenStream(&movie, &functions, &gStream, &options);
        }
        default:
            return movie.OpenFile(files.movie.Path(), &options);
    }
}

// What one frame holds: every video track's picture and every sound track's PCM, hashed.
uint64_t HoldsNow(MovieInterface& movie) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    for (int32_t v = 0; v < movie.GetTrackCount(1); ++v) {
        const TrackDescriptor* d = movie.GetTrackDescriptor(v, 1);
        if (d == nullptr) continue;
        std::vector<uint8_t> pixels(size_t{d->video.width} * d->video.height * 2, 0xEE);
        movie.GetVideoFrame(v, 0, 0, d->video.width, d->video.height, static_cast<int32_t>(d->video.width * 2),
                            pixels.data(), PixelFormat::Rgb565);
        mix(pixels.data(), pixels.size());
    }
    for (int32_t a = 0; a < movie.GetTrackCount(2); ++a) {
        const int32_t size = movie.GetAudioSize(a);
        std::vector<uint8_t> sound(static_cast<size_t>(size > 0 ? size : 0));
        if (size > 0) movie.GetAudioData(a, sound.data(), size, nullptr, 0);
        mix(sound.data(), sound.size());
    }
    return h;
}

constexpr uint32_t kSeekOrder[] = {5, 2, 6, 0, 3};

void EnableEverything(MovieInterface& movie) {
    for (int32_t i = 0; i < movie.GetTrackCount(3); ++i) movie.EnableTrack(i, 3);
}

// Information, key frames and seeks, then playing from the last seek. Seeks that fail for want of
// memory answer QBX_ERROR_MEMORY and leave the movie where it was; the others land exactly.
void Seek(MovieInterface& movie, const std::vector<uint64_t>& framesHold, bool refusing) {
    EnableEverything(movie);
    QbMovieInfo info{};
    info.structSize = sizeof info;
    const int32_t got = QbX_GetMovieInfo(&movie, &info);
    // Walking a file's lists reads through a handle of its own: the system's refusal to open it,
    // memory or not, is told as an input failure.
    EXPECT_TRUE(got == QBX_OK || (refusing && (got == QBX_ERROR_MEMORY || got == QBX_ERROR_IO))) << got;
    if (got == QBX_OK) {
        EXPECT_EQ(info.frameCount, framesHold.size());
    }
    uint32_t keys[16], keyCount = 0;
    const int32_t keyed = QbX_GetKeyFrames(&movie, keys, 16, &keyCount);
    EXPECT_TRUE(keyed == QBX_OK || (refusing && (keyed == QBX_ERROR_MEMORY || keyed == QBX_ERROR_IO))) << keyed;
    for (uint32_t target : kSeekOrder) {
        uint32_t before = 0, after = 0;
        EXPECT_EQ(QbX_GetPosition(&movie, &before), QBX_OK);
        const int32_t sought = QbX_SeekToFrame(&movie, target, 0);
        EXPECT_EQ(QbX_GetPosition(&movie, &after), QBX_OK);
        if (sought == QBX_OK) {
            EXPECT_EQ(after, target);
            // Once an allocation has been refused the movie may play with less (a picture it could not
            // keep, a piece it could not gather), so only an untouched one is held to exactness.
            if (RefusedAllocations() == 0) {
                EXPECT_EQ(HoldsNow(movie), framesHold[target]) << "frame " << target << " after a seek";
            }
        } else {
            EXPECT_TRUE(refusing && (sought == QBX_ERROR_MEMORY || sought == QBX_ERROR_IO)) << sought;
            EXPECT_EQ(after, before) << "a failed seek moved the movie";
        }
    }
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
PlayResult Reference(MovieInterface& movie, const Session& s, const Files& file) {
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
             const std::vector<uint64_t>& framesHold, const Files& file) {
    SCOPED_TRACE(std::string(s.name) + (mode == AllocationFailure::Nth ? ", allocation " : ", allocations from ") +
                 std::to_string(n) + " refused");
    const PlatformCounters before = GetPlatformCounters();
    FailAllocations(mode, n);
    MovieInterface* movie = Qb_New();
    PlayResult r;
    if (movie != nullptr) {
        r.opened = Open(*movie, s, file);
        EXPECT_TRUE(r.opened == 0 || r.opened == 1 || r.opened == QBX_ERROR_MEMORY || r.opened == QBX_ERROR_IO)
            << r.opened;
        if (r.opened == 0 && s.seeks) Seek(*movie, framesHold, true);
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
    EXPECT_EQ(gStream.closes, gStream.opens) << "the reading functions' close is called once per open";
    return refused;
}

// What every frame holds when played from the start, for the seeks to land on.
std::vector<uint64_t> FramesHold() {
    std::vector<uint64_t> holds;
    MovieInterface* movie = Qb_New();
    if (movie == nullptr) return holds;
    if (movie->OpenMemory(SmallMovie().data(), static_cast<uint32_t>(SmallMovie().size()), nullptr) == 0) {
        EnableEverything(*movie);
        do holds.push_back(HoldsNow(*movie));
        while (movie->NextFrame());
    }
    Qb_Delete(movie);
    return holds;
}

TEST(AllocationFailure, EverySessionSurvivesEachRefusedAllocation) {
    const Files file;
    const std::vector<uint64_t> framesHold = FramesHold();
    ASSERT_GT(framesHold.size(), 6u);
    for (const Session& s : kSessions) {
        MovieInterface* fresh = Qb_New();
        ASSERT_NE(fresh, nullptr);
        if (s.seeks) {
            ASSERT_EQ(Open(*fresh, s, file), 0) << s.name;
            Seek(*fresh, framesHold, false);
            fresh->Close();
        }
        const PlayResult reference = Reference(*fresh, s, file);
        Qb_Delete(fresh);
        ASSERT_EQ(reference.opened, 0) << s.name;
        ASSERT_FALSE(reference.seen.empty());

        for (AllocationFailure mode : {AllocationFailure::Nth, AllocationFailure::FromNth}) {
            uint64_t n = 1;
            // A session makes a few dozen allocations; the bound only stops a hook that never bites.
            for (; n < 10000; ++n) {
                if (!RunOnce(s, mode, n, reference, framesHold, file)) break;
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
