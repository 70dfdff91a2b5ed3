// Movies played from files against the same bytes played from memory, frame by frame: the frame
// numbers, NextFrame's answers, the pictures, the sound and the P-frames waiting for their pieces
// must be the same whatever the ring size, threaded or synchronous, with loops, Rewind, cut-off
// files and failing reads.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "container/movie_limits.h"
#include "container/track.h"
#include "encoder/iframe_encoder.h"
#include "encoder/movie_checker.h"
#include "encoder/movie_writer.h"
#include "encoder/pframe_writer.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "support/scratch_file.h"
#include "support/test_movie.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 32;
constexpr uint32_t kSector = kSectorSize;

// A P-frame that fills some 8x8 blocks with colours depending on seed and keeps the others.
std::vector<uint8_t> PFramePayload(uint32_t seed) {
    PFrameWriter w;
    for (uint32_t block = 0; block < (kWidth / 8) * (kHeight / 8); ++block) {
        if ((seed + block) % 3 == 0) {
            w.Fill(8, 8, static_cast<uint16_t>(seed * 2654435761u >> 16 ^ block * 977));
        } else {
            w.Keep(8, 8);
        }
    }
    return w.Finish();
}

// An I-frame of a gradient that moves with seed.
std::vector<uint8_t> IFramePayload(uint32_t seed) {
    std::vector<uint16_t> pixels(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            pixels[y * kWidth + x] = NearestRgb565(static_cast<uint8_t>(x * 8 + seed), static_cast<uint8_t>(y * 8),
                                                   static_cast<uint8_t>((x + y) * 4 + seed * 3));
        }
    }
    std::vector<uint8_t> payload;
    EncodeIFrame(pixels.data(), kWidth, kWidth, kHeight, IFrameEncoderOptions{}, payload);
    return payload;
}

std::vector<uint8_t> Filler(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// What the movie is made of. Frame k holds a pfrm (every 25th an ifrm before it), a snd_ chunk and a chunk of an
// unknown tag of fillerSize(k) bytes that dispatch passes over; every sixth frame starts a P-frame in three cfrm pieces
// for the frame two lists later; bigFrames get a filler of bigFrameFiller bytes.
struct MovieShape {
    uint32_t frames = 200;
    uint32_t fillerLimit = 230000;    // fillers are below this
    uint32_t moviJunkAfter = 100;     // a chunk between frame lists after this frame
    uint32_t moviJunkSize = 3 << 20;  // ... of this size
    std::vector<uint32_t> bigFrames;
    uint32_t bigFrameFiller = 0;
    uint32_t infoSize = 0;  // a movie info text of this many characters
};

std::vector<uint8_t> BuildMovie(const MovieShape& shape) {
    MovieWriter m(25.0f, 0, "streamed", std::string(shape.infoSize, 'i'));
    VideoTrackSpec video;
    video.trackNumber = 1;
    video.width = kWidth;
    video.height = kHeight;
    m.AddVideoTrack(video);
    AudioTrackSpec sound;
    sound.trackNumber = 2;
    m.AddAudioTrack(sound);
    std::vector<uint8_t> split;
    for (uint32_t k = 0; k < shape.frames; ++k) {
        m.BeginFrame();
        if (k % 25 == 0) m.IFrame(1, IFramePayload(k));
        m.PFrame(1, PFramePayload(k));
        if (k % 6 == 0) split = PFramePayload(1000 + k);
        if (k % 6 <= 2 && !split.empty()) {
            // Three pieces of frame (k - k % 6 + 2), in its list and the two before.
            size_t third = split.size() / 3;
            size_t from = (k % 6) * third;
            size_t size = k % 6 == 2 ? split.size() - from : third;
            m.FramePiece(1, k - k % 6 + 2, static_cast<uint32_t>(split.size()), split.data() + from, size);
        }
        std::vector<uint8_t> samples = Filler(100 + (k * 7919) % 20000, k);
        m.Sound(2, static_cast<uint32_t>(samples.size() * 4), samples);
        bool big = false;
        for (uint32_t b : shape.bigFrames) big = big || b == k;
        uint32_t filler = big ? shape.bigFrameFiller : (k * 104729u) % shape.fillerLimit;
        m.Writer().Chunk("fill", Filler(filler, k + 7));
        m.EndFrame();
        if (k == shape.moviJunkAfter && shape.moviJunkSize > 0) {
            m.Writer().Chunk("JUNK", std::vector<uint8_t>(shape.moviJunkSize, 0x5A));
        }
    }
    return m.Finish();
}

const std::vector<uint8_t>& LargeMovie() {
    static const std::vector<uint8_t> bytes = BuildMovie(MovieShape{});
    return bytes;
}

OpenOptions Options(uint32_t bufferSectors, bool synchronous, int32_t loopCount = 0) {
    OpenOptions o{};
    o.bufferSectors = bufferSectors;
    o.synchronousReading = synchronous ? 1 : 0;
    o.loopCount = loopCount;
    o.allowFrameSkip = 0;  // every picture is converted, whatever the clock says
    return o;
}

// What a host sees of the movie after one step.
struct Step {
    bool result = false;
    uint32_t frame = 0;
    std::vector<uint8_t> picture;
    int32_t audioSize = 0;
    std::vector<uint8_t> audio;
    std::vector<uint32_t> pending;  // frameIds of the P-frames waiting for pieces
    uint32_t statFrames = 0;        // from GetStatistics
    int32_t dropped = 0;
};

Step Observe(TestMovie& movie, bool result) {
    Step s;
    s.result = result;
    s.frame = movie.GetFrameNumber();
    s.picture.assign(kWidth * kHeight * 2, 0xCC);
    movie.GetVideoFrame(0, 0, 0, kWidth, kHeight, kWidth * 2, s.picture.data(), PixelFormat::Rgb565);
    s.audioSize = movie.GetAudioSize(0);
    if (s.audioSize > 0 && s.audioSize < (1 << 24)) {
        s.audio.assign(static_cast<size_t>(s.audioSize), 0);
        movie.GetAudioData(0, s.audio.data(), s.audioSize, nullptr, 0);
    }
    // The reader thread may be adding its read time meanwhile.
    PlaybackStats stats = movie.GetStatistics();
    s.statFrames = static_cast<uint32_t>(stats.frames);
    s.dropped = stats.droppedFrames;
    if (VideoTrack* video = AsVideoTrack(movie.FindTrackByIndex(0, 1))) {
        for (PendingFrame* e = video->pendingFrames.Head(); e; e = e->next) s.pending.push_back(e->frameId);
    }
    return s;
}

::testing::AssertionResult SameStep(const Step& a, const Step& b, size_t step) {
    const char* what = a.result != b.result                                     ? "NextFrame result"
                       : a.frame != b.frame                                     ? "frame number"
                       : a.picture != b.picture                                 ? "picture"
                       : a.audioSize != b.audioSize                             ? "audio size"
                       : a.audio != b.audio                                     ? "audio"
                       : a.pending != b.pending                                 ? "pending P-frames"
                       : a.statFrames != b.statFrames || a.dropped != b.dropped ? "statistics"
                                                                                : nullptr;
    if (!what) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " differs at step " << step << " (frame " << a.frame << " vs "
                                         << b.frame << ")";
}

// Plays a movie from open to its end, Rewinding once after rewindAfter steps when that is not 0.
std::vector<Step> Walk(TestMovie& movie, uint32_t rewindAfter) {
    std::vector<Step> steps;
    movie.EnableTrack(0, 1);
    movie.EnableTrack(0, 2);
    steps.push_back(Observe(movie, true));
    bool rewound = false;
    uint32_t falses = 0;
    // Bounded, whatever the movie does: two passes and a half of the largest movie here.
    for (uint32_t i = 0; i < 1200 && falses < 2; ++i) {
        if (!rewound && rewindAfter != 0 && i == rewindAfter) {
            rewound = true;
            EXPECT_EQ(movie.Rewind(), 0);
            steps.push_back(Observe(movie, true));
            continue;
        }
        bool more = movie.NextFrame();
        if (!more) ++falses;
        steps.push_back(Observe(movie, more));
    }
    return steps;
}

std::vector<Step> WalkMemory(const uint8_t* bytes, size_t size, const OpenOptions& options, uint32_t rewindAfter) {
    ExactBytes exact(bytes, size);
    TestMovie movie;
    EXPECT_EQ(movie.OpenMemory(exact.data(), exact.size(), &options), 0);
    return Walk(movie, rewindAfter);
}

void ExpectSameWalk(const std::vector<Step>& memory, const std::vector<Step>& file) {
    ASSERT_EQ(memory.size(), file.size());
    for (size_t i = 0; i < memory.size(); ++i) ASSERT_TRUE(SameStep(memory[i], file[i], i));
}

// The files, threads and events open now are those that were open at `before`.
void ExpectNothingLeftBehind(const PlatformCounters& before) {
    PlatformCounters after = GetPlatformCounters();
    EXPECT_EQ(after.openFiles, before.openFiles);
    EXPECT_EQ(after.runningThreads, before.runningThreads);
    EXPECT_EQ(after.events, before.events);
}

struct EqualityCase {
    const char* name;
    uint32_t bufferSectors;
    uint32_t ringSectors;  // what is taken
    bool synchronous;
    int32_t loopCount;
    uint32_t rewindAfter;
    PlatformFault fault;  // injected before opening
};

TEST(StreamingMovie, FilePlaysAsMemoryFrameByFrame) {
    const std::vector<uint8_t>& bytes = LargeMovie();
    ASSERT_GT(bytes.size(), 3 * size_t{4096} * kSector);
    ScratchFile scratch("streaming_movie.qbz", bytes);
    const EqualityCase cases[] = {
        {"128 threaded, looping", 128, 128, false, 1, 0, PlatformFault::None},
        {"128 synchronous, rewound", 128, 128, true, 0, 50, PlatformFault::None},
        {"1024 threaded, rewound", 1024, 1024, false, 0, 30, PlatformFault::None},
        {"1024 synchronous, looping", 1024, 1024, true, 2, 0, PlatformFault::None},
        {"4096 threaded, looping", 4096, 4096, false, 1, 0, PlatformFault::None},
        {"4096 synchronous, rewound", 4096, 4096, true, 0, 150, PlatformFault::None},
        {"0 sectors", 0, 1024, false, 0, 0, PlatformFault::None},
        {"127 sectors", 127, 1024, true, 0, 0, PlatformFault::None},
        {"4097 sectors", 4097, 1024, false, 0, 0, PlatformFault::None},
        {"no thread to be had", 128, 128, false, 1, 70, PlatformFault::ThreadCreation},
        {"no event to be had", 128, 128, false, 0, 0, PlatformFault::EventCreation},
        {"refused unbuffered read", 128, 128, false, 0, 0, PlatformFault::ReadRefusedUnbuffered},
    };
    for (const EqualityCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenOptions options = Options(c.bufferSectors, c.synchronous, c.loopCount);
        std::vector<Step> memory = WalkMemory(bytes.data(), bytes.size(), options, c.rewindAfter);
        // The walk is worth comparing: every frame list played, pictures and pending pieces change.
        size_t played = 0, changes = 0, withPending = 0, withSound = 0;
        for (size_t i = 1; i < memory.size(); ++i) {
            played += memory[i].result;
            changes += memory[i].picture != memory[i - 1].picture;
            withPending += !memory[i].pending.empty();
            withSound += memory[i].audio.size() > 100;
        }
        EXPECT_GE(played, (c.loopCount + 1) * 199u);
        EXPECT_GT(changes, played / 2);
        EXPECT_GT(withPending, played / 4);
        EXPECT_GT(withSound, played / 2);
        PlatformCounters before = GetPlatformCounters();
        {
            TestMovie movie;
            InjectPlatformFault(c.fault, c.fault == PlatformFault::ReadRefusedUnbuffered ? 9 : 0);
            ASSERT_EQ(movie.OpenFile(scratch.Path(), &options), 0);
            EXPECT_EQ(movie.Streaming().RingSize(), c.ringSectors * kSector);
            bool threaded =
                !c.synchronous && c.fault != PlatformFault::ThreadCreation && c.fault != PlatformFault::EventCreation;
            EXPECT_EQ(movie.Streaming().Threaded(), threaded);
            EXPECT_EQ(GetPlatformCounters().runningThreads, before.runningThreads + (threaded ? 1 : 0));
            std::vector<Step> file = Walk(movie, c.rewindAfter);
            ExpectSameWalk(memory, file);
            if (c.fault == PlatformFault::ReadRefusedUnbuffered) {
                EXPECT_GT(GetPlatformCounters().bufferedReopens, before.bufferedReopens);
            }
            InjectPlatformFault(PlatformFault::None);
        }
        ExpectNothingLeftBehind(before);
    }
}

// A movie of 12 frames whose frame lists 4 and 8 are too large for a ring of 128 sectors but fit
// one of 1024: the small ring ends the movie before frame list 4 instead of decoding bytes it does
// not hold; the large ring plays it as memory does.
TEST(StreamingMovie, FrameListLargerThanTheRingEndsTheMovie) {
    MovieShape shape;
    shape.frames = 12;
    shape.fillerLimit = 2000;
    shape.moviJunkSize = 0;
    shape.bigFrames = {4, 8};
    shape.bigFrameFiller = 128 * kSector;
    const std::vector<uint8_t> bytes = BuildMovie(shape);
    ScratchFile scratch("streaming_big_frame.qbz", bytes);
    for (bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "threaded");
        OpenOptions small = Options(128, synchronous);
        TestMovie movie;
        ASSERT_EQ(movie.OpenFile(scratch.Path(), &small), 0);
        std::vector<Step> walk = Walk(movie, 0);
        // Frames 0 to 3, then the end.
        ASSERT_GE(walk.size(), 5u);
        EXPECT_TRUE(walk[3].result);
        EXPECT_FALSE(walk[4].result);
        EXPECT_EQ(walk[3].picture, WalkMemory(bytes.data(), bytes.size(), small, 0)[3].picture);

        OpenOptions large = Options(1024, synchronous);
        ASSERT_EQ(movie.OpenFile(scratch.Path(), &large), 0);
        ExpectSameWalk(WalkMemory(bytes.data(), bytes.size(), large, 0), Walk(movie, 0));
    }
}

// A movie whose first frame list is followed by a chunk of junkSize bytes that dispatch passes over
// and then by more frame lists; without junk (junkSize 0), the first frame list alone.
std::vector<uint8_t> MovieWithJunkAfterFirstFrame(size_t junkSize) {
    MovieWriter m(25.0f, 0, "junk");
    VideoTrackSpec video;
    video.trackNumber = 1;
    video.width = kWidth;
    video.height = kHeight;
    m.AddVideoTrack(video);
    AudioTrackSpec sound;
    sound.trackNumber = 2;
    m.AddAudioTrack(sound);
    const uint32_t frames = junkSize ? 40 : 1;
    for (uint32_t k = 0; k < frames; ++k) {
        m.BeginFrame();
        if (k == 0) m.IFrame(1, IFramePayload(k));
        m.PFrame(1, PFramePayload(k));
        m.Sound(2, 400, Filler(100, k));
        // Enough after the junk for the refills to run a whole ring on.
        if (k > 0) m.Writer().Chunk("fill", Filler(20000, k));
        m.EndFrame();
        if (k == 0 && junkSize) m.Writer().Chunk("JUNK", std::vector<uint8_t>(junkSize, 0));
    }
    return m.Finish();
}

// The chunk passed over after the first frame list brings the next list's header to 8 or 10 bytes
// before the end of what the ring holds: its list type starts at that end or runs across it, and
// the refill that fetches it must keep the header bytes already read. The movie plays as in memory.
TEST(StreamingMovie, FrameListHeaderAcrossTheFilledEnd) {
    constexpr uint32_t kRing = 128 * kSector;
    // The first frame list ends where a movie of it alone ends; the filling after it reaches the
    // start of that sector plus one ring.
    const size_t firstEnd = MovieWithJunkAfterFirstFrame(0).size();
    const size_t filledEnd = firstEnd - firstEnd % kSector + kRing;
    for (size_t before : {8, 10}) {
        const std::vector<uint8_t> bytes = MovieWithJunkAfterFirstFrame(filledEnd - before - firstEnd - 8);
        ScratchFile scratch("streaming_across.qbz", bytes);
        for (bool synchronous : {false, true}) {
            SCOPED_TRACE(std::to_string(before) + (synchronous ? " synchronous" : " threaded"));
            OpenOptions options = Options(128, synchronous);
            std::vector<Step> memory = WalkMemory(bytes.data(), bytes.size(), options, 0);
            ASSERT_GE(memory.size(), 40u);
            EXPECT_TRUE(memory[39].result);
            TestMovie file;
            ASSERT_EQ(file.OpenFile(scratch.Path(), &options), 0);
            ExpectSameWalk(memory, Walk(file, 0));
        }
    }
}

// A file cut off anywhere, or whose reads fail part way, plays the frames that a movie in memory
// cut off at the same place plays.
TEST(StreamingMovie, CutOffOrFailingFilePlaysAsTheCutOffMovieInMemory) {
    MovieShape shape;
    shape.frames = 60;
    shape.moviJunkAfter = 30;
    shape.moviJunkSize = 600000;
    const std::vector<uint8_t> bytes = BuildMovie(shape);
    const size_t cuts[] = {300, 100000, 128 * kSector + 5, bytes.size() / 2 + 1, bytes.size() - 1};
    for (size_t cut : cuts) {
        for (bool synchronous : {false, true}) {
            SCOPED_TRACE(std::to_string(cut) + (synchronous ? " synchronous" : " threaded"));
            std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
            ScratchFile scratch("streaming_cut.qbz", prefix);
            OpenOptions options = Options(128, synchronous, 1);
            ExactBytes exact(prefix);
            TestMovie memory;
            TestMovie file;
            int32_t opened = memory.OpenMemory(exact.data(), exact.size(), &options);
            ASSERT_EQ(file.OpenFile(scratch.Path(), &options), opened);
            if (opened != 0) continue;
            ExpectSameWalk(Walk(memory, 0), Walk(file, 0));
        }
    }
    ScratchFile scratch("streaming_failing.qbz", bytes);
    const struct {
        PlatformFault fault;
        uint32_t skip;
    } faults[] = {{PlatformFault::ReadFailed, 4}, {PlatformFault::ReadShort, 7}, {PlatformFault::ReadFailed, 0}};
    for (const auto& f : faults) {
        for (bool synchronous : {false, true}) {
            SCOPED_TRACE(std::to_string(f.skip) + (synchronous ? " synchronous" : " threaded"));
            OpenOptions options = Options(128, synchronous);
            TestMovie file;
            InjectPlatformFault(f.fault, f.skip, 5 * kSector);
            int32_t opened = file.OpenFile(scratch.Path(), &options);
            if (opened != 0) {
                // Nothing of the first filling arrived: no header, no movie.
                InjectPlatformFault(PlatformFault::None);
                EXPECT_EQ(f.skip, 0u);
                continue;
            }
            std::vector<Step> walk = Walk(file, 0);
            InjectPlatformFault(PlatformFault::None);
            uint64_t arrived = file.Streaming().FilledEnd();
            ASSERT_TRUE(file.Streaming().EndOfFile());
            ASSERT_LT(arrived, bytes.size());
            ExactBytes exact(bytes.data(), static_cast<size_t>(arrived));
            TestMovie memory;
            ASSERT_EQ(memory.OpenMemory(exact.data(), exact.size(), &options), 0);
            ExpectSameWalk(Walk(memory, 0), walk);
        }
    }
}

// The header must lie within the first ring filling.
TEST(StreamingMovie, HeaderBeyondTheFirstFillingDoesNotOpen) {
    MovieShape shape;
    shape.frames = 8;
    shape.fillerLimit = 1000;
    shape.moviJunkSize = 0;
    shape.infoSize = 128 * kSector + 100;
    const std::vector<uint8_t> bytes = BuildMovie(shape);
    ScratchFile scratch("streaming_long_header.qbz", bytes);
    PlatformCounters before = GetPlatformCounters();
    TestMovie movie;
    OpenOptions small = Options(128, false);
    EXPECT_EQ(movie.OpenFile(scratch.Path(), &small), 1);
    EXPECT_EQ(movie.GetTrackCount(3), 0);
    EXPECT_FALSE(movie.NextFrame());
    PlatformCounters after = GetPlatformCounters();
    EXPECT_EQ(after.openFiles, before.openFiles);
    EXPECT_EQ(after.runningThreads, before.runningThreads);

    OpenOptions large = Options(1024, false);
    ASSERT_EQ(movie.OpenFile(scratch.Path(), &large), 0);
    EXPECT_EQ(strlen(movie.GetInfo()), shape.infoSize);
    ExpectSameWalk(WalkMemory(bytes.data(), bytes.size(), large, 0), Walk(movie, 0));
}

TEST(StreamingMovie, MissingFileAndNoMovie) {
    PlatformCounters before = GetPlatformCounters();
    TestMovie movie;
    EXPECT_EQ(movie.OpenFile("streaming_no_such_movie.qbz", nullptr), 1);
    EXPECT_EQ(movie.OpenFile(nullptr, nullptr), 1);
    EXPECT_EQ(movie.GetTrackCount(3), 0);
    EXPECT_FALSE(movie.NextFrame());
    EXPECT_EQ(movie.Rewind(), 1);
    EXPECT_EQ(movie.Close(), 0);
    // Not a movie at all.
    ScratchFile text("streaming_not_a_movie.qbz", std::vector<uint8_t>(5000, 'x'));
    EXPECT_EQ(movie.OpenFile(text.Path(), nullptr), 1);
    EXPECT_EQ(movie.Rewind(), 1);
    ExpectNothingLeftBehind(before);
}

// One object: a file, Close, the file again, a movie in memory, the file again; each plays as the
// movie in memory does, and nothing of an earlier stream is left behind.
TEST(StreamingMovie, CloseThenOpenAgainOnTheSameObject) {
    MovieShape shape;
    shape.frames = 40;
    shape.moviJunkSize = 0;
    const std::vector<uint8_t> bytes = BuildMovie(shape);
    ScratchFile scratch("streaming_reopen.qbz", bytes);
    OpenOptions options = Options(128, false);
    std::vector<Step> memory = WalkMemory(bytes.data(), bytes.size(), options, 0);
    PlatformCounters before = GetPlatformCounters();
    TestMovie movie;
    ASSERT_EQ(movie.OpenFile(scratch.Path(), &options), 0);
    for (int i = 0; i < 10; ++i) movie.NextFrame();
    EXPECT_EQ(movie.Close(), 0);
    EXPECT_EQ(GetPlatformCounters().runningThreads, before.runningThreads);
    EXPECT_EQ(movie.Close(), 0);
    ASSERT_EQ(movie.OpenFile(scratch.Path(), &options), 0);
    ExpectSameWalk(memory, Walk(movie, 0));
    ExactBytes exact(bytes);
    // Opening another movie closes the file first.
    ASSERT_EQ(movie.OpenMemory(exact.data(), exact.size(), &options), 0);
    EXPECT_EQ(GetPlatformCounters().openFiles, before.openFiles);
    EXPECT_EQ(GetPlatformCounters().runningThreads, before.runningThreads);
    ExpectSameWalk(memory, Walk(movie, 0));
    ASSERT_EQ(movie.OpenFile(scratch.Path(), &options), 0);
    ExpectSameWalk(memory, Walk(movie, 0));
    // Without options: a ring of 1024 sectors and the reader thread.
    ASSERT_EQ(movie.OpenFile(scratch.Path(), nullptr), 0);
    EXPECT_EQ(movie.Streaming().RingSize(), 1024 * kSector);
    EXPECT_TRUE(movie.Streaming().Threaded());
}

// Deleting a movie that plays from a file, at several moments: the reader thread ends with it, and
// the file and events are released.
TEST(StreamingMovie, DeleteWhilePlayingFromAFile) {
    const std::vector<uint8_t>& bytes = LargeMovie();
    ScratchFile scratch("streaming_delete.qbz", bytes);
    for (int frames : {0, 1, 25}) {
        SCOPED_TRACE(frames);
        PlatformCounters before = GetPlatformCounters();
        MovieInterface* movie = Qb_New();
        ASSERT_NE(movie, nullptr);
        ASSERT_EQ(movie->OpenFile(scratch.Path(), nullptr), 0);
        EXPECT_EQ(GetPlatformCounters().runningThreads, before.runningThreads + 1);
        for (int i = 0; i < frames; ++i) EXPECT_TRUE(movie->NextFrame());
        Qb_Delete(movie);
        ExpectNothingLeftBehind(before);
    }
}

TEST(StreamingMovie, SynchronousReadingHasNoThreadAndCountsReadTime) {
    const std::vector<uint8_t>& bytes = LargeMovie();
    ScratchFile scratch("streaming_sync.qbz", bytes);
    PlatformCounters before = GetPlatformCounters();
    StreamingMovieDecoder movie;
    OpenOptions options = Options(128, true);
    ASSERT_EQ(movie.OpenFile(scratch.Path(), &options), 0);
    PlatformCounters open = GetPlatformCounters();
    EXPECT_EQ(open.runningThreads, before.runningThreads);
    EXPECT_EQ(open.events, before.events);
    while (movie.NextFrame()) {}
    EXPECT_GT(GetPlatformCounters().reads - open.reads, bytes.size() / (128 * kSector));
    PlaybackStats stats = movie.GetStatistics();
    EXPECT_GT(movie.Clock().readTime.load(), 0.0f);
    EXPECT_GE(stats.readPercent, 0.0f);
}

// The smallest ring computed from the layout (movie_limits.h: what qobz info reports and the
// encoder's --ring check applies) is exact: with it the file plays every frame memory plays, with
// the reader thread and synchronously; with one sector less it does not. Large lists at the start,
// in the middle and at the end, junk between lists (some larger than any ring), lists of every size
// up to the largest so that they straddle the ring's end anywhere, and a header that sets the ring.
TEST(StreamingMovie, SmallestRingFromTheLayoutIsExact) {
    struct Case {
        const char* name;
        MovieShape shape;
    };
    auto shape = [](std::vector<uint32_t> big, uint32_t junkSize, uint32_t infoSize) {
        MovieShape s;
        s.frames = 18;
        s.fillerLimit = 300000;
        s.moviJunkAfter = 6;
        s.moviJunkSize = junkSize;
        s.bigFrames = std::move(big);
        s.bigFrameFiller = 700001;
        s.infoSize = infoSize;
        return s;
    };
    const Case cases[] = {
        {"large list first", shape({0}, 0, 0)},
        {"large list in the middle, junk larger than any ring", shape({9}, 9 << 20, 0)},
        {"large list last, small junk", shape({17}, 5000, 0)},
        {"lists of every size", shape({}, 0, 0)},
        {"header sets it", shape({}, 0, 900000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = BuildMovie(c.shape);
        const uint32_t ring = CheckMovie(bytes.data(), bytes.size(), MovieCheckOptions{}).smallestRingSectors;
        ASSERT_GT(ring, kMinRingSectors);
        ScratchFile scratch("streaming_smallest_ring.qbz", bytes);
        for (bool synchronous : {false, true}) {
            SCOPED_TRACE(synchronous ? "synchronous" : "threaded");
            const std::vector<Step> memory = WalkMemory(bytes.data(), bytes.size(), Options(ring, synchronous), 0);
            size_t memoryFrames = 0;
            for (const Step& step : memory) memoryFrames += step.result;
            EXPECT_EQ(memoryFrames, c.shape.frames);
            TestMovie movie;
            OpenOptions exact = Options(ring, synchronous);
            ASSERT_EQ(movie.OpenFile(scratch.Path(), &exact), 0);
            ExpectSameWalk(memory, Walk(movie, 0));

            OpenOptions less = Options(ring - 1, synchronous);
            if (movie.OpenFile(scratch.Path(), &less) != 0) continue;  // the header no longer fits
            // A frame list the ring cannot hold is not decoded: a picture, or the end, comes early.
            const std::vector<Step> file = Walk(movie, 0);
            bool same = file.size() == memory.size();
            for (size_t i = 0; same && i < file.size(); ++i) same = SameStep(memory[i], file[i], i);
            EXPECT_FALSE(same);
        }
    }
}

}  // namespace
}  // namespace qb
