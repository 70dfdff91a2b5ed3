// An example host, and until the player exists the quickest way to see the library at work. It writes
// a small movie in memory with the project's movie writer (a square moving over a 64x48 picture and a
// 440 Hz tone), opens it with OpenMemory, plays it paced by the library's own clock through the public
// interface of the shared library, and prints what it receives. It shows nothing on screen and plays
// no sound: it is a host to read, not a player.
#include <qobz/qobz.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <thread>
#include <vector>

#include "movie_writer.h"
#include "pframe_writer.h"

namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr int kFrames = 50;
constexpr float kFrameRate = 25.0f;
constexpr uint32_t kSampleRate = 22050;
constexpr uint16_t kBackground = 0x18E3;  // dark grey in RGB565
constexpr uint16_t kSquare = 0xFD20;      // orange

// One frame's picture: every 8x8 block filled, those under the 16x16 square in orange.
std::vector<uint8_t> Picture(int frame) {
    const uint32_t squareColumn = static_cast<uint32_t>(frame) % (kWidth / 8 - 1);
    const uint32_t squareRow = 2;
    qb::PFrameWriter picture;
    for (uint32_t row = 0; row < kHeight / 8; ++row)
        for (uint32_t column = 0; column < kWidth / 8; ++column) {
            const bool square = column - squareColumn < 2 && row - squareRow < 2;
            picture.Fill(8, 8, square ? kSquare : kBackground);
        }
    return picture.Finish();
}

// One frame's sound: 16-bit mono PCM of a 440 Hz tone, continuing from the frame before.
std::vector<uint8_t> Tone(int frame) {
    const uint32_t count = static_cast<uint32_t>(kSampleRate / kFrameRate);
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
        const double t = (static_cast<double>(frame) * count + i) / kSampleRate;
        const int16_t sample = static_cast<int16_t>(12000.0 * sin(2.0 * 3.14159265358979 * 440.0 * t));
        bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
    }
    return bytes;
}

std::vector<uint8_t> MakeMovie() {
    qb::MovieWriter movie(kFrameRate, 0, "play_memory example", "a moving square and a 440 Hz tone");
    qb::VideoTrackSpec video;
    video.trackNumber = 1;
    video.width = kWidth;
    video.height = kHeight;
    video.name = "square";
    movie.AddVideoTrack(video);
    qb::AudioTrackSpec sound;
    sound.trackNumber = 1;
    sound.coding = 0;
    sound.channels = 1;
    sound.sampleRate = kSampleRate;
    sound.bitsPerSample = 16;
    sound.name = "tone";
    movie.AddAudioTrack(sound);
    for (int frame = 0; frame < kFrames; ++frame) {
        movie.BeginFrame();
        movie.PFrame(1, Picture(frame));
        std::vector<uint8_t> tone = Tone(frame);
        movie.Sound(1, static_cast<uint32_t>(tone.size()), tone);
        movie.EndFrame();
    }
    return movie.Finish();
}

// The column of the orange square's left edge in an Xrgb32 picture row, or -1.
int SquareColumn(const uint32_t* row) {
    for (uint32_t x = 0; x < kWidth; ++x)
        if (row[x] == 0x00F8A400u) return static_cast<int>(x);
    return -1;
}

}  // namespace

int main() {
    const std::vector<uint8_t> bytes = MakeMovie();
    printf("play_memory: an example host playing a %zu-byte movie made in memory\n", bytes.size());

    MovieInterface* movie = Qb_New();
    if (!movie) {
        printf("Qb_New failed\n");
        return 1;
    }
    if (movie->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr) != 0) {
        printf("OpenMemory failed\n");
        Qb_Delete(movie);
        return 1;
    }
    printf("name \"%s\", info \"%s\", %.2f frames per second\n", movie->GetName(), movie->GetInfo(),
           static_cast<double>(movie->GetMovieHeader()->frameRate));
    for (int32_t i = 0; i < movie->GetTrackCount(3); ++i) {
        const TrackDescriptor* track = movie->GetTrackDescriptor(i, 3);
        if (track->kind == 1)
            printf("track %d: video %ux%u \"%s\"\n", i, track->video.width, track->video.height,
                   movie->GetTrackName(i, 3));
        else
            printf("track %d: sound %u Hz, %u channel(s), %u bits \"%s\"\n", i, track->audio.sampleRate,
                   track->audio.channels, track->audio.bitsPerSample, movie->GetTrackName(i, 3));
        movie->EnableTrack(i, 3);
    }

    std::vector<uint32_t> picture(kWidth * kHeight);
    std::vector<uint8_t> sound(8192);
    int shown = 0;
    long soundBytes = 0;
    for (;;) {
        if (!movie->IsFrameDue()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const uint32_t frame = movie->GetFrameNumber();
        const int32_t delivered =
            movie->GetVideoFrame(0, 0, 0, kWidth, kHeight, kWidth * 4, picture.data(), PixelFormat::Xrgb32);
        const int32_t size = movie->GetAudioSize(0);
        movie->GetAudioData(0, sound.data(), static_cast<int32_t>(sound.size()), nullptr, 0);
        soundBytes += size;
        if (delivered) ++shown;
        if (frame % 10 == 0)
            printf("frame %2u: picture %s, square at column %d, %d bytes of sound\n", frame,
                   delivered ? "delivered" : "skipped as late", delivered ? SquareColumn(&picture[20 * kWidth]) : -1,
                   size);
        if (!movie->NextFrame()) break;
    }

    const PlaybackStats stats = movie->GetStatistics();
    printf("played %u frames at %.1f per second (%d pictures delivered, %d dropped), %ld bytes of sound\n",
           stats.frames, static_cast<double>(stats.achievedFrameRate), shown, stats.droppedFrames, soundBytes);
    printf("time spent: %.0f%% decoding, %.0f%% converting, %.0f%% reading\n", static_cast<double>(stats.decodePercent),
           static_cast<double>(stats.convertPercent), static_cast<double>(stats.readPercent));
    movie->Close();
    Qb_Delete(movie);
    return 0;
}
