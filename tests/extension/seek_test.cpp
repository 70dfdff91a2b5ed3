// Exact seeking: after QbX_SeekToFrame(T) a movie holds, in every track, what sequential playback
// from the opening holds at frame T, and playing on gives what sequential playback gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "extension/extension_support.h"

namespace qb::test {
namespace {

struct TrackSet {
    const char* name;
    uint32_t disabledVideo;
    uint32_t disabledSound;
    bool disableAfterPlaying;  // the tracks are disabled after a few frames of playing
};

// Seeks to every frame in a shuffled order, each followed by playing on a few frames, and compares
// with sequential playback.
void CheckEveryFrame(const std::vector<uint8_t>& bytes, Source source, bool synchronous, const TrackSet& tracks,
                     uint32_t ringSectors = 128) {
    SCOPED_TRACE(std::string(SourceName(source)) + (synchronous ? " synchronous " : " threaded ") + tracks.name);
    const std::vector<Snapshot> expected = Sequential(bytes, tracks.disabledVideo, tracks.disabledSound);
    ASSERT_GT(expected.size(), 2u);
    OpenedMovie m(bytes, source, synchronous, ringSectors);
    ASSERT_EQ(m.result, QBX_OK);
    if (tracks.disableAfterPlaying) {
        ApplyTracks(m.movie, 0, 0);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(m.movie->NextFrame());
        ApplyTracks(m.movie, tracks.disabledVideo, tracks.disabledSound);
    } else {
        ApplyTracks(m.movie, tracks.disabledVideo, tracks.disabledSound);
    }
    QbMovieInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(QbX_GetMovieInfo(m.movie, &info), QBX_OK);
    ASSERT_EQ(info.frameCount, expected.size());

    // First the frame the movie holds and the one after it (reached by decoding on, unless tracks
    // were disabled on the way), then every frame in a shuffled order.
    std::vector<uint32_t> order(expected.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    const uint32_t held = m.movie->GetFrameNumber();
    order.insert(order.begin(), {held, held + 1});
    for (uint32_t target : order) {
        ASSERT_EQ(QbX_SeekToFrame(m.movie, target, 0), QBX_OK) << target;
        uint32_t position = 0;
        ASSERT_EQ(QbX_GetPosition(m.movie, &position), QBX_OK);
        EXPECT_EQ(position, target);
        EXPECT_EQ(m.movie->GetFrameNumber(), target);
        ASSERT_TRUE(Take(m.movie) == expected[target]) << "after seeking to " << target;
        for (uint32_t k = 1; k <= 3 && target + k < expected.size(); ++k) {
            ASSERT_TRUE(m.movie->NextFrame());
            ASSERT_TRUE(Take(m.movie) == expected[target + k]) << "playing on to " << target + k << " from " << target;
        }
    }
    // Played to the end from a seek, the movie ends where it does.
    ASSERT_EQ(QbX_SeekToFrame(m.movie, static_cast<uint32_t>(expected.size()) - 2, 0), QBX_OK);
    EXPECT_TRUE(m.movie->NextFrame());
    EXPECT_FALSE(m.movie->NextFrame());
    uint32_t position = 0;
    QbX_GetPosition(m.movie, &position);
    EXPECT_EQ(position, expected.size() - 1);
}

const TrackSet kAllTracks{"all tracks", 0, 0, false};

TEST(Seek, HardMovieEveryFrameFromEverySource) {
    const std::vector<uint8_t> movie = HardMovie();
    const TrackSet sets[] = {
        kAllTracks,
        {"track 2 disabled", 2, 0, false},
        {"tracks 1 and 3 and sound disabled after playing", 5, 1, true},
    };
    for (const TrackSet& tracks : sets) CheckEveryFrame(movie, Source::Memory, false, tracks);
    for (Source source : {Source::File, Source::Range, Source::Stream}) {
        for (bool synchronous : {false, true}) CheckEveryFrame(movie, source, synchronous, sets[2]);
    }
}

TEST(Seek, EncodedMoviesEveryFrame) {
    struct Case {
        bool spread;
        Source source;
        bool synchronous;
    } cases[] = {
        {false, Source::Memory, false}, {true, Source::Memory, false}, {true, Source::File, false},
        {false, Source::Range, true},   {true, Source::Stream, false}, {true, Source::Stream, true},
    };
    const std::vector<uint8_t> plain = EncodedMovie(60, 12, false);
    const std::vector<uint8_t> spread = EncodedMovie(60, 12, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spread ? "spread" : "not spread");
        // The smallest ring, so that the file is longer than the ring and seeks refill it.
        CheckEveryFrame(c.spread ? spread : plain, c.source, c.synchronous, kAllTracks, 128);
    }
}

TEST(Seek, KeyFramesOfTheHardMovie) {
    const std::vector<uint8_t> movie = HardMovie();
    const std::vector<Snapshot> expected = Sequential(movie, 0, 0);
    OpenedMovie m(movie, Source::Memory, false);
    ASSERT_EQ(m.result, QBX_OK);
    ApplyTracks(m.movie, 0, 0);
    // The cheap rule leaves 4, whose following P-frame keeps blocks; the check drops it when a seek
    // first needs it.
    uint32_t keys[8] = {};
    uint32_t count = 0;
    ASSERT_EQ(QbX_GetKeyFrames(m.movie, keys, 8, &count), QBX_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(std::vector<uint32_t>(keys, keys + 4), (std::vector<uint32_t>{0, 4, 8, 13}));

    struct Landing {
        uint32_t target, lands;
    } landings[] = {{0, 0}, {3, 0}, {5, 0}, {7, 0}, {8, 8}, {11, 8}, {12, 8}, {13, 13}, {15, 13}};
    for (const Landing& l : landings) {
        ASSERT_EQ(QbX_SeekToFrame(m.movie, l.target, QBX_SEEK_KEY_FRAME), QBX_OK);
        uint32_t position = 99;
        QbX_GetPosition(m.movie, &position);
        EXPECT_EQ(position, l.lands) << l.target;
        EXPECT_TRUE(Take(m.movie) == expected[l.lands]) << l.target;
    }
    ASSERT_EQ(QbX_GetKeyFrames(m.movie, keys, 8, &count), QBX_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint32_t>(keys, keys + 3), (std::vector<uint32_t>{0, 8, 13}));
    QbMovieInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(QbX_GetMovieInfo(m.movie, &info), QBX_OK);
    EXPECT_EQ(info.keyFrameCount, 3u);
}

TEST(Seek, KeyFrameLandingsOfAnEncodedMovie) {
    // Wherever a key-frame seek lands, it is a listed restart point at or before the target, no
    // listed one lies between, and the movie holds what sequential playback holds there.
    const std::vector<uint8_t> movie = EncodedMovie(40, 10, true);
    const std::vector<Snapshot> expected = Sequential(movie, 0, 0);
    OpenedMovie m(movie, Source::Memory, false);
    ASSERT_EQ(m.result, QBX_OK);
    ApplyTracks(m.movie, 0, 0);
    uint32_t count = 0;
    ASSERT_EQ(QbX_GetKeyFrames(m.movie, nullptr, 0, &count), QBX_OK);
    EXPECT_GE(count, 1u);
    for (uint32_t target = 0; target < expected.size(); ++target) {
        ASSERT_EQ(QbX_SeekToFrame(m.movie, target, QBX_SEEK_KEY_FRAME), QBX_OK);
        uint32_t position = 0;
        QbX_GetPosition(m.movie, &position);
        std::vector<uint32_t> keys(64);
        ASSERT_EQ(QbX_GetKeyFrames(m.movie, keys.data(), 64, &count), QBX_OK);
        keys.resize(count);
        EXPECT_LE(position, target);
        EXPECT_EQ(keys[0], 0u);
        EXPECT_NE(std::find(keys.begin(), keys.end(), position), keys.end()) << target;
        ASSERT_TRUE(Take(m.movie) == expected[position]) << target;
    }
}

TEST(Seek, ClockPauseLoopsAndStatistics) {
    const std::vector<uint8_t> movie = HardMovie();
    OpenedMovie m(movie, Source::Memory, false, 128, 2);
    ASSERT_EQ(m.result, QBX_OK);
    for (int i = 0; i < 6; ++i) m.movie->NextFrame();
    const PlaybackStats before = m.movie->GetStatistics();

    // Out of range: nothing changes.
    const Snapshot held = Take(m.movie);
    EXPECT_EQ(QbX_SeekToFrame(m.movie, kHardFrames, 0), QBX_ERROR_RANGE);
    EXPECT_EQ(QbX_SeekToFrame(m.movie, 0xFFFFFFFFu, 0), QBX_ERROR_RANGE);
    EXPECT_EQ(m.movie->GetFrameNumber(), 6u);
    EXPECT_TRUE(Take(m.movie) == held);

    m.movie->TogglePause();
    ASSERT_EQ(QbX_SeekToFrame(m.movie, 10, 0), QBX_OK);
    EXPECT_TRUE(m.movie->IsPaused());
    EXPECT_TRUE(m.movie->NextFrame());  // paused: nothing advances
    EXPECT_EQ(m.movie->GetFrameNumber(), 10u);
    m.movie->TogglePause();
    // Pacing restarts at the target: the frame landed on is due at once.
    EXPECT_TRUE(m.movie->IsFrameDue());
    const PlaybackStats after = m.movie->GetStatistics();
    EXPECT_EQ(after.frames, before.frames);  // the seek is no advance; the count goes on
    EXPECT_GE(after.decodePercent + after.convertPercent + after.readPercent, 0.0f);

    // Loops are untouched: from 10, the rest of this pass and two more.
    uint32_t advanced = 0;
    while (m.movie->NextFrame()) ++advanced;
    EXPECT_EQ(advanced, (kHardFrames - 11) + 2 * kHardFrames);
}

}  // namespace
}  // namespace qb::test
