// Sound from snd_ chunks to the host: each chunk reaches the sound track its number names, and
// GetAudioSize/GetAudioData hand over what the track's most recent chunk decoded to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/movie_writer.h"
#include "interface/movie_decoder.h"
#include "support/test_movie.h"

namespace qb {
namespace {

// Plays one small in-memory movie and checks the sound the host gets back. SoundMovie writes two
// frames whose chunks name tracks by number, while the tests ask by index, so sound number 5 is
// index 0 and number 6 is index 1. Each test declares its bytes before the movie opened on them,
// so the bytes outlive it. Held joins a track's size and data into one string to compare.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A mono ADPCM chunk: predictor 0, step index 0, nibbles 1, 2, 3, 4.
std::vector<uint8_t> AdpcmChunk() { return {0, 0, 0, 0, 0x21, 0x43}; }
// What it decodes to at 16 bits: each nibble adds its difference at step index 0 (1, 2, 3, 3).
std::string AdpcmDecoded() { return std::string("\x01\0\x03\0\x06\0\x09\0", 8); }

std::vector<uint8_t> SoundMovie() {
    MovieWriter m(25.0f);
    AudioTrackSpec pcm;
    pcm.trackNumber = 5;
    pcm.coding = 0;
    m.AddAudioTrack(pcm);
    VideoTrackSpec video;  // shares the number: picture chunks only
    video.trackNumber = 5;
    video.width = 16;
    video.height = 16;
    m.AddVideoTrack(video);
    AudioTrackSpec adpcm;
    adpcm.trackNumber = 6;
    adpcm.coding = 1;
    m.AddAudioTrack(adpcm);
    m.BeginFrame();
    m.Sound(9, 4, Bytes("none"));  // no such track
    m.Sound(5, 8, Bytes("ABCDEFGH"));
    m.Sound(6, 8, AdpcmChunk());
    m.EndFrame();
    m.BeginFrame();
    m.Sound(5, 4, Bytes("ijkl"));
    // The bytes match the first frame's chunk but the stated size is 4 instead of 8, so a track
    // that took this chunk would show it in its size.
    m.Sound(6, 4, AdpcmChunk());
    m.EndFrame();
    return m.Finish();
}

// The buffer starts as dots, so a byte the movie counts but does not write shows up in the
// comparison. A size of zero or less gives an empty string.
std::string Held(MovieDecoder& movie, int32_t track) {
    std::string out(64, '.');
    movie.GetAudioData(track, &out[0], 64, nullptr, 0);
    return out.substr(0, static_cast<size_t>(movie.GetAudioSize(track) > 0 ? movie.GetAudioSize(track) : 0));
}

TEST(SoundRouting, ChunksReachTheTrackTheyNameAndOnlyEnabledOnesAfterTheFirstFrame) {
    ExactBytes bytes(SoundMovie());
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
    EXPECT_EQ(movie.GetAudioSize(0), 8);
    EXPECT_EQ(Held(movie, 0), "ABCDEFGH");
    EXPECT_EQ(Held(movie, 1), AdpcmDecoded());
    EXPECT_EQ(movie.GetAudioSize(2), 0);  // two sound tracks only
    EXPECT_EQ(movie.GetAudioSize(-1), 0);

    // Opening has already delivered the first frame's sound to both tracks; the choice made here
    // shows from the next frame on.
    movie.EnableTrack(0, 2);
    ASSERT_TRUE(movie.NextFrame());
    EXPECT_EQ(Held(movie, 0), "ijkl");
    EXPECT_EQ(Held(movie, 1), AdpcmDecoded());  // disabled: the first frame's sound stays
    EXPECT_EQ(movie.GetAudioSize(1), 8);
}

TEST(SoundRouting, DataIsSplitOverTheTwoRegions) {
    ExactBytes bytes(SoundMovie());
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
    struct Case {
        int32_t track;
        int32_t length1, length2;
        bool region1, region2;  // given, or null
        std::string first, second;
    } cases[] = {
        {0, 100, 50, true, true, "ABCDEFGH..", ".........."}, {0, 3, 50, true, true, "ABC.......", "DEFGH....."},
        {0, 3, 2, true, true, "ABC.......", "DE........"},    {0, 0, 10, false, true, "..........", "ABCDEFGH.."},
        {0, -1, 8, true, true, "..........", ".........."},   {0, 3, -1, true, true, "..........", ".........."},
        {0, 3, 8, false, true, "..........", ".........."},   {0, 3, 8, true, false, "..........", ".........."},
        {2, 10, 10, true, true, "..........", ".........."},  {-1, 10, 10, true, true, "..........", ".........."},
    };
    // A fetch does not use the sound up, so one open movie serves all cases. Lengths 3 and 2 give
    // ABC and DE, and FGH is dropped. A negative length, or a null region with a nonzero length,
    // leaves both regions untouched.
    for (const Case& c : cases) {
        std::string first(10, '.'), second(10, '.');
        movie.GetAudioData(c.track, c.region1 ? &first[0] : nullptr, c.length1, c.region2 ? &second[0] : nullptr,
                           c.length2);
        EXPECT_EQ(first, c.first) << c.track << ": " << c.length1 << ", " << c.length2;
        EXPECT_EQ(second, c.second) << c.track << ": " << c.length1 << ", " << c.length2;
    }
}

TEST(SoundRouting, FetchingSoundStartsTheClock) {
    ExactBytes bytes(SoundMovie());
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
    EXPECT_FALSE(movie.Clock().clockStarted);
    // The time changes after opening, so a start time of 5000 must come from the fetch below.
    movie.now = 5000.0;
    char sink[8];
    movie.GetAudioData(0, sink, 8, nullptr, 0);
    EXPECT_TRUE(movie.Clock().clockStarted);
    EXPECT_EQ(movie.Clock().startTime, 5000.0);
}

}  // namespace
}  // namespace qb
