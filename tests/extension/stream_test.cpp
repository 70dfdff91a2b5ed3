// Movies read through the host's functions: failing, short and slow reads, and the close function
// called exactly once on every path.
#include <gtest/gtest.h>

#include "extension/extension_support.h"

namespace qb::test {
namespace {

QbStreamFunctions FunctionsOf(const StreamHost& host) { return host.Functions(); }

// Plays through a host that fails (or comes up short) at read `at`: whatever plays equals
// sequential playback, the movie ends, the host's functions never overlap or outlive close, and
// close comes once. Returns the frames played (0 when the open failed).
uint32_t PlayFailingAt(const std::vector<uint8_t>& bytes, const std::vector<Snapshot>& expected, uint32_t at,
                       bool shortRead, bool synchronous, bool seek) {
    StreamHost host;
    host.bytes = &bytes;
    (shortRead ? host.shortAt : host.failAt) = at;
    MovieInterface* movie = Qb_New();
    OpenOptions options{};
    options.bufferSectors = 128;
    options.synchronousReading = synchronous ? 1 : 0;
    QbStreamFunctions functions = FunctionsOf(host);
    uint32_t frames = 0;
    if (QbX_OpenStream(movie, &functions, &host, &options) == QBX_OK) {
        ApplyTracks(movie, 0, 0);
        frames = 1;
        EXPECT_TRUE(Take(movie) == expected[0]);
        if (seek) {
            // A seek that meets the failure leaves a movie that still plays safely.
            QbMovieInfo info{};
            info.structSize = sizeof info;
            if (QbX_GetMovieInfo(movie, &info) == QBX_OK && info.frameCount > 10) QbX_SeekToFrame(movie, 10, 0);
        }
        while (frames < 4 * expected.size() && movie->NextFrame()) {
            uint32_t position = 0;
            QbX_GetPosition(movie, &position);
            if (!seek) {
                EXPECT_TRUE(Take(movie) == expected[position]) << "frame " << position;
            }
            ++frames;
        }
        EXPECT_LT(frames, 4 * expected.size());
    }
    EXPECT_EQ(host.closes.load(), frames == 0 ? 1u : 0u);
    Qb_Delete(movie);
    EXPECT_EQ(host.closes.load(), 1u);
    EXPECT_FALSE(host.overlapped.load());
    EXPECT_FALSE(host.afterClose.load());
    return frames;
}

TEST(Stream, FailingOrShortAtEveryRead) {
    const std::vector<uint8_t> bytes = HardMovie();
    const std::vector<Snapshot> expected = Sequential(bytes, 0, 0);
    // Reads a whole play makes.
    StreamHost clean;
    clean.bytes = &bytes;
    {
        MovieInterface* movie = Qb_New();
        OpenOptions options{};
        options.bufferSectors = 128;
        QbStreamFunctions functions = clean.Functions();
        ASSERT_EQ(QbX_OpenStream(movie, &functions, &clean, &options), QBX_OK);
        while (movie->NextFrame()) {}
        Qb_Delete(movie);
    }
    // The first filling and at least one refill.
    const uint32_t reads = clean.reads.load();
    ASSERT_GE(reads, 2u);
    for (bool synchronous : {false, true}) {
        for (bool shortRead : {false, true}) {
            for (bool seek : {false, true}) {
                uint32_t previous = 0;
                for (uint32_t at = 1; at <= reads + 1; ++at) {
                    SCOPED_TRACE(std::string(shortRead ? "short" : "failing") + " at read " + std::to_string(at) +
                                 (synchronous ? " synchronous" : " threaded") + (seek ? " with a seek" : ""));
                    uint32_t frames = PlayFailingAt(bytes, expected, at, shortRead, synchronous, seek);
                    // A later failure never plays fewer frames; past the last read, all of them.
                    if (!seek) {
                        EXPECT_GE(frames, previous);
                    }
                    previous = frames;
                }
                if (!seek) {
                    EXPECT_EQ(previous, kHardFrames);
                }
            }
        }
    }
}

TEST(Stream, SlowReadsPlayExactly) {
    const std::vector<uint8_t> bytes = HardMovie();
    const std::vector<Snapshot> expected = Sequential(bytes, 0, 0);
    OpenedMovie m(bytes, Source::Stream, false);
    m.host.delayMicros = 3000;
    ASSERT_EQ(m.result, QBX_OK);
    ApplyTracks(m.movie, 0, 0);
    for (uint32_t f = 1; f < kHardFrames; ++f) {
        ASSERT_TRUE(m.movie->NextFrame());
        ASSERT_TRUE(Take(m.movie) == expected[f]);
    }
    // The reads' time is the reader's share of the statistics, as for a file.
    EXPECT_GT(m.movie->GetStatistics().readPercent, 0.0f);
    ASSERT_EQ(QbX_SeekToFrame(m.movie, 3, 0), QBX_OK);
    EXPECT_TRUE(Take(m.movie) == expected[3]);
    EXPECT_FALSE(m.host.overlapped.load());
}

TEST(Stream, CloseExactlyOnceOnEveryPath) {
    const std::vector<uint8_t> movie = HardMovie();
    const std::vector<uint8_t> notMovie(5000, 1);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        int32_t result;
        int path;  // 0 Qb_Delete at once, 1 Close, 2 Qb_Delete mid-play, 3 another open, 4 Close and Rewind
    } cases[] = {
        {"not a movie", &notMovie, QBX_ERROR_FORMAT, 0},
        {"empty", nullptr, QBX_ERROR_FORMAT, 0},
        {"deleted", &movie, QBX_OK, 0},
        {"closed", &movie, QBX_OK, 1},
        {"deleted mid-play", &movie, QBX_OK, 2},
        {"opened over", &movie, QBX_OK, 3},
        {"closed twice", &movie, QBX_OK, 4},
    };
    const std::vector<uint8_t> empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamHost host;
        host.bytes = c.bytes ? c.bytes : &empty;
        MovieInterface* m = Qb_New();
        QbStreamFunctions functions = host.Functions();
        EXPECT_EQ(QbX_OpenStream(m, &functions, &host, nullptr), c.result);
        if (c.result != QBX_OK) {
            EXPECT_EQ(host.closes.load(), 1u);
        }
        if (c.path == 1) m->Close();
        if (c.path == 2) {
            for (int i = 0; i < 7; ++i) m->NextFrame();
        }
        if (c.path == 3) {
            EXPECT_EQ(m->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), nullptr), 0);
            EXPECT_EQ(host.closes.load(), 1u);
        }
        if (c.path == 4) {
            m->Close();
            m->Close();
            EXPECT_EQ(m->Rewind(), 1);
        }
        Qb_Delete(m);
        EXPECT_EQ(host.closes.load(), 1u);
        EXPECT_FALSE(host.afterClose.load());
    }
    // Arguments refused: a valid record's close is still called; a null object too.
    StreamHost host;
    host.bytes = &movie;
    QbStreamFunctions noRead = host.Functions();
    noRead.read = nullptr;
    MovieInterface* m = Qb_New();
    EXPECT_EQ(QbX_OpenStream(m, &noRead, &host, nullptr), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(host.closes.load(), 1u);
    QbStreamFunctions functions = host.Functions();
    EXPECT_EQ(QbX_OpenStream(nullptr, &functions, &host, nullptr), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(host.closes.load(), 2u);
    Qb_Delete(m);
}

TEST(Stream, RewindAndLoopingReadFromTheStart) {
    const std::vector<uint8_t> bytes = HardMovie();
    const std::vector<Snapshot> expected = Sequential(bytes, 0, 0);
    for (Source source : {Source::Stream, Source::Range}) {
        SCOPED_TRACE(SourceName(source));
        OpenedMovie m(bytes, source, false, 128, 1);
        ASSERT_EQ(m.result, QBX_OK);
        ApplyTracks(m.movie, 0, 0);
        uint32_t played = 0;
        while (m.movie->NextFrame()) {
            uint32_t position = 0;
            QbX_GetPosition(m.movie, &position);
            // A second pass starts on the pictures of the first (this movie's P-frames keep blocks
            // from two pictures back, and track 3 begins late), so only its sound is the first pass's.
            if (played < kHardFrames - 1) {
                ASSERT_TRUE(Take(m.movie) == expected[position]) << played;
            } else {
                ASSERT_TRUE(Take(m.movie).sounds == expected[position].sounds) << played;
            }
            ++played;
        }
        EXPECT_EQ(played, 2 * kHardFrames - 1);
        ASSERT_EQ(m.movie->Rewind(), 0);
        ASSERT_EQ(QbX_SeekToFrame(m.movie, 0, 0), QBX_OK);
        EXPECT_TRUE(Take(m.movie) == expected[0]);
        ASSERT_EQ(QbX_SeekToFrame(m.movie, 14, 0), QBX_OK);
        EXPECT_TRUE(Take(m.movie) == expected[14]);
    }
}

}  // namespace
}  // namespace qb::test
