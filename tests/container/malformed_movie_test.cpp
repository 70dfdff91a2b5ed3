// Damaged movies must just play what they can and end: every prefix of a movie, and every chunk
// header with its size or tag replaced. Each movie lies in an exact-size heap block, so the sanitizer
// build catches any read beyond it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/bytes.h"
#include "encoder/movie_writer.h"
#include "support/test_movie.h"

namespace qb {
namespace {

constexpr int kFrames = 3;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 37);
    return v;
}

std::vector<uint8_t> SampleMovie() {
    MovieWriter m(25.0f, 7, "damaged", "for testing");
    VideoTrackSpec video;
    video.trackNumber = 1;
    video.width = 16;
    video.height = 16;
    video.name = "v";
    m.AddVideoTrack(video);
    AudioTrackSpec sound;
    sound.trackNumber = 2;
    sound.name = "s";
    m.AddAudioTrack(sound);
    std::vector<uint8_t> piece = Pattern(9, 3);
    for (int k = 0; k < kFrames; ++k) {
        m.BeginFrame();
        if (k == 0) m.IFrame(1, Pattern(40, 1));
        if (k > 0) m.PFrame(1, Pattern(17, static_cast<uint8_t>(k)));
        m.FramePiece(1, 2, 18, piece.data(), piece.size());
        m.Sound(2, 16, Pattern(12, 5));
        m.EndFrame();
    }
    return m.Finish();
}

// Offsets of every chunk header in a chunk tree, found without the reader under test.
void CollectHeaders(const std::vector<uint8_t>& b, size_t begin, size_t end, std::vector<size_t>& out) {
    size_t at = begin;
    while (at + 8 <= end) {
        out.push_back(at);
        uint32_t tag = LoadLe32(&b[at]);
        size_t size = LoadLe32(&b[at + 4]);
        if (tag == FourCc("RIFF") || tag == FourCc("LIST")) CollectHeaders(b, at + 12, at + 8 + size, out);
        at += 8 + size + (size & 1);
    }
}

// Plays a movie as a host would; returns how many frames NextFrame decoded, or -1 when the end was
// not reported within the number of calls the movie can need.
int Play(const std::vector<uint8_t>& movieBytes) {
    ExactBytes bytes(movieBytes);
    TestMovie movie;
    movie.step = 0.001;
    OpenOptions options{};
    options.loopCount = 1;
    if (movie.OpenMemory(bytes.data(), bytes.size(), &options) != 0) return 0;
    for (int32_t i = 0; i < movie.GetTrackCount(3); ++i) movie.EnableTrack(i, 3);
    std::vector<uint8_t> picture(16 * 16 * 4), sound(64), more(64);
    int decoded = 0;
    for (int call = 0; call < 2 * (kFrames + 1); ++call) {
        movie.IsFrameDue();
        for (uint32_t format = 0; format <= 4; ++format) {
            movie.GetVideoFrame(0, 0, 0, 16, 16, 64, picture.data(), static_cast<PixelFormat>(format));
        }
        int32_t size = movie.GetAudioSize(0);
        movie.GetAudioData(0, sound.data(), 10, more.data(), static_cast<int32_t>(more.size()));
        if (size < 0) return -1;
        if (!movie.NextFrame()) {
            movie.GetStatistics();
            movie.Rewind();
            movie.NextFrame();
            movie.Close();
            return decoded;
        }
        ++decoded;
    }
    return -1;
}

TEST(MalformedMovie, IntactSamplePlaysAllFramesTwice) {
    // Two passes with loopCount 1: frames 1 and 2, then 0, 1 and 2 again.
    EXPECT_EQ(Play(SampleMovie()), 2 * kFrames - 1);
}

TEST(MalformedMovie, EveryPrefixEnds) {
    std::vector<uint8_t> whole = SampleMovie();
    for (size_t n = 0; n < whole.size(); ++n) {
        int decoded = Play(std::vector<uint8_t>(whole.begin(), whole.begin() + n));
        EXPECT_GE(decoded, 0) << "cut at " << n;
        EXPECT_LE(decoded, 2 * kFrames - 1) << "cut at " << n;
    }
}

TEST(MalformedMovie, DamagedHeadersEnd) {
    std::vector<uint8_t> whole = SampleMovie();
    std::vector<size_t> headers;
    CollectHeaders(whole, 0, whole.size(), headers);
    ASSERT_GT(headers.size(), 20u);
    const std::function<uint32_t(uint32_t)> sizes[] = {
        [](uint32_t) { return 0u; },          [](uint32_t) { return 1u; },
        [](uint32_t) { return 0x7FFFFFFFu; }, [](uint32_t) { return 0xFFFFFFFFu; },
        [](uint32_t) { return 0xFFFFFFF8u; }, [](uint32_t s) { return s - 1; },
        [](uint32_t s) { return s + 1000; },  // a chunk or list larger than its parent
    };
    for (size_t at : headers) {
        uint32_t original = LoadLe32(&whole[at + 4]);
        for (const auto& size : sizes) {
            std::vector<uint8_t> damaged = whole;
            StoreLe32(&damaged[at + 4], size(original));
            int decoded = Play(damaged);
            EXPECT_GE(decoded, 0) << "header at " << at << " size " << size(original);
        }
        std::vector<uint8_t> noTag = whole;
        StoreLe32(&noTag[at], 0);
        EXPECT_GE(Play(noTag), 0) << "tag cleared at " << at;
    }
}

}  // namespace
}  // namespace qb
