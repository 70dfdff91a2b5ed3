// QbX_GetMovieInfo, QbX_GetVersion, QbX_GetLastError and the checks of every function's
// arguments.
#include <gtest/gtest.h>

#include <stdio.h>

#include "extension/extension_support.h"
#include "qobz/qobz_c.h"

namespace qb::test {
namespace {

// Checks what the extension functions report against what playback really does, and which error
// each bad call gives. Most tests build the hard movie, open it whole, cut short or looped, and
// ask through Info, which fills in the structSize that QbX_GetMovieInfo insists on. FramesPlayed
// then counts frames by playing, so it has to come after any check that depends on the position.
// The last two tests reuse one movie object over many opens, so that an error left over from an
// earlier call would show.
QbMovieInfo Info(MovieInterface* movie, int32_t* result = nullptr) {
    QbMovieInfo info{};
    info.structSize = sizeof info;
    int32_t r = QbX_GetMovieInfo(movie, &info);
    if (result) *result = r;
    return info;
}

// Frames one pass plays: the first frame at opening and one per successful NextFrame.
uint32_t FramesPlayed(MovieInterface* movie) {
    // Plays to the very end and leaves the movie on its last frame. With a loopCount the later
    // passes would be counted too, so it is used only on movies opened without one.
    uint32_t frames = 1;
    while (movie->NextFrame()) ++frames;
    return frames;
}

TEST(MovieInfo, WholeMovieFromEverySource) {
    const std::vector<uint8_t> movie = HardMovie();
    for (Source source : {Source::Memory, Source::File, Source::Range, Source::Stream}) {
        SCOPED_TRACE(SourceName(source));
        OpenedMovie m(movie, source, false);
        ASSERT_EQ(m.result, QBX_OK);
        int32_t result = -1;
        QbMovieInfo info = Info(m.movie, &result);
        ASSERT_EQ(result, QBX_OK);
        EXPECT_EQ(info.structSize, sizeof info);
        EXPECT_EQ(info.byteSize, movie.size());
        EXPECT_EQ(info.frameCount, kHardFrames);
        // These are lists 0, 4, 8 and 13. List 4 is still counted here, because only a seek that
        // needs it finds that it is no restart point; after that the count is 3.
        EXPECT_EQ(info.keyFrameCount, 4u);
        EXPECT_EQ(info.frameRate, 25.0f);
        // 16 frames at 25 a second last 0.64 seconds.
        EXPECT_DOUBLE_EQ(info.duration, kHardFrames / 25.0);
        EXPECT_EQ(info.flags, 0u);
        // The answer is kept: the host's reader is not asked again.
        uint32_t reads = m.host.reads.load();
        EXPECT_EQ(Info(m.movie).frameCount, kHardFrames);
        // This has force for Stream only; the other sources never call the host, and both counts
        // are 0.
        EXPECT_EQ(m.host.reads.load(), reads);
        EXPECT_EQ(FramesPlayed(m.movie), kHardFrames);
    }
}

TEST(MovieInfo, CutOffMoviesCountWhatPlays) {
    const std::vector<uint8_t> whole = HardMovie();
    // Cut inside a frame list, right after one, inside a chunk header, and short of the last byte.
    const size_t cuts[] = {whole.size() - 1, whole.size() / 2, whole.size() / 2 + 3, 40000, whole.size() - 30000};
    for (size_t cut : cuts) {
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        for (Source source : {Source::Memory, Source::File, Source::Stream}) {
            SCOPED_TRACE(std::string(SourceName(source)) + " cut at " + std::to_string(cut));
            OpenedMovie m(bytes, source, true);
            // A missing end does not make the open fail; it is reported through the flag below.
            ASSERT_EQ(m.result, QBX_OK);
            QbMovieInfo info = Info(m.movie);
            EXPECT_EQ(info.flags, QBX_INFO_CUT_OFF);
            EXPECT_EQ(info.byteSize, cut);
            // Holds even for the cut of a single byte, since that byte belongs to the last frame
            // list and an incomplete list does not count as a frame.
            EXPECT_LT(info.frameCount, kHardFrames);
            // The reported count has to be the number of frames the shortened movie can really
            // play, not an estimate from its header.
            EXPECT_EQ(FramesPlayed(m.movie), info.frameCount);
        }
    }
    // A stream that cannot tell its size finds the end by reading.
    const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2 + 3));
    // Built by hand because OpenedMovie opens in its constructor, which leaves no moment to clear
    // sizeKnown beforehand.
    StreamHost host;
    host.bytes = &bytes;
    host.sizeKnown = false;
    MovieInterface* movie = Qb_New();
    QbStreamFunctions functions = host.Functions();
    ASSERT_EQ(QbX_OpenStream(movie, &functions, &host, nullptr), QBX_OK);
    QbMovieInfo info = Info(movie);
    EXPECT_EQ(info.flags, QBX_INFO_CUT_OFF);
    EXPECT_EQ(info.byteSize, 0u);  // not known
    EXPECT_EQ(FramesPlayed(movie), info.frameCount);
    // Deleted before the count is read, so that a close made on deletion is included; exactly one
    // is expected.
    Qb_Delete(movie);
    EXPECT_EQ(host.closes.load(), 1u);
}

TEST(MovieInfo, LoopingAndRateOverride) {
    const std::vector<uint8_t> movie = HardMovie();
    MovieInterface* m = Qb_New();
    OpenOptions options{};
    // Replaces the movie's own rate of 25, and the duration follows it: 16 / 12.5 = 1.28 seconds.
    options.frameRate = 12.5f;
    options.loopCount = 3;
    options.allowFrameSkip = 1;
    ASSERT_EQ(m->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), &options), 0);
    // From frame 0, 15 calls reach frame 15, the 16th starts the second pass at frame 0 and the
    // 20th lands on frame 4.
    for (int i = 0; i < 20; ++i) m->NextFrame();  // into the second pass
    QbMovieInfo info = Info(m);
    EXPECT_EQ(info.frameCount, kHardFrames);  // one pass
    EXPECT_EQ(info.frameRate, 12.5f);
    EXPECT_DOUBLE_EQ(info.duration, kHardFrames / 12.5);
    uint32_t position = 0;
    ASSERT_EQ(QbX_GetPosition(m, &position), QBX_OK);
    EXPECT_EQ(position, 20u - kHardFrames);  // the loop restarts at 0
    Qb_Delete(m);
}

TEST(MovieInfo, PositionFollowsPlayback) {
    const std::vector<uint8_t> movie = HardMovie();
    OpenedMovie m(movie, Source::File, false);
    ASSERT_EQ(m.result, QBX_OK);
    // Starts at a value no frame here has, so a call that leaves it untouched cannot pass for
    // position 0.
    uint32_t position = 99;
    ASSERT_EQ(QbX_GetPosition(m.movie, &position), QBX_OK);
    EXPECT_EQ(position, 0u);
    for (uint32_t i = 1; i < kHardFrames; ++i) {
        ASSERT_TRUE(m.movie->NextFrame());
        QbX_GetPosition(m.movie, &position);
        EXPECT_EQ(position, i);
    }
    EXPECT_FALSE(m.movie->NextFrame());
    QbX_GetPosition(m.movie, &position);
    EXPECT_EQ(position, kHardFrames - 1);  // the host still holds the last frame
    // Rewinding has to work after the end was reached, not only in the middle of playback.
    ASSERT_EQ(m.movie->Rewind(), 0);
    QbX_GetPosition(m.movie, &position);
    EXPECT_EQ(position, 0u);
}

TEST(MovieInfo, InfoMidPlayDoesNotDisturbPlayback) {
    const std::vector<uint8_t> movie = HardMovie();
    const std::vector<Snapshot> expected = Sequential(movie, 0, 0);
    for (Source source : {Source::File, Source::Stream}) {
        for (bool synchronous : {false, true}) {
            SCOPED_TRACE(std::string(SourceName(source)) + (synchronous ? " synchronous" : " threaded"));
            OpenedMovie m(movie, source, synchronous);
            ASSERT_EQ(m.result, QBX_OK);
            // Sequential enables every track before its first snapshot, so the same is done here
            // to make the two comparable.
            ApplyTracks(m.movie, 0, 0);
            for (uint32_t f = 1; f < kHardFrames; ++f) {
                ASSERT_TRUE(m.movie->NextFrame());
                // The question comes after the advance and before the snapshot, so frame 5 itself
                // and all later frames show whether reading ahead for the answer upset the decoder
                // or the ring.
                if (f == 5) {
                    EXPECT_EQ(Info(m.movie).frameCount, kHardFrames);
                }
                ASSERT_TRUE(Take(m.movie) == expected[f]) << f;
            }
            // For Stream this shows that reads made for the answer never ran at the same time as
            // those made for playback.
            EXPECT_FALSE(m.host.overlapped.load());
        }
    }
}

TEST(Extension, VersionAndLastError) {
    // Works out to 256. The expected value is written out, so it has to be changed together with
    // the library's version.
    EXPECT_EQ(QbX_GetVersion(), (0u << 16) | (1u << 8) | 0u);
    MovieInterface* m = Qb_New();
    EXPECT_EQ(QbX_GetLastError(m), QBX_OK);
    const std::vector<uint8_t> movie = HardMovie();
    std::vector<uint8_t> noMovi(movie.begin(), movie.begin() + 200);  // header only
    std::vector<uint8_t> notMovie(400, 7);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        int32_t error;
    } cases[] = {{"not a movie", &notMovie, QBX_ERROR_FORMAT},
                 {"no MOVI", &noMovi, QBX_ERROR_FORMAT},
                 {"a movie", &movie, QBX_OK}};
    // The object m goes through all cases in turn, so the last one also shows that a successful
    // open clears the error of the failed open before it. Each case is repeated through a file and
    // a stream, which must report the same code.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m->OpenMemory(c.bytes->data(), static_cast<uint32_t>(c.bytes->size()), nullptr);
        EXPECT_EQ(QbX_GetLastError(m), c.error);
        OpenedMovie file(*c.bytes, Source::File, false);
        EXPECT_EQ(file.result, c.error);
        EXPECT_EQ(QbX_GetLastError(file.movie), c.error);
        OpenedMovie stream(*c.bytes, Source::Stream, false);
        EXPECT_EQ(stream.result, c.error);
    }
    // The plain open answers only 1 for failure; the separate code tells a file that cannot be
    // opened from one that is not a movie.
    EXPECT_EQ(m->OpenFile("qb_ext_no_such_file.qobz", nullptr), 1);
    EXPECT_EQ(QbX_GetLastError(m), QBX_ERROR_IO);
    EXPECT_EQ(m->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), nullptr), 0);
    EXPECT_EQ(QbX_GetLastError(m), QBX_OK);
    Qb_Delete(m);
}

// Goes through the states of an object in order: none at all, one without a movie, one with a
// movie open, then opens that fail. The order matters, because the same calls must give
// QBX_ERROR_ARGUMENT in the first state and QBX_ERROR_NO_MOVIE in the second.
TEST(Extension, BadArguments) {
    const std::vector<uint8_t> movie = HardMovie();
    QbMovieInfo info{};
    info.structSize = sizeof info;
    uint32_t value = 0;
    uint32_t keys[4];
    QbStreamFunctions functions{};
    // Only the size is filled in; the read pointer stays null, which the last of the stream opens
    // below relies on.
    functions.structSize = sizeof functions;
    // No object.
    EXPECT_EQ(QbX_GetMovieInfo(nullptr, &info), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_GetPosition(nullptr, &value), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_SeekToFrame(nullptr, 0, 0), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_GetKeyFrames(nullptr, keys, 4, &value), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_OpenStream(nullptr, &functions, nullptr, nullptr), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_OpenFileRange(nullptr, "x", 0, 0, nullptr), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_GetLastError(nullptr), QBX_ERROR_ARGUMENT);

    MovieInterface* m = Qb_New();
    // No movie open.
    EXPECT_EQ(QbX_GetMovieInfo(m, &info), QBX_ERROR_NO_MOVIE);
    EXPECT_EQ(QbX_GetPosition(m, &value), QBX_ERROR_NO_MOVIE);
    EXPECT_EQ(QbX_SeekToFrame(m, 0, 0), QBX_ERROR_NO_MOVIE);
    EXPECT_EQ(QbX_GetKeyFrames(m, keys, 4, &value), QBX_ERROR_NO_MOVIE);

    ASSERT_EQ(m->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), nullptr), 0);
    // Null records, sizes a record cannot have, flags no version knows.
    EXPECT_EQ(QbX_GetMovieInfo(m, nullptr), QBX_ERROR_ARGUMENT);
    // Zero, a size covering only the start of the record, and one byte too few are all refused.
    for (uint32_t size : {0u, 4u, static_cast<uint32_t>(sizeof info) - 1}) {
        info.structSize = size;
        EXPECT_EQ(QbX_GetMovieInfo(m, &info), QBX_ERROR_ARGUMENT) << size;
    }
    info.structSize = sizeof info + 16;  // a later, larger record: the known part is filled
    EXPECT_EQ(QbX_GetMovieInfo(m, &info), QBX_OK);
    EXPECT_EQ(info.frameCount, kHardFrames);
    EXPECT_EQ(QbX_GetPosition(m, nullptr), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_SeekToFrame(m, 1, 2), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_SeekToFrame(m, 1, 0x80000001u), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_GetKeyFrames(m, keys, 4, nullptr), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_GetKeyFrames(m, nullptr, 4, &value), QBX_ERROR_ARGUMENT);
    // A null array is allowed when the capacity is 0: this asks for the count alone, while the
    // call before it promised room for 4.
    EXPECT_EQ(QbX_GetKeyFrames(m, nullptr, 0, &value), QBX_OK);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(QbX_GetKeyFrames(m, keys, 2, &value), QBX_OK);  // capacity short of the count
    // The count is the full number of key frames, not the number written, so a caller can tell
    // that its array was too small. Only keys 0 and 4 fit here.
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(keys[1], 4u);
    EXPECT_EQ(m->GetFrameNumber(), 0u);  // none of these moved the movie

    // Opens that cannot work: the open movie is closed first, as OpenMemory does.
    EXPECT_EQ(QbX_OpenStream(m, nullptr, nullptr, nullptr), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_GetMovieInfo(m, &info), QBX_ERROR_NO_MOVIE);
    // One byte short of the known record, so this is refused for its size before the missing read
    // function matters.
    functions.structSize = sizeof functions - 1;
    EXPECT_EQ(QbX_OpenStream(m, &functions, nullptr, nullptr), QBX_ERROR_ARGUMENT);
    functions.structSize = sizeof functions;  // no read function
    EXPECT_EQ(QbX_OpenStream(m, &functions, nullptr, nullptr), QBX_ERROR_ARGUMENT);
    // A null path is a wrong argument, whereas a path to nothing is an I/O error.
    EXPECT_EQ(QbX_OpenFileRange(m, nullptr, 0, 0, nullptr), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_OpenFileRange(m, "qb_ext_no_such_file.qobz", 0, 0, nullptr), QBX_ERROR_IO);
    EXPECT_EQ(QbX_GetLastError(m), QBX_ERROR_IO);

    // Ranges past the end of the file.
    const char* path = "qb_ext_range_args.bin";
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(movie.data(), 1, movie.size(), f);
    fclose(f);
    const uint64_t size = movie.size();
    // Length 0 means up to the end of the file, so {0, 0} opens the movie and {size, 0} is in
    // range but empty, hence a format error. The UINT64_MAX entries would pass a plain check of
    // offset + length, since 8 + UINT64_MAX wraps to 7. {3, 100} lies inside the file but does not
    // start at a movie.
    struct Range {
        uint64_t offset, length;
        int32_t result;
    } ranges[] = {{0, 0, QBX_OK},
                  {0, size, QBX_OK},
                  {0, size + 1, QBX_ERROR_RANGE},
                  {1, size, QBX_ERROR_RANGE},
                  {size + 1, 0, QBX_ERROR_RANGE},
                  {size, 0, QBX_ERROR_FORMAT},
                  {UINT64_MAX, 1, QBX_ERROR_RANGE},
                  {8, UINT64_MAX, QBX_ERROR_RANGE},
                  {3, 100, QBX_ERROR_FORMAT}};
    for (const Range& r : ranges) {
        EXPECT_EQ(QbX_OpenFileRange(m, path, r.offset, r.length, nullptr), r.result) << r.offset << "+" << r.length;
        // The stored error must match the returned one after every open, including the change from
        // success to failure and back between neighbouring entries.
        EXPECT_EQ(QbX_GetLastError(m), r.result);
    }
    remove(path);
    Qb_Delete(m);

    // The C view takes the same object.
    QbMovie* c = QB_C_New();
    // The extension functions take the C++ type, so the C handle is cast; a fresh object reports
    // no error, just as one from Qb_New does.
    EXPECT_EQ(QbX_GetLastError(reinterpret_cast<MovieInterface*>(c)), QBX_OK);
    QB_C_Delete(c);
}

}  // namespace
}  // namespace qb::test
