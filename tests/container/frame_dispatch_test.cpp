// Frame dispatch, observed through the tracks' pending P-frame lists: a cfrm piece for a frame far
// ahead (frameId 1000 + k in frame list k) stays pending, so the list shows which frame lists were
// decoded for which track since the last restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "container/track.h"
#include "encoder/movie_writer.h"
#include "support/test_movie.h"

namespace qb {
namespace {

constexpr uint32_t kMarkerBase = 1000;

void Marker(MovieWriter& m, uint32_t track, uint32_t frame) {
    uint8_t b = static_cast<uint8_t>(frame);
    m.FramePiece(track, kMarkerBase + frame, 4, &b, 1);
}

void Piece(MovieWriter& m, uint32_t track, uint32_t frameId, uint32_t totalSize, const std::string& bytes) {
    m.FramePiece(track, frameId, totalSize, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

VideoTrackSpec Video(uint32_t number) {
    VideoTrackSpec v;
    v.trackNumber = number;
    v.width = 16;
    v.height = 16;
    return v;
}

// A movie of `frames` frame lists, each holding the marker of video track 1.
std::vector<uint8_t> MarkedMovie(uint32_t frames) {
    MovieWriter m(25.0f);
    m.AddVideoTrack(Video(1));
    for (uint32_t k = 0; k < frames; ++k) {
        m.BeginFrame();
        Marker(m, 1, k);
        m.EndFrame();
    }
    return m.Finish();
}

PendingFrameList& Pending(MovieDecoder& movie, int32_t videoIndex) {
    return AsVideoTrack(movie.FindTrackByIndex(videoIndex, 1))->pendingFrames;
}

// frameIds of the entries, newest first.
std::vector<uint32_t> PendingIds(MovieDecoder& movie, int32_t videoIndex = 0) {
    std::vector<uint32_t> ids;
    for (PendingFrame* e = Pending(movie, videoIndex).Head(); e; e = e->next) ids.push_back(e->frameId);
    return ids;
}

std::string PendingBytes(MovieDecoder& movie, uint32_t frameId) {
    PendingFrame* e = Pending(movie, 0).Find(frameId);
    return e ? std::string(reinterpret_cast<const char*>(e->data), e->received) : "<none>";
}

// The newest marker's frame, or -1 when there is none.
int NewestMarker(MovieDecoder& movie) {
    PendingFrame* e = Pending(movie, 0).Head();
    return e && e->frameId >= kMarkerBase ? static_cast<int>(e->frameId - kMarkerBase) : -1;
}

TEST(FrameDispatch, PlaysToTheEndAndLoopsAsOftenAsAsked) {
    struct Case {
        int32_t loopCount;
        std::vector<bool> results;  // of eight NextFrame calls
        std::vector<int> newest;    // newest marker after each call
        std::vector<uint32_t> frameNumbers;
        int32_t loopsLeft;
    } cases[] = {
        {0, {1, 1, 0, 0, 0, 0, 0, 0}, {1, 2, 2, 2, 2, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {1, {1, 1, 1, 1, 1, 0, 0, 0}, {1, 2, 0, 1, 2, 2, 2, 2}, {1, 2, 0, 1, 2, 3, 4, 5}, 0},
        {-1, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 0, 1, 2, 0, 1, 2}, {1, 2, 0, 1, 2, 0, 1, 2}, -3},
    };
    ExactBytes bytes(MarkedMovie(3));
    for (const Case& c : cases) {
        TestMovie movie;
        OpenOptions options{};
        options.loopCount = c.loopCount;
        ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), &options), 0);
        EXPECT_EQ(PendingIds(movie), (std::vector<uint32_t>{kMarkerBase}));
        movie.EnableTrack(0, 1);
        for (size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(movie.NextFrame(), c.results[i]) << "loop " << c.loopCount << " call " << i;
            EXPECT_EQ(NewestMarker(movie), c.newest[i]) << "loop " << c.loopCount << " call " << i;
            EXPECT_EQ(movie.GetFrameNumber(), c.frameNumbers[i]) << "loop " << c.loopCount << " call " << i;
        }
        EXPECT_EQ(movie.LoopCount(), c.loopsLeft);
    }
}

TEST(FrameDispatch, DecodesEveryTrackInTheFirstFrameAndEnabledOnesAfter) {
    MovieWriter m(25.0f);
    m.AddVideoTrack(Video(1));
    m.AddVideoTrack(Video(2));
    AudioTrackSpec sound;
    sound.trackNumber = 3;
    m.AddAudioTrack(sound);
    for (uint32_t k = 0; k < 3; ++k) {
        m.BeginFrame();
        Marker(m, 9, k);                                      // no such track
        Marker(m, 3, k);                                      // a sound track's number: not a video track
        m.Writer().Chunk("cfrm", "\x01\0\0\0\x05\0\0\0", 8);  // too short for its own header
        m.Writer().Chunk("what", "ever", 4);
        m.Writer().BeginList("LIST", "cfrm");
        Marker(m, 1, 50 + k);  // inside a nested list: passed over
        m.Writer().EndList();
        Marker(m, 1, k);
        Marker(m, 2, k);
        m.EndFrame();
    }
    ExactBytes bytes(m.Finish());
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
    EXPECT_EQ(PendingIds(movie, 0), (std::vector<uint32_t>{1000}));
    EXPECT_EQ(PendingIds(movie, 1), (std::vector<uint32_t>{1000}));

    movie.EnableTrack(0, 1);
    ASSERT_TRUE(movie.NextFrame());
    EXPECT_EQ(PendingIds(movie, 0), (std::vector<uint32_t>{1001, 1000}));
    EXPECT_EQ(PendingIds(movie, 1), (std::vector<uint32_t>{1000}));

    movie.DisableTrack(0, 1);
    movie.EnableTrack(1, 1);  // too late for a video track
    ASSERT_TRUE(movie.NextFrame());
    EXPECT_EQ(PendingIds(movie, 0), (std::vector<uint32_t>{1001, 1000}));
    EXPECT_EQ(PendingIds(movie, 1), (std::vector<uint32_t>{1000}));
    EXPECT_FALSE(movie.IsTrackEnabled(1, 1));

    // The host's Rewind decodes the first frame again for every track, with frame number 0.
    ASSERT_EQ(movie.Rewind(), 0);
    EXPECT_EQ(movie.GetFrameNumber(), 0u);
    EXPECT_EQ(PendingIds(movie, 0), (std::vector<uint32_t>{1000}));
    EXPECT_EQ(PendingIds(movie, 1), (std::vector<uint32_t>{1000}));
    movie.EnableTrack(1, 1);  // allowed again
    EXPECT_TRUE(movie.IsTrackEnabled(1, 1));
}

TEST(FrameDispatch, EmptyFrameListIsAFrame) {
    MovieWriter m(25.0f);
    m.AddVideoTrack(Video(1));
    m.BeginFrame();
    m.EndFrame();
    m.Writer().Chunk("gap_", "between", 7);
    m.BeginFrame();
    Marker(m, 1, 1);
    m.EndFrame();
    ExactBytes bytes(m.Finish());
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
    EXPECT_EQ(NewestMarker(movie), -1);
    movie.EnableTrack(0, 1);
    EXPECT_TRUE(movie.NextFrame());
    EXPECT_EQ(NewestMarker(movie), 1);
    EXPECT_FALSE(movie.NextFrame());
}

TEST(FrameDispatch, GathersPiecesUntilTheirFrameAndThenReleasesThem) {
    // Frame 5 in three pieces in lists 3, 4 and 5; frames 6 and 7 interleaved in lists 4 and 5 and
    // finished in their own lists; frame 2 in one piece in its own list.
    MovieWriter m(25.0f);
    m.AddVideoTrack(Video(1));
    for (uint32_t k = 0; k < 8; ++k) {
        m.BeginFrame();
        if (k == 2) Piece(m, 1, 2, 3, "one");
        if (k == 3) Piece(m, 1, 5, 8, "abc");
        if (k == 4) {
            Piece(m, 1, 6, 6, "6a");
            Piece(m, 1, 5, 8, "def");
            Piece(m, 1, 7, 6, "7a");
        }
        if (k == 5) {
            Piece(m, 1, 7, 6, "7b");
            Piece(m, 1, 5, 8, "gh");
            Piece(m, 1, 6, 6, "6b");
        }
        if (k == 6) Piece(m, 1, 6, 999, "6c");  // a later total is not used
        if (k == 7) Piece(m, 1, 7, 6, "7c");
        m.EndFrame();
    }
    ExactBytes bytes(m.Finish());
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
    movie.EnableTrack(0, 1);
    struct After {
        std::vector<uint32_t> ids;
        std::string frame5, frame6, frame7;
    } expected[] = {
        {{}, "<none>", "<none>", "<none>"},  // list 1
        {{}, "<none>", "<none>", "<none>"},  // list 2: decoded at once
        {{5}, "abc", "<none>", "<none>"},    // list 3
        {{7, 6, 5}, "abcdef", "6a", "7a"},   // list 4
        {{7, 6}, "<none>", "6a6b", "7a7b"},  // list 5: frame 5 complete and decoded
        {{7}, "<none>", "<none>", "7a7b"},   // list 6
        {{}, "<none>", "<none>", "<none>"},  // list 7
    };
    for (size_t i = 0; i < 7; ++i) {
        ASSERT_TRUE(movie.NextFrame());
        EXPECT_EQ(PendingIds(movie), expected[i].ids) << "list " << i + 1;
        EXPECT_EQ(PendingBytes(movie, 5), expected[i].frame5) << "list " << i + 1;
        EXPECT_EQ(PendingBytes(movie, 6), expected[i].frame6) << "list " << i + 1;
        EXPECT_EQ(PendingBytes(movie, 7), expected[i].frame7) << "list " << i + 1;
    }
    EXPECT_EQ(Pending(movie, 0).Bytes(), 0u);
}

TEST(FrameDispatch, PiecesNeverOutgrowTheirFrameOrTheTrack) {
    // A 16x16 track: a P-frame needs at most 20 + 16 x 256 = 4116 bytes; its pending entries may
    // hold four times that.
    constexpr uint32_t kBound = 4116;
    MovieWriter m(25.0f);
    m.AddVideoTrack(Video(1));
    std::string full(kBound, 'z');
    m.BeginFrame();
    Piece(m, 1, 90, 4, "abc");
    Piece(m, 1, 90, 4, "defg");          // cut to the one byte still missing
    Piece(m, 1, 91, kBound + 1, "xx");   // more than any P-frame of the track: dropped
    Piece(m, 1, 92, 0xFFFFFFFFu, "yy");  // likewise
    for (uint32_t id = 100; id < 105; ++id) Piece(m, 1, id, kBound, full);
    for (uint32_t id = 0; id < kMaxPendingFrames; ++id) Piece(m, 1, 10000 + id, 0, "");  // no bytes, many entries
    m.EndFrame();
    ExactBytes bytes(m.Finish());
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);

    EXPECT_EQ(PendingBytes(movie, 90), "abcd");
    EXPECT_EQ(PendingBytes(movie, 91), "<none>");
    EXPECT_EQ(PendingBytes(movie, 92), "<none>");
    PendingFrameList& list = Pending(movie, 0);
    EXPECT_LE(list.Bytes(), 4u * kBound);
    uint32_t fullEntries = 0;
    for (PendingFrame* e = list.Head(); e; e = e->next) {
        EXPECT_LE(e->capacity, e->totalSize);
        if (e->frameId >= 100 && e->received == kBound) ++fullEntries;
    }
    EXPECT_EQ(fullEntries, 3u);  // the 4-byte entry and three whole frames fill the track's share
    EXPECT_EQ(list.Count(), kMaxPendingFrames);
}

TEST(FrameDispatch, APieceReservesNothingForBytesThatAreNotThere) {
    MovieWriter m(25.0f);
    m.AddVideoTrack(Video(1));
    m.BeginFrame();
    ByteBuilder claim;  // a cfrm chunk claiming 4000 bytes of piece, of which 10 are in the movie
    claim.Bytes("cfrm", 4).U32(12 + 4000).U32(1).U32(7).U32(4000).Bytes("0123456789", 10);
    m.Writer().Raw(claim.Data().data(), claim.Size());
    m.EndFrame();
    ExactBytes bytes(m.Finish());
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
    EXPECT_EQ(PendingIds(movie), (std::vector<uint32_t>{7}));
    EXPECT_EQ(PendingBytes(movie, 7), "");
    EXPECT_EQ(Pending(movie, 0).Bytes(), 0u);
}

TEST(FrameDispatch, EveryRestartReleasesHalfGatheredFrames) {
    MovieWriter m(25.0f);
    m.AddVideoTrack(Video(1));
    for (uint32_t k = 0; k < 3; ++k) {
        m.BeginFrame();
        if (k == 1) Piece(m, 1, 2, 4, "ab");  // frame 2 half gathered: its second half never comes
        m.EndFrame();
    }
    ExactBytes bytes(m.Finish());

    TestMovie movie;
    OpenOptions options{};
    options.loopCount = 1;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), &options), 0);
    movie.EnableTrack(0, 1);
    ASSERT_TRUE(movie.NextFrame());
    EXPECT_EQ(PendingIds(movie), (std::vector<uint32_t>{2}));
    ASSERT_EQ(movie.Rewind(), 0);  // the host's
    EXPECT_EQ(PendingIds(movie), (std::vector<uint32_t>{}));

    // Gathered again from the start, not onto what the first pass left: a whole frame's worth.
    ASSERT_TRUE(movie.NextFrame());
    EXPECT_EQ(PendingBytes(movie, 2), "ab");
    ASSERT_TRUE(movie.NextFrame());  // list 2 holds no piece of frame 2: it stays waiting
    EXPECT_EQ(PendingIds(movie), (std::vector<uint32_t>{2}));
    ASSERT_TRUE(movie.NextFrame());  // the end: the loop's rewind releases it
    EXPECT_EQ(movie.GetFrameNumber(), 0u);
    EXPECT_EQ(movie.LoopCount(), 0);
    EXPECT_EQ(PendingIds(movie), (std::vector<uint32_t>{}));
}

TEST(FrameDispatch, CutOffFrameListEndsTheMovieWithoutEndlessLooping) {
    std::vector<uint8_t> whole = MarkedMovie(3);
    // Cut inside the last frame list: its size still claims the bytes that are gone.
    std::vector<uint8_t> cut(whole.begin(), whole.end() - 3);
    ExactBytes bytes(cut);
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
    movie.EnableTrack(0, 1);
    EXPECT_TRUE(movie.NextFrame());
    EXPECT_EQ(NewestMarker(movie), 1);
    EXPECT_FALSE(movie.NextFrame());
    EXPECT_EQ(NewestMarker(movie), 1);

    // Only the first frame list, cut: every NextFrame spends one restart and reports the end.
    size_t firstFrameEnd = 0;
    {
        ExactBytes one(MarkedMovie(1));
        firstFrameEnd = one.size();
    }
    std::vector<uint8_t> stub(whole.begin(), whole.begin() + firstFrameEnd - 2);
    ExactBytes stubBytes(stub);
    TestMovie looping;
    OpenOptions options{};
    options.loopCount = -1;
    ASSERT_EQ(looping.OpenMemory(stubBytes.data(), stubBytes.size(), &options), 0);
    int32_t before = looping.LoopCount();
    EXPECT_FALSE(looping.NextFrame());
    EXPECT_FALSE(looping.NextFrame());
    EXPECT_EQ(looping.LoopCount(), before - 2);
}

}  // namespace
}  // namespace qb
