// A whole movie played through the movie interface with the fast paths on and forced off at each
// level: I-frames, P-frames (pans and every action) and two sound tracks, every picture taken in
// all three pixel formats and every chunk's sound. The hash of all of it must not depend on the
// level.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "encoder/iframe_encoder.h"
#include "encoder/movie_writer.h"
#include "encoder/pframe_writer.h"
#include "interface/movie_factory.h"
#include "video/fast_path_support.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 64, kHeight = 48, kFrames = 12, kSoundFrames = 1470;

// Random sound data of the right size. Mono is a 4-byte header and half a byte per sample, 4 + 735
// = 739 bytes. Stereo has an 8-byte header, a left part in 4-byte groups of 8 samples (184 groups,
// 736 bytes) and a second part of 735, 1479 in all.
std::vector<uint8_t> SoundChunk(std::mt19937& random, uint32_t channels) {
    const uint32_t header = channels == 1 ? 4 : 8;
    const uint32_t leftBytes = channels == 1 ? (kSoundFrames + 1) / 2 : 4 * ((kSoundFrames + 7) / 8);
    std::vector<uint8_t> d(header + leftBytes + (channels == 2 ? (kSoundFrames + 1) / 2 : 0));
    for (uint8_t& b : d) b = static_cast<uint8_t>(random());
    // Must follow the random fill, which would otherwise overwrite these header fields, held
    // within 0 to 88.
    for (uint32_t c = 0; c < channels; ++c) StoreLe16(&d[(channels == 1 ? 2 : 4) + 2 * c], random() % 89);
    return d;
}

std::vector<uint8_t> Movie() {
    std::mt19937 random(61);
    MovieWriter m(15.0f);
    VideoTrackSpec v;
    v.width = kWidth;
    v.height = kHeight;
    m.AddVideoTrack(v);
    AudioTrackSpec stereo;
    stereo.channels = 2;
    m.AddAudioTrack(stereo);
    AudioTrackSpec mono;
    mono.trackNumber = 2;
    mono.bitsPerSample = 8;
    m.AddAudioTrack(mono);
    std::vector<uint16_t> scene(kWidth * kHeight);
    for (uint32_t i = 0; i < scene.size(); ++i)
        scene[i] = static_cast<uint16_t>((i % kWidth) * 997 + (i / kWidth) * 31);
    for (uint32_t k = 0; k < kFrames; ++k) {
        m.BeginFrame();
        // Frames 0 and 6 are I-frames, coded with different rate weights; the other ten are
        // P-frames.
        if (k % 6 == 0) {
            IFrameEncoderOptions options;
            options.rateWeight = k == 0 ? 0.0 : 40.0;
            std::vector<uint8_t> payload;
            EncodeIFrame(scene.data(), kWidth, kWidth, kHeight, options, payload);
            m.IFrame(1, payload);
        } else {
            PFrameWriter writer;
            for (uint32_t b = 0; b < kWidth * kHeight / 64; ++b) {
                // Odd frames copy all 48 blocks with index 3, a uniform pan, and draw no random
                // numbers here. In even frames about two blocks in three copy with a random index;
                // the rest are split into a filled left half and a displaced copy with an added
                // value on the right.
                if (k % 2 || random() % 3) {
                    writer.CopyDisplaced(8, 8, static_cast<uint8_t>(k % 2 ? 3 : random()));
                } else {
                    writer.SplitLeftRight(8, 8);
                    writer.Fill(4, 8, static_cast<uint16_t>(random()));
                    writer.CopyDisplacedAdd(4, 8, static_cast<uint8_t>(random()), static_cast<uint16_t>(random()));
                }
            }
            m.PFrame(1, writer.Finish());
        }
        // The size passed is that of the decoded sound: 4 bytes per stereo sample frame, 5880 in
        // all, and 1 byte per 8-bit mono sample, 1470.
        m.Sound(1, kSoundFrames * 4, SoundChunk(random, 2));
        m.Sound(2, kSoundFrames, SoundChunk(random, 1));
        m.EndFrame();
    }
    return m.Finish();
}

// Folds in one byte at a time by xor and multiply, in the manner of FNV-1a, so the order of the
// bytes counts; unsigned overflow wraps by definition.
struct Hash {
    uint64_t value = 1469598103934665603ull;
    void Add(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
};

// Plays the movie at the given level; false in `varied` when the first picture came out flat,
// which would mean nothing was decoded.
uint64_t PlayAt(uint32_t level, const std::vector<uint8_t>& bytes, bool& varied) {
    // In force before the decoder is created and until after it is deleted, so the whole playback
    // runs at one level.
    ScopedCpuMask mask(level);
    MovieInterface* movie = NewMovieDecoder();
    EXPECT_NE(movie, nullptr);
    if (!movie) return 0;
    OpenOptions options{};
    EXPECT_EQ(movie->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &options), 0);
    for (int32_t t = 0; t < movie->GetTrackCount(3); ++t) movie->EnableTrack(t, 3);
    Hash hash;
    varied = false;
    std::vector<uint8_t> picture(kWidth * kHeight * 4), sound;
    uint32_t shown = 0;
    // The first frame is ready after opening, so it is taken before NextFrame moves on; a false
    // return ends the movie.
    do {
        for (const PixelFormat format : {PixelFormat::Rgb565, PixelFormat::Rgb555, PixelFormat::Xrgb32}) {
            const uint32_t bytesPerPixel = format == PixelFormat::Xrgb32 ? 4 : 2;
            movie->GetVideoFrame(0, 0, 0, kWidth, kHeight, static_cast<int32_t>(kWidth * bytesPerPixel), picture.data(),
                                 format);
            hash.Add(picture.data(), kWidth * kHeight * bytesPerPixel);
            if (shown == 0 && format == PixelFormat::Rgb565)
                for (uint32_t i = 2; i < kWidth * kHeight * 2; i += 2) varied = varied || picture[i] != picture[0];
        }
        for (int32_t t = 0; t < 2; ++t) {
            // Zeroed for each track, so bytes the decoder might leave alone hash the same at each
            // level.
            sound.assign(static_cast<size_t>(movie->GetAudioSize(t)), 0);
            movie->GetAudioData(t, sound.data(), static_cast<int32_t>(sound.size()), nullptr, 0);
            hash.Add(sound.data(), sound.size());
        }
        ++shown;
    } while (movie->NextFrame());
    EXPECT_EQ(shown, kFrames);
    DeleteMovieDecoder(movie);
    return hash.value;
}

TEST(MovieFast, SameHashAtEveryLevel) {
    const std::vector<uint8_t> bytes = Movie();
    bool varied = false;
    // Level 0 gives the reference hash. varied is tested right after this run; the later calls
    // merely overwrite it.
    const uint64_t reference = PlayAt(0, bytes, varied);
    EXPECT_TRUE(varied) << "the first picture is flat: nothing was decoded";
    for (const uint32_t level : SupportedLevels()) {
        if (level == 0) continue;
        EXPECT_EQ(PlayAt(level, bytes, varied), reference) << LevelName(level);
    }
}

}  // namespace
}  // namespace qb
