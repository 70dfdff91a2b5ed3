// Encoder output played through the library's public interface: what a host sees is what the
// encoder meant, on every pass and however the P-frames are laid out.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "encoder/encoder_test_support.h"
#include "interface/movie_factory.h"
#include "movie_encoder.h"
#include "picture_prep.h"
#include "qobz/qobz.h"
#include "support/scratch_file.h"

namespace qb {
namespace {

// Aggregate with defaults, so the test tables can write {1} or {1, 128, false}; the order of the
// fields is therefore part of their meaning.
struct Playback {
    // Repeats after the first pass: 0 shows the movie once, 1 shows it twice.
    int32_t loops = 0;
    uint32_t sectors = 0;  // 0: from memory; otherwise streamed from a file through a ring this big
    bool synchronous = false;
};

// Every picture the host is shown, in order, over all passes.
std::vector<std::vector<uint16_t>> Play(const std::vector<uint8_t>& movie, const Playback& how) {
    std::vector<std::vector<uint16_t>> pictures;
    MovieInterface* player = NewMovieDecoder();
    EXPECT_NE(player, nullptr);
    // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned, so
    // the null case needs its own exit.
    if (!player) return pictures;
    OpenOptions options{};
    options.loopCount = how.loops;
    options.bufferSectors = how.sectors;
    options.synchronousReading = how.synchronous ? 1 : 0;
    // Declared outside the branch so that the scratch file object lives until the return, after
    // the player has been closed and deleted.
    std::unique_ptr<ScratchFile> file;
    int32_t opened;
    if (how.sectors) {
        file.reset(new ScratchFile("encoder_round_trip.qobz", movie));
        opened = player->OpenFile(file->Path(), &options);
    } else {
        opened = player->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), &options);
    }
    EXPECT_EQ(opened, 0);
    if (opened == 0) {
        const TrackDescriptor* track = player->GetTrackDescriptor(0, 1);
        const uint32_t w = track->video.width, h = track->video.height;
        player->EnableTrack(0, 1);
        // The first picture is current as soon as the movie is open, so it is fetched before the
        // first NextFrame. The cap of 10000 keeps a player that never reports its end from hanging
        // the test; the callers' count check then fails.
        do {
            std::vector<uint16_t> picture(static_cast<size_t>(w) * h);
            // The pitch is in bytes, two for each RGB565 pixel: 192 for a picture 96 wide.
            player->GetVideoFrame(0, 0, 0, w, h, static_cast<int32_t>(2 * w), picture.data(), PixelFormat::Rgb565);
            pictures.push_back(std::move(picture));
        } while (player->NextFrame() && pictures.size() < 10000);
        player->Close();
    }
    DeleteMovieDecoder(player);
    return pictures;
}

// The picture size comes from the first frame, so the list must not be empty. A refused frame is
// reported but does not stop the encoding.
std::vector<uint8_t> Encode(const std::vector<RgbImage>& frames, const MovieEncoderOptions& options) {
    MovieEncoder encoder(options, frames[0].width, frames[0].height, SoundInput());
    std::string error;
    for (const RgbImage& f : frames) EXPECT_TRUE(encoder.AddFrame(f, &error)) << error;
    MovieEncodeSummary summary;
    return encoder.Finish(summary);
}

// A clip with still parts (so keeps pay), a pan, and a cut the P-frames must take in one piece.
std::vector<RgbImage> Clip() {
    const RgbImage wide = test::PhotoLike(200, 80, 31);
    const RgbImage still = test::PhotoLike(96, 64, 32);
    std::vector<RgbImage> frames;
    for (uint32_t k = 0; k < 14; ++k) {
        // The window moves 3 pixels a frame up to x = 24, then jumps to 40 at frame 9.
        RgbImage f = test::Window(wide, k < 9 ? 3 * k : 40, 8, 96, 64);
        for (uint32_t y = 0; y < 20; ++y) memcpy(f.Pixel(0, y), still.Pixel(0, y), 96 * 3);
        // Comes after the copy of the still band because it replaces the whole frame: from frame
        // 10 on nothing of the earlier picture is left.
        if (k >= 10) f = test::Window(test::PhotoLike(120, 70, 33), k - 10, 2, 96, 64);
        frames.push_back(std::move(f));
    }
    return frames;
}

// The checker's pictures of the plain movie are the reference for both movies, so spreading may
// change only how the data is laid out, not one pixel of the result.
TEST(PublicRoundTrip, HostsSeeTheSamePicturesOnEveryPassAndEveryLayout) {
    MovieEncoderOptions options;
    options.sceneChange = false;
    options.keyint = 6;
    options.lambda = 20;
    const std::vector<uint8_t> plain = Encode(Clip(), options);
    const test::DecodedMovie checked = test::DecodeWithChecker(plain);
    ASSERT_TRUE(checked.check.Ok()) << checked.check.problems[0];
    const std::vector<std::vector<uint16_t>>& expected = checked.pictures;

    MovieEncoderOptions spreadOptions = options;
    uint64_t largestP = 0;
    for (size_t k = 0; k < checked.check.frameListBytes.size(); ++k)
        if (!checked.check.frameListHasIFrame[k]) largestP = std::max(largestP, checked.check.frameListBytes[k]);
    // Two thirds of the largest P-frame's list, so at least that frame is over the limit: a
    // largest list of 9000 bytes gives 6000.
    spreadOptions.spread = static_cast<uint32_t>(largestP * 2 / 3);
    const std::vector<uint8_t> spread = Encode(Clip(), spreadOptions);
    const test::DecodedMovie spreadChecked = test::DecodeWithChecker(spread);
    ASSERT_TRUE(spreadChecked.check.Ok()) << spreadChecked.check.problems[0];
    // Without pieces the spread cases would test nothing beyond the plain one.
    ASSERT_GT(spreadChecked.check.pieces, 0u);

    struct Case {
        const char* name;
        const std::vector<uint8_t>& movie;
        Playback how;
    } cases[] = {
        {"two passes", plain, {1}},
        {"spread, two passes", spread, {1}},
        {"spread, one pass", spread, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<uint16_t>> shown = Play(c.movie, c.how);
        const size_t passes = static_cast<size_t>(c.how.loops) + 1;
        // Fatal, because the loop below relies on the count. With 14 frames and two passes 28
        // pictures are shown, and picture 14 is compared with picture 0 again.
        ASSERT_EQ(shown.size(), passes * expected.size());
        for (size_t k = 0; k < shown.size(); ++k) EXPECT_EQ(shown[k], expected[k % expected.size()]) << "picture " << k;
    }
}

TEST(PublicRoundTrip, StreamedThroughASmallRingShowsWhatMemoryShows) {
    // A pan larger than the ring, with its larger P-frames in pieces.
    const RgbImage wide = test::PhotoLike(420, 300, 41);
    std::vector<RgbImage> frames;
    // The last window starts at (92, 46) and ends at (412, 286), still within the 420x300 source.
    for (uint32_t k = 0; k < 24; ++k) frames.push_back(test::Window(wide, 4 * k, 2 * k, 320, 240));
    MovieEncoderOptions options;
    options.lambda = 10;
    options.keyint = 12;
    options.spread = 24000;
    options.ringSectors = 128;
    const std::vector<uint8_t> movie = Encode(frames, options);
    // The ring holds 128 * 2048 = 262144 bytes; a movie over twice that size cannot be played
    // without refilling it.
    ASSERT_GT(movie.size(), 2u * 128 * 2048);
    MovieCheckOptions ring;
    // The checker gets the ring size the encoder was given, so its verdict applies to the playback
    // below.
    ring.ringSectors = 128;
    const test::DecodedMovie checked = test::DecodeWithChecker(movie, ring);
    ASSERT_TRUE(checked.check.Ok()) << checked.check.problems[0];
    ASSERT_GT(checked.check.pieces, 0u);
    // Two passes make the streamed reader return to the start of the file; the synchronous case
    // plays once.
    for (const Playback& how : {Playback{1, 128, false}, Playback{0, 128, true}}) {
        SCOPED_TRACE(how.synchronous ? "synchronous" : "reader thread");
        const std::vector<std::vector<uint16_t>> shown = Play(movie, how);
        ASSERT_EQ(shown.size(), (how.loops + 1) * frames.size());
        for (size_t k = 0; k < shown.size(); ++k)
            EXPECT_EQ(shown[k], checked.pictures[k % frames.size()]) << "picture " << k;
    }
}

TEST(PublicRoundTrip, LosslessPFramesShowTheInputExactly) {
    const std::vector<RgbImage> frames = Clip();
    MovieEncoderOptions options;
    options.lossless = true;
    options.keyint = 0;
    const std::vector<std::vector<uint16_t>> shown = Play(Encode(frames, options), Playback());
    ASSERT_EQ(shown.size(), frames.size());
    // Starts at 1 because the exactness is claimed for P-frames, and the opening picture has no
    // earlier one to build on. Exact means equal to the input after its reduction to RGB565, not
    // to the 24-bit source.
    for (size_t k = 1; k < frames.size(); ++k) {
        std::vector<uint16_t> expected;
        ToRgb565Picture(frames[k], expected);
        EXPECT_EQ(shown[k], expected) << "frame " << k;
    }
}

}  // namespace
}  // namespace qb
