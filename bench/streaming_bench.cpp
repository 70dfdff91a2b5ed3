// A movie of about 60 MB played as fast as it decodes (no pacing): from memory, and from a file
// through the streaming ring with the reader thread and with synchronous reading. Reported per run:
// the host's seconds spent waiting for the reader thread, and readPercent from GetStatistics.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "encoder/movie_writer.h"
#include "encoder/pframe_writer.h"
#include "interface/streaming_movie_decoder.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr uint32_t kFrames = 1200;
const char* const kPath = "streaming_bench_movie.qbz";

std::vector<uint8_t> BuildMovie() {
    MovieWriter m(25.0f, 0, "bench");
    VideoTrackSpec video;
    video.width = kWidth;
    video.height = kHeight;
    m.AddVideoTrack(video);
    AudioTrackSpec sound;
    sound.trackNumber = 2;
    m.AddAudioTrack(sound);
    uint32_t x = 12345;
    std::vector<uint8_t> samples(11025);
    for (uint32_t k = 0; k < kFrames; ++k) {
        PFrameWriter p;
        for (uint32_t block = 0; block < (kWidth / 8) * (kHeight / 8); ++block) {
            x = x * 1103515245u + 12345u;
            if ((x >> 28) < 6) {
                p.Fill(8, 8, static_cast<uint16_t>(x >> 8));
            } else {
                p.Keep(8, 8);
            }
        }
        m.BeginFrame();
        m.PFrame(1, p.Finish());
        for (uint8_t& b : samples) b = static_cast<uint8_t>(x += 7);
        m.Sound(2, static_cast<uint32_t>(samples.size() * 4), samples);
        // The bulk of a frame: a picture's worth of data the player passes over.
        m.Writer().Chunk("fill", std::vector<uint8_t>(36000 + (k * 7919) % 20000, static_cast<uint8_t>(k)));
        m.EndFrame();
    }
    return m.Finish();
}

const std::vector<uint8_t>& Movie() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b = BuildMovie();
        FILE* f = fopen(kPath, "wb");
        if (f) {
            fwrite(b.data(), 1, b.size(), f);
            fclose(f);
        }
        return b;
    }();
    return bytes;
}

// Plays the movie to its end; with convert, the host also takes every picture in Xrgb32, as a
// player would, which gives the reader thread something to overlap with.
void Play(StreamingMovieDecoder& movie, benchmark::State& state, bool convert, double* wait, double* readPercent) {
    movie.EnableTrack(0, 3);
    movie.EnableTrack(1, 3);
    static std::vector<uint32_t> picture(kWidth * kHeight);
    uint32_t frames = 1;
    do {
        if (convert) {
            movie.GetVideoFrame(0, 0, 0, kWidth, kHeight, kWidth * 4, picture.data(), PixelFormat::Xrgb32);
        }
    } while (movie.NextFrame() && ++frames);
    if (frames != kFrames) state.SkipWithError("the movie did not play whole");
    *wait += movie.ReaderWaitSeconds();
    *readPercent += movie.GetStatistics().readPercent;
}

void BM_PlayFromMemory(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Movie();
    for (auto _ : state) {
        StreamingMovieDecoder movie;
        OpenOptions options{};
        options.allowFrameSkip = 1;
        if (movie.OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &options) != 0) {
            state.SkipWithError("cannot open");
            return;
        }
        double wait = 0, readPercent = 0;
        Play(movie, state, state.range(0) != 0, &wait, &readPercent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_PlayFromFile(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Movie();
    double wait = 0, readPercent = 0;
    for (auto _ : state) {
        StreamingMovieDecoder movie;
        OpenOptions options{};
        options.bufferSectors = static_cast<uint32_t>(state.range(0));
        options.synchronousReading = static_cast<uint8_t>(state.range(1));
        options.allowFrameSkip = 1;
        if (movie.OpenFile(kPath, &options) != 0) {
            state.SkipWithError("cannot open");
            return;
        }
        Play(movie, state, state.range(2) != 0, &wait, &readPercent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["wait_ms"] = benchmark::Counter(wait * 1000 / static_cast<double>(state.iterations()));
    state.counters["readPercent"] = benchmark::Counter(readPercent / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_PlayFromMemory)->ArgName("convert")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayFromFile)
    ->ArgNames({"sectors", "synchronous", "convert"})
    ->ArgsProduct({{128, 1024, 4096}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qb
