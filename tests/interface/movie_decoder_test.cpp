// The movie object's lifecycle and queries: an object without a movie, refused opens, opening
// again, track queries by kind, the open options, and Rewind.
#include "interface/movie_decoder.h"

#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "encoder/movie_writer.h"
#include "interface/movie_factory.h"
#include "support/scratch_file.h"
#include "support/test_movie.h"

namespace qb {
namespace {

// One video track and two sound tracks, `frames` empty frame lists.
std::vector<uint8_t> ThreeTrackMovie(uint32_t frames = 3, float rate = 25.0f) {
    // Later tests compare against this header word and both strings, so a change here has to be
    // matched there. Track numbers count per kind: video track 1 and sound track 1 exist side by
    // side.
    MovieWriter m(rate, 0xC0FFEE, "title", "notes");
    VideoTrackSpec v;
    v.trackNumber = 1;
    v.width = 32;
    v.height = 16;
    v.name = "picture";
    m.AddVideoTrack(v);
    AudioTrackSpec a;
    a.trackNumber = 1;
    a.name = "left";
    m.AddAudioTrack(a);
    // The spec is reused for the second sound track. Its info is set only after "left" was added,
    // so "left" has none and the track queries must report null for it.
    a.trackNumber = 2;
    a.name = "right";
    a.info = "second";
    m.AddAudioTrack(a);
    // Empty frame lists are enough to advance playback. With 0 frames the movie has tracks but
    // nothing to decode, which the Rewind test relies on.
    for (uint32_t k = 0; k < frames; ++k) {
        m.BeginFrame();
        m.EndFrame();
    }
    return m.Finish();
}

// Round 0 sees a fresh object. Because the round ends by opening and closing a movie, round 1
// repeats the same queries on a used object, and apart from the header the answers must be the
// same.
TEST(MovieDecoder, ObjectWithoutMovieAnswersSafely) {
    MovieInterface* movie = NewMovieDecoder();
    ASSERT_NE(movie, nullptr);
    uint8_t picture[64];
    // A 4 by 4 picture at 8 bytes per row would cover 32 of these 64 bytes, so the pattern shows
    // whether a call without a movie still wrote to the host's buffer.
    memset(picture, 0xAB, sizeof picture);
    uint8_t sound[8] = {};
    for (int round = 0; round < 2; ++round) {  // fresh, then after an open and a Close
        EXPECT_FALSE(movie->NextFrame());
        EXPECT_EQ(movie->Rewind(), 1);
        EXPECT_EQ(movie->GetAudioSize(0), 0);
        movie->GetAudioData(0, sound, 8, sound, 8);
        EXPECT_EQ(movie->GetVideoFrame(0, 0, 0, 4, 4, 8, picture, PixelFormat::Rgb565), 1);
        EXPECT_EQ(picture[0], 0xAB);
        ASSERT_NE(movie->GetMovieHeader(), nullptr);
        // Close keeps the header of the movie it closed.
        EXPECT_EQ(movie->GetMovieHeader()->headerWord, round == 0 ? 0u : 0xC0FFEEu);
        EXPECT_EQ(movie->GetName(), nullptr);
        EXPECT_EQ(movie->GetInfo(), nullptr);
        EXPECT_EQ(movie->GetTrackCount(3), 0);
        EXPECT_EQ(movie->GetTrackDescriptor(0, 3), nullptr);
        EXPECT_EQ(movie->GetTrackName(0, 3), nullptr);
        EXPECT_FALSE(movie->IsTrackEnabled(0, 3));
        movie->EnableTrack(0, 3);
        // This must come after the header check above: a failed open zeroes the header, and round
        // 1 still expects the 0xC0FFEE left by round 0.
        EXPECT_EQ(movie->OpenFile("no such file", nullptr), 1);
        EXPECT_EQ(movie->Close(), 0);
        // Closing with nothing open also reports success, so a host may close twice.
        EXPECT_EQ(movie->Close(), 0);

        std::vector<uint8_t> bytes = ThreeTrackMovie();
        ASSERT_EQ(movie->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr), 0);
        EXPECT_EQ(movie->GetTrackCount(3), 3);
        EXPECT_EQ(movie->Close(), 0);
    }
    DeleteMovieDecoder(movie);
    DeleteMovieDecoder(nullptr);

    // Deleting an open movie releases all it holds (the sanitizer build checks for leaks).
    std::vector<uint8_t> bytes = ThreeTrackMovie();
    MovieInterface* open = NewMovieDecoder();
    ASSERT_EQ(open->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr), 0);
    // Opening has already decoded frame 0, so this moves on to frame 1 and the delete below
    // happens in the middle of playback.
    ASSERT_TRUE(open->NextFrame());
    DeleteMovieDecoder(open);
}

TEST(MovieDecoder, OpenRefusesWhatIsNotAMovieAndLeavesNothingBehind) {
    std::vector<uint8_t> good = ThreeTrackMovie();
    MovieWriter noMovi(25.0f);
    std::vector<uint8_t> headOnly = noMovi.Writer().Finish();  // form and nothing else
    // Each of these two gets one half of the opening right: the first is a RIFF with a foreign
    // form, the second has the QOBZ form inside a LIST. Together they show that both tags are
    // checked.
    ChunkWriter otherForm;
    otherForm.BeginList("RIFF", "WAVE");
    ChunkWriter listForm;
    listForm.BeginList("LIST", "QOBZ");
    std::vector<uint8_t> bad[] = {{}, {'R', 'I', 'F', 'F'}, otherForm.Finish(), listForm.Finish(), headOnly};

    TestMovie movie;
    for (const std::vector<uint8_t>& b : bad) {
        // A good movie is opened before each bad one, so the checks below prove that a refused
        // open also drops the movie that was open, rather than leaving its name and three tracks
        // visible.
        ASSERT_EQ(movie.OpenMemory(good.data(), static_cast<uint32_t>(good.size()), nullptr), 0);
        ExactBytes bytes(b);
        EXPECT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 1) << b.size();
        EXPECT_FALSE(movie.IsOpen());
        EXPECT_EQ(movie.GetName(), nullptr);
        EXPECT_EQ(movie.GetTrackCount(3), 0);
        EXPECT_FALSE(movie.NextFrame());
    }
    // A null buffer is refused even when the length claims 100 bytes.
    EXPECT_EQ(movie.OpenMemory(nullptr, 100, nullptr), 1);
}

// The first movie is left at frame 1 with a sound track enabled. The second differs in everything
// checked (other name, no info, no tracks, rate 10), so any value carried over from the first
// would show.
TEST(MovieDecoder, OpeningAgainClosesTheOpenMovieFirst) {
    std::vector<uint8_t> first = ThreeTrackMovie();
    MovieWriter m(10.0f, 0, "second");
    m.BeginFrame();
    m.EndFrame();
    std::vector<uint8_t> second = m.Finish();
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(first.data(), static_cast<uint32_t>(first.size()), nullptr), 0);
    movie.EnableTrack(1, 2);
    ASSERT_TRUE(movie.NextFrame());
    ASSERT_EQ(movie.OpenMemory(second.data(), static_cast<uint32_t>(second.size()), nullptr), 0);
    EXPECT_STREQ(movie.GetName(), "second");
    EXPECT_EQ(movie.GetInfo(), nullptr);
    EXPECT_EQ(movie.GetTrackCount(3), 0);
    EXPECT_EQ(movie.GetFrameNumber(), 0u);
    EXPECT_EQ(movie.FrameRate(), 10.0f);
}

// Hosts may read the header after Close: it stays until the next open, which replaces it with the
// new movie's header, or with zeros when that open fails, from memory and from a file alike.
TEST(MovieDecoder, CloseKeepsTheMovieHeaderAndOpeningReplacesIt) {
    std::vector<uint8_t> first = ThreeTrackMovie(3, 25.0f);
    MovieWriter m(12.5f, 0x5EC0D, "second");
    m.BeginFrame();
    m.EndFrame();
    std::vector<uint8_t> second = m.Finish();
    // The cut leaves the header readable, so the zeros expected further down prove that a failing
    // open wipes what it has already read, not merely that it read nothing.
    std::vector<uint8_t> truncated(second.begin(), second.begin() + 40);  // std_ read, no MOVI
    ScratchFile firstFile("header_first.qbz", first);
    ScratchFile secondFile("header_second.qbz", second);
    ScratchFile truncatedFile("header_truncated.qbz", truncated);

    // Holds plain pointers and owns nothing: the vectors and scratch files above must outlive it.
    struct Source {
        const std::vector<uint8_t>* bytes;
        const char* path;
    };
    // One call for both ways of opening, so the loop below puts the same expectations to memory
    // and file.
    auto open = [](MovieInterface* movie, const Source& s, bool fromFile) {
        return fromFile ? movie->OpenFile(s.path, nullptr)
                        : movie->OpenMemory(s.bytes->data(), static_cast<uint32_t>(s.bytes->size()), nullptr);
    };
    const Source firstSource{&first, firstFile.Path()}, secondSource{&second, secondFile.Path()},
        truncatedSource{&truncated, truncatedFile.Path()};
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "OpenFile" : "OpenMemory");
        MovieInterface* movie = NewMovieDecoder();
        ASSERT_EQ(open(movie, firstSource, fromFile), 0);
        ASSERT_TRUE(movie->NextFrame());
        // Taken while the movie is open and read again after Close: the address must stay the same
        // and the contents readable.
        const MovieHeader* header = movie->GetMovieHeader();
        EXPECT_EQ(movie->Close(), 0);
        EXPECT_EQ(movie->GetMovieHeader(), header);
        EXPECT_EQ(header->headerWord, 0xC0FFEEu);
        EXPECT_EQ(header->frameRate, 25.0f);
        EXPECT_EQ(movie->Close(), 0);
        // The second Close finds no movie and must not clear the header either.
        EXPECT_EQ(movie->GetMovieHeader()->headerWord, 0xC0FFEEu);

        ASSERT_EQ(open(movie, secondSource, fromFile), 0);
        EXPECT_EQ(movie->GetMovieHeader()->headerWord, 0x5EC0Du);
        EXPECT_EQ(movie->GetMovieHeader()->frameRate, 12.5f);
        movie->Close();
        EXPECT_EQ(movie->GetMovieHeader()->headerWord, 0x5EC0Du);

        // A failed open leaves no movie, and no header of an earlier one.
        EXPECT_EQ(open(movie, truncatedSource, fromFile), 1);
        // The header held 0x5EC0D before this open, so zero means it was cleared and neither kept
        // nor filled from the truncated movie.
        EXPECT_EQ(movie->GetMovieHeader()->headerWord, 0u);
        EXPECT_EQ(movie->GetMovieHeader()->frameRate, 0.0f);
        // Puts a non-zero header back first; without it, the zero expected after the missing file
        // would prove nothing.
        ASSERT_EQ(open(movie, firstSource, fromFile), 0);
        movie->Close();
        EXPECT_EQ(movie->OpenFile("no such file", nullptr), 1);
        EXPECT_EQ(movie->GetMovieHeader()->headerWord, 0u);
        DeleteMovieDecoder(movie);
    }
}

// The mask picks the kinds, and the index then counts only the tracks picked. Index 1 is therefore
// "right" with mask 2 (sound only) but "left" with mask 3, where the video track takes index 0.
TEST(MovieDecoder, TrackQueriesSelectByKindMask) {
    std::vector<uint8_t> bytes = ThreeTrackMovie();
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr), 0);
    EXPECT_STREQ(movie.GetName(), "title");
    EXPECT_STREQ(movie.GetInfo(), "notes");
    EXPECT_EQ(movie.GetMovieHeader()->headerWord, 0xC0FFEEu);
    EXPECT_EQ(movie.GetMovieHeader()->frameRate, 25.0f);

    // Bit 1 selects video and bit 2 sound. Bits without a kind are ignored: 4 alone finds nothing,
    // while all bits set finds the same 3 tracks as mask 3.
    struct Count {
        uint32_t mask;
        int32_t count;
    } counts[] = {{1, 1}, {2, 2}, {3, 3}, {0, 0}, {4, 0}, {0xFFFFFFFFu, 3}};
    for (const Count& c : counts) EXPECT_EQ(movie.GetTrackCount(c.mask), c.count) << c.mask;

    // Besides the hits, the rows cover an index one past the end (2 with mask 2, 1 with mask 1), a
    // negative index and an empty mask. These must give null for name, info and descriptor.
    struct Name {
        int32_t index;
        uint32_t mask;
        const char* name;
        const char* info;
        uint32_t kind;  // 0: no track
    } names[] = {
        {0, 1, "picture", nullptr, 1}, {1, 2, "right", "second", 2}, {2, 2, nullptr, nullptr, 0},
        {1, 3, "left", nullptr, 2},    {2, 3, "right", "second", 2}, {-1, 3, nullptr, nullptr, 0},
        {0, 0, nullptr, nullptr, 0},   {1, 1, nullptr, nullptr, 0},
    };
    for (const Name& n : names) {
        const char* name = movie.GetTrackName(n.index, n.mask);
        const char* info = movie.GetTrackInfo(n.index, n.mask);
        // Null is turned into a marker text, because building a std::string from a null pointer is
        // undefined.
        EXPECT_EQ(name ? std::string(name) : "<null>", n.name ? n.name : "<null>") << n.index << "/" << n.mask;
        EXPECT_EQ(info ? std::string(info) : "<null>", n.info ? n.info : "<null>") << n.index << "/" << n.mask;
        const TrackDescriptor* d = movie.GetTrackDescriptor(n.index, n.mask);
        EXPECT_EQ(d ? d->kind : 0u, n.kind) << n.index << "/" << n.mask;
    }
    EXPECT_EQ(movie.GetTrackDescriptor(0, 1)->video.width, 32u);
    EXPECT_EQ(movie.GetTrackDescriptor(1, 2)->audio.trackNumber, 2u);

    // Opening enables no track; the host has to ask for each one.
    for (int32_t i = 0; i < 3; ++i) EXPECT_FALSE(movie.IsTrackEnabled(i, 3));
    movie.EnableTrack(0, 1);
    EXPECT_TRUE(movie.IsTrackEnabled(0, 1));
    ASSERT_TRUE(movie.NextFrame());
    movie.DisableTrack(0, 1);
    movie.EnableTrack(0, 1);  // a video track cannot join once the movie advanced
    EXPECT_FALSE(movie.IsTrackEnabled(0, 3));
    movie.EnableTrack(1, 2);  // a sound track can
    // Index 1 among the sounds and index 2 among both kinds are the same track, so enabling it
    // through one mask must show through the other.
    EXPECT_TRUE(movie.IsTrackEnabled(2, 3));
    movie.DisableTrack(1, 2);
    EXPECT_FALSE(movie.IsTrackEnabled(1, 2));
    movie.EnableTrack(7, 3);  // no such track: nothing happens
    movie.DisableTrack(-2, 3);
}

TEST(MovieDecoder, OptionsSelectRateSkippingAndLoops) {
    std::vector<uint8_t> bytes = ThreeTrackMovie();
    // A rate of zero, a negative one or NAN falls back to the movie's own 25; a positive one
    // replaces it. Without options skipping is on, but a given record is taken literally.
    struct Case {
        bool given;
        float frameRate;
        int32_t loopCount;
        uint8_t allowFrameSkip;
        float rateUsed;
        bool skipUsed;
        int framesPlayed;  // NextFrame calls that return true before the end
    } cases[] = {
        {false, 0, 0, 0, 25.0f, true, 2},  {true, 0, 0, 0, 25.0f, false, 2},  // a zeroed record turns skipping off
        {true, -5, 0, 1, 25.0f, true, 2},  {true, 12.5f, 0, 1, 12.5f, true, 2},
        {true, NAN, 0, 1, 25.0f, true, 2}, {true, 0, 2, 1, 25.0f, true, 2 + 3 + 3},  // three passes
    };
    for (const Case& c : cases) {
        TestMovie movie;
        OpenOptions options{};
        options.frameRate = c.frameRate;
        options.loopCount = c.loopCount;
        options.allowFrameSkip = c.allowFrameSkip;
        ASSERT_EQ(movie.OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), c.given ? &options : nullptr), 0);
        EXPECT_EQ(movie.FrameRate(), c.rateUsed) << c.frameRate;
        EXPECT_EQ(movie.Clock().allowFrameSkip, c.skipUsed) << c.frameRate;
        EXPECT_EQ(movie.GetStatistics().frameRate, c.rateUsed);
        // Opening decodes frame 0, so the first pass of 3 frames yields 2 true calls. Each loop
        // adds 3, as the step back to frame 0 counts too: 2 + 3 + 3 = 8 for a loop count of 2. The
        // limit of 20 ends the test if a movie never stops.
        int played = 0;
        while (played < 20 && movie.NextFrame()) ++played;
        EXPECT_EQ(played, c.framesPlayed) << c.loopCount;
    }

    // A host byte of 2 in a boolean is simply true.
    OpenOptions odd{};
    odd.allowFrameSkip = 2;
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &odd), 0);
    EXPECT_TRUE(movie.Clock().allowFrameSkip);
}

TEST(MovieDecoder, RewindStandsWhereOpeningLeftTheMovie) {
    std::vector<uint8_t> bytes = ThreeTrackMovie();
    TestMovie movie;
    OpenOptions options{};
    options.loopCount = 2;
    options.allowFrameSkip = 1;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &options), 0);
    movie.EnableTrack(0, 1);
    ASSERT_TRUE(movie.NextFrame());
    ASSERT_TRUE(movie.NextFrame());
    // Rewind has to lift the pause as well: a paused NextFrame returns true without moving, and
    // the frame numbers checked below would stay put.
    movie.TogglePause();
    movie.now += 1;
    ASSERT_EQ(movie.Rewind(), 0);
    EXPECT_EQ(movie.GetFrameNumber(), 0u);
    // Going back by Rewind is not a loop, so both loops are still to come.
    EXPECT_EQ(movie.LoopCount(), 2);
    EXPECT_FALSE(movie.IsPaused());
    EXPECT_FALSE(movie.Clock().clockStarted);
    EXPECT_TRUE(movie.Clock().justDecoded);  // the first frame was decoded again
    EXPECT_TRUE(movie.IsTrackEnabled(0, 1));
    // The statistics give the frame counter less one. The counter is back at 0, and 0 - 1 wraps to
    // the largest unsigned value.
    EXPECT_EQ(movie.GetStatistics().frames, 0xFFFFFFFFu);
    // The same frames follow as after opening: two more, then the loops.
    EXPECT_TRUE(movie.NextFrame());
    EXPECT_TRUE(movie.NextFrame());
    EXPECT_EQ(movie.GetFrameNumber(), 2u);
    // Frame 2 is the last of three, so this call wraps to frame 0 and spends one loop: 2 becomes
    // 1.
    EXPECT_TRUE(movie.NextFrame());
    EXPECT_EQ(movie.GetFrameNumber(), 0u);
    EXPECT_EQ(movie.LoopCount(), 1);

    movie.Close();
    EXPECT_EQ(movie.Rewind(), 1);

    // No frame list to decode: opening spends a loop on finding none, the host's Rewind does not.
    std::vector<uint8_t> empty = ThreeTrackMovie(0);
    ASSERT_EQ(movie.OpenMemory(empty.data(), static_cast<uint32_t>(empty.size()), &options), 0);
    // The options still ask for 2 loops, and the open has used one: 2 - 1 = 1. Rewind below
    // succeeds without a frame to decode and leaves the count alone.
    EXPECT_EQ(movie.LoopCount(), 1);
    EXPECT_EQ(movie.Rewind(), 0);
    EXPECT_EQ(movie.LoopCount(), 1);
}

}  // namespace
}  // namespace qb
