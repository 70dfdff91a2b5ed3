// Decoded output pinned end to end: for the bundled sample and for movies built here with the
// writer, the hash of every frame's picture in each pixel format and of every frame's sound must
// equal the hashes stored in tests/fixtures/golden/, with the fast paths on and forced off.
//
// The built movies take their I-frames from fixed coefficients and their P-frames from explicit
// block actions, so what they decode to depends only on the decoder, not on encoder choices.
//
// QB_REGENERATE_GOLDEN=1 rewrites the stored hashes from the reference decoder instead of checking
// them; see tests/fixtures/golden/README.md for when that is legitimate.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sound_chunk_format.h"
#include "common/bytes.h"
#include "encoder/iframe_encoder.h"
#include "encoder/movie_writer.h"
#include "encoder/pframe_writer.h"
#include "interface/movie_factory.h"
#include "video/fast_path_support.h"

namespace qb {
namespace {

uint64_t Fnv1a(const uint8_t* p, size_t n) {
    uint64_t value = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
    return value;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An I-frame from pseudo-random quantised coefficients: a DC difference in every block, a few AC
// values in the low frequencies, and now and then one far out.
std::vector<uint8_t> IFramePayload(uint32_t width, uint32_t height, std::mt19937& random) {
    const size_t macroblocks = static_cast<size_t>(width / 16) * (height / 16);
    std::vector<int16_t> coefficients(macroblocks * 384, 0);
    for (size_t b = 0; b < macroblocks * 6; ++b) {
        int16_t* block = &coefficients[64 * b];
        block[0] = static_cast<int16_t>(static_cast<int32_t>(random() % 61) - 30);
        for (uint32_t k = 1; k < 10; ++k)
            if (random() % 3 == 0) block[k] = static_cast<int16_t>(static_cast<int32_t>(random() % 41) - 20);
        if (random() % 7 == 0) block[40 + random() % 24] = static_cast<int16_t>(static_cast<int32_t>(random() % 9) - 4);
    }
    std::vector<uint8_t> payload;
    EXPECT_TRUE(EncodeIFrameCoefficients(coefficients.data(), macroblocks, payload));
    return payload;
}

// Describes a w x h block with a random action that block size can take, splitting down to
// two-pixel blocks now and then, so that every action of every size appears.
void DescribeRandomly(PFrameWriter& writer, uint32_t w, uint32_t h, std::mt19937& random) {
    for (;;) {
        const auto action = static_cast<PBlockAction>(random() % 7);
        const uint8_t motion = static_cast<uint8_t>(random());
        const uint16_t first = static_cast<uint16_t>(random()), second = static_cast<uint16_t>(random());
        if (!writer.Block(w, h, action, motion, first, second)) continue;
        if (action == PBlockAction::SplitTopBottom) {
            DescribeRandomly(writer, w, h / 2, random);
            DescribeRandomly(writer, w, h / 2, random);
        } else if (action == PBlockAction::SplitLeftRight) {
            DescribeRandomly(writer, w / 2, h, random);
            DescribeRandomly(writer, w / 2, h, random);
        }
        return;
    }
}

std::vector<uint8_t> RandomPFrame(uint32_t width, uint32_t height, std::mt19937& random) {
    PFrameWriter writer;
    for (uint32_t b = 0; b < (width / 8) * (height / 8); ++b) {
        if (random() % 3 == 0)
            writer.CopyDisplaced(8, 8, static_cast<uint8_t>(random()));
        else
            DescribeRandomly(writer, 8, 8, random);
    }
    return writer.Finish();
}

// Sample bytes for a sound chunk of `frames` sample frames of the track; ADPCM step indexes in
// range, everything else random.
std::vector<uint8_t> SoundBytes(const AudioTrackSpec& track, uint32_t frames, std::mt19937& random,
                                uint32_t& decodedSize) {
    const uint32_t channels = track.channels;
    decodedSize = frames * channels * (track.bitsPerSample / 8);
    size_t bytes = decodedSize;
    if (track.coding == 1) bytes = channels == 1 ? 4 + (frames + 1) / 2 : 8 + 4 * ((frames + 7) / 8) + (frames + 1) / 2;
    std::vector<uint8_t> d(bytes);
    for (uint8_t& b : d) b = static_cast<uint8_t>(random());
    if (track.coding == 1)
        for (uint32_t c = 0; c < channels; ++c)
            StoreLe16(&d[(channels == 1 ? 2 : 4) + 2 * c], random() % kAdpcmStepCount);
    return d;
}

// Every chunk kind: I-frames, P-frames with every action at every block size, P-frames sent as
// cfrm pieces over the frame lists before the one that shows them, and four sound tracks (ADPCM
// stereo and mono, PCM stereo and mono, 16 and 8 bits).
std::vector<uint8_t> EveryChunkKindMovie(uint32_t width, uint32_t height, uint32_t frames, uint32_t seed) {
    std::mt19937 random(seed);
    MovieWriter m(15.0f);
    VideoTrackSpec v;
    v.width = width;
    v.height = height;
    m.AddVideoTrack(v);
    std::vector<AudioTrackSpec> sound(4);
    sound[0].channels = 2;
    sound[1].trackNumber = 2;
    sound[1].bitsPerSample = 8;
    sound[2].trackNumber = 3;
    sound[2].coding = 0;
    sound[2].channels = 2;
    sound[3].trackNumber = 4;
    sound[3].coding = 0;
    sound[3].bitsPerSample = 8;
    for (const AudioTrackSpec& s : sound) m.AddAudioTrack(s);
    for (uint32_t k = 0; k < frames; ++k) {
        m.BeginFrame();
        if (k % 8 == 0) {
            m.IFrame(1, IFramePayload(width, height, random));
        } else if (k % 4 == 3 && k + 2 < frames) {
            // This frame's P-frame now, the next frame's in three pieces: two here, one there.
            m.PFrame(1, RandomPFrame(width, height, random));
            const std::vector<uint8_t> next = RandomPFrame(width, height, random);
            const size_t third = next.size() / 3;
            const uint32_t total = static_cast<uint32_t>(next.size());
            m.FramePiece(1, k + 1, total, next.data(), third);
            m.FramePiece(1, k + 1, total, next.data() + third, third);
            m.EndFrame();
            m.BeginFrame();
            ++k;
            m.FramePiece(1, k, total, next.data() + 2 * third, next.size() - 2 * third);
        } else {
            m.PFrame(1, RandomPFrame(width, height, random));
        }
        for (const AudioTrackSpec& s : sound) {
            uint32_t decodedSize = 0;
            const std::vector<uint8_t> bytes = SoundBytes(s, 1000 + random() % 600, random, decodedSize);
            m.Sound(s.trackNumber, decodedSize, bytes);
        }
        m.EndFrame();
    }
    return m.Finish();
}

// One line per frame: the frame number and the hashes of its picture (first video track) as
// RGB565, RGB555 and XRGB32, then the hash of its sound (every sound track, in track order).
std::string PlayHashes(const std::vector<uint8_t>& bytes) {
    MovieInterface* movie = NewMovieDecoder();
    if (!movie) return "no movie object";
    OpenOptions options{};
    std::ostringstream out;
    if (movie->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &options) != 0) {
        DeleteMovieDecoder(movie);
        return "does not open";
    }
    const uint32_t video = static_cast<uint32_t>(TrackKind::Video), sound = static_cast<uint32_t>(TrackKind::Sound);
    for (int32_t t = 0; t < movie->GetTrackCount(video | sound); ++t) movie->EnableTrack(t, video | sound);
    const TrackDescriptor* track = movie->GetTrackDescriptor(0, video);
    const uint32_t width = track ? track->video.width : 0, height = track ? track->video.height : 0;
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4), samples;
    uint32_t frame = 0;
    do {
        char line[128];
        uint64_t hashes[4];
        int h = 0;
        for (const PixelFormat format : {PixelFormat::Rgb565, PixelFormat::Rgb555, PixelFormat::Xrgb32}) {
            const uint32_t bytesPerPixel = format == PixelFormat::Xrgb32 ? 4 : 2;
            const size_t size = static_cast<size_t>(width) * height * bytesPerPixel;
            std::fill(picture.begin(), picture.end(), 0);
            movie->GetVideoFrame(0, 0, 0, width, height, static_cast<int32_t>(width * bytesPerPixel), picture.data(),
                                 format);
            hashes[h++] = Fnv1a(picture.data(), size);
        }
        uint64_t soundHash = Fnv1a(nullptr, 0);
        for (int32_t t = 0; t < movie->GetTrackCount(sound); ++t) {
            samples.assign(static_cast<size_t>(movie->GetAudioSize(t)), 0);
            movie->GetAudioData(t, samples.data(), static_cast<int32_t>(samples.size()), nullptr, 0);
            soundHash = (soundHash ^ Fnv1a(samples.data(), samples.size())) * 1099511628211ull;
            soundHash ^= samples.size();
        }
        hashes[3] = soundHash;
        snprintf(line, sizeof line, "%u %016llx %016llx %016llx %016llx\n", frame,
                 static_cast<unsigned long long>(hashes[0]), static_cast<unsigned long long>(hashes[1]),
                 static_cast<unsigned long long>(hashes[2]), static_cast<unsigned long long>(hashes[3]));
        out << line;
        ++frame;
    } while (movie->NextFrame());
    DeleteMovieDecoder(movie);
    return out.str();
}

struct GoldenMovie {
    const char* name;
    std::vector<uint8_t> (*bytes)();
};

const GoldenMovie kMovies[] = {
    {"sample", [] { return ReadFile(QB_SAMPLE_MOVIE); }},
    {"every_chunk_64x48", [] { return EveryChunkKindMovie(64, 48, 20, 7); }},
    {"every_chunk_160x96", [] { return EveryChunkKindMovie(160, 96, 12, 23); }},
};

std::string GoldenPath(const char* name) { return std::string(QB_TEST_FIXTURES) + "/golden/" + name + ".txt"; }

TEST(GoldenHashes, EveryLevelDecodesTheStoredHashes) {
    const char* regenerate = getenv("QB_REGENERATE_GOLDEN");
    for (const GoldenMovie& movie : kMovies) {
        SCOPED_TRACE(movie.name);
        const std::vector<uint8_t> bytes = movie.bytes();
        ASSERT_FALSE(bytes.empty());
        if (regenerate && *regenerate == '1') {
            ScopedCpuMask reference(0);
            std::ofstream(GoldenPath(movie.name), std::ios::binary) << PlayHashes(bytes);
            continue;
        }
        const std::vector<uint8_t> stored = ReadFile(GoldenPath(movie.name));
        const std::string expected(stored.begin(), stored.end());
        ASSERT_FALSE(expected.empty()) << "no stored hashes at " << GoldenPath(movie.name);
        for (const uint32_t level : SupportedLevels()) {
            ScopedCpuMask mask(level);
            EXPECT_EQ(PlayHashes(bytes), expected) << LevelName(level);
        }
    }
}

}  // namespace
}  // namespace qb
