// A movie inside a larger file (a game's pack file), memory-mapped read-only and opened with
// OpenMemory at its offset: it plays exactly as the same bytes do from the heap, and the library
// never writes to them (a write would fault on the read-only mapping).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "encoder/movie_writer.h"
#include "encoder/pframe_writer.h"
#include "interface/movie_factory.h"
#include "support/scratch_file.h"
#include "support/test_movie.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 16;
constexpr int kFrames = 6;

// A square moving over a background, and a PCM ramp per frame.
std::vector<uint8_t> MovingSquareMovie() {
    MovieWriter movie(25.0f, 7, "packed");
    VideoTrackSpec video;
    video.trackNumber = 1;
    video.width = kWidth;
    video.height = kHeight;
    movie.AddVideoTrack(video);
    AudioTrackSpec sound;
    sound.trackNumber = 1;
    sound.coding = 0;
    sound.channels = 1;
    sound.sampleRate = 8000;
    sound.bitsPerSample = 16;
    movie.AddAudioTrack(sound);
    for (int frame = 0; frame < kFrames; ++frame) {
        PFrameWriter picture;
        for (uint32_t block = 0; block < (kWidth / 8) * (kHeight / 8); ++block)
            picture.Fill(8, 8, block == static_cast<uint32_t>(frame) ? 0xFD20 : 0x18E3 + frame);
        movie.BeginFrame();
        movie.PFrame(1, picture.Finish());
        std::vector<uint8_t> pcm(640);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(frame * 31 + i);
        movie.Sound(1, static_cast<uint32_t>(pcm.size()), pcm);
        movie.EndFrame();
    }
    return movie.Finish();
}

// Every frame's picture and sound, as a host receives them.
std::vector<uint8_t> PlayAll(MovieInterface* movie) {
    std::vector<uint8_t> got;
    movie->EnableTrack(0, 1);
    movie->EnableTrack(0, 2);
    do {
        std::vector<uint8_t> picture(kWidth * kHeight * 2);
        EXPECT_EQ(movie->GetVideoFrame(0, 0, 0, kWidth, kHeight, kWidth * 2, picture.data(), PixelFormat::Rgb565), 1);
        std::vector<uint8_t> sound(static_cast<size_t>(movie->GetAudioSize(0)));
        movie->GetAudioData(0, sound.data(), static_cast<int32_t>(sound.size()), nullptr, 0);
        got.insert(got.end(), picture.begin(), picture.end());
        got.insert(got.end(), sound.begin(), sound.end());
    } while (movie->NextFrame());
    return got;
}

TEST(MappedMovie, PlaysFromAReadOnlyMappingOfAPackFile) {
    const std::vector<uint8_t> movieBytes = MovingSquareMovie();
    const size_t offset = 4097;  // not page-aligned, not even 2-byte aligned
    std::vector<uint8_t> pack(offset + movieBytes.size() + 333, 0xA5);
    std::copy(movieBytes.begin(), movieBytes.end(), pack.begin() + offset);
    ScratchFile file("mapped_pack.bin", pack);

    const int fd = open(file.Path(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* mapped = mmap(nullptr, pack.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);  // the mapping stays valid without the descriptor
    ASSERT_NE(mapped, MAP_FAILED);

    OpenOptions options{};  // frame skipping off: every frame is converted
    MovieInterface* fromMapping = NewMovieDecoder();
    ASSERT_EQ(fromMapping->OpenMemory(static_cast<const uint8_t*>(mapped) + offset,
                                      static_cast<uint32_t>(movieBytes.size()), &options),
              0);
    const std::vector<uint8_t> played = PlayAll(fromMapping);
    EXPECT_EQ(fromMapping->GetFrameNumber(), static_cast<uint32_t>(kFrames));  // the last NextFrame counts too
    fromMapping->Close();
    DeleteMovieDecoder(fromMapping);
    munmap(mapped, pack.size());

    ExactBytes heap(movieBytes);
    MovieInterface* fromHeap = NewMovieDecoder();
    ASSERT_EQ(fromHeap->OpenMemory(heap.data(), heap.size(), &options), 0);
    const std::vector<uint8_t> expected = PlayAll(fromHeap);
    DeleteMovieDecoder(fromHeap);
    EXPECT_EQ(played.size(), static_cast<size_t>(kFrames) * (kWidth * kHeight * 2 + 640));
    EXPECT_TRUE(played == expected);
}

}  // namespace
}  // namespace qb
#endif  // !_WIN32
