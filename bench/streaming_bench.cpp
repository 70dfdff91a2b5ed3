// A movie of about 57 MB played as fast as it decodes (no pacing): from memory, and from a file
// through the streaming ring with the reader thread and with synchronous reading. Its frames are
// 640x480 I-frames made by the encoder from a drawn photograph panned across the screen, about
// 48 kB each, with a sound chunk beside each.
//
// Reported per run, as the whole play (open to close) takes it: host_cpu_ms, the CPU time of the
// host's own thread (the reader thread's reads are not in it), with host_sys_ms of it spent in the
// system and host_switches, the times the host thread blocked; wall_ms; and for a file wait_ms, the
// host's seconds spent waiting for the reader thread, and readPercent from GetStatistics.
// BM_ReadFileUnbuffered reads the same file straight through the platform's unbuffered reads, for
// the device's throughput that bounds the wall time of a play from a file.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_picture.h"
#include "encoder/iframe_encoder.h"
#include "encoder/movie_writer.h"
#include "interface/streaming_movie_decoder.h"
#include "platform/platform.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr uint32_t kFrames = 1170;
constexpr uint32_t kPictures = 9;  // distinct encoded pictures, played in turn
const char* const kPath = "streaming_bench_movie.qbz";

std::vector<uint8_t> BuildMovie() {
    // A picture twice as wide as the screen, panned by 40 pixels a step.
    const std::vector<uint16_t> wide = DrawPicture(2 * kWidth, kHeight);
    std::vector<std::vector<uint8_t>> payloads(kPictures);
    IFrameEncoderOptions options;
    for (uint32_t k = 0; k < kPictures; ++k) {
        EncodeIFrame(wide.data() + 40 * k, 2 * kWidth, kWidth, kHeight, options, payloads[k]);
    }

    MovieWriter m(25.0f, 0, "bench");
    VideoTrackSpec video;
    video.width = kWidth;
    video.height = kHeight;
    m.AddVideoTrack(video);
    AudioTrackSpec sound;
    sound.trackNumber = 2;
    m.AddAudioTrack(sound);
    uint32_t x = 12345;
    std::vector<uint8_t> samples(441);
    for (uint32_t k = 0; k < kFrames; ++k) {
        m.BeginFrame();
        m.IFrame(1, payloads[k % kPictures]);
        for (uint8_t& b : samples) b = static_cast<uint8_t>(x = x * 1103515245u + 12345u);
        m.Sound(2, static_cast<uint32_t>(samples.size() * 4), samples);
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

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The host thread's system-call share of its CPU time and its voluntary context switches (waits
// that blocked), where the system reports them per thread.
void ThreadKernelUse(double& systemSeconds, double& switches) {
#ifdef RUSAGE_THREAD
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    systemSeconds = static_cast<double>(u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_stime.tv_usec);
    switches = static_cast<double>(u.ru_nvcsw);
#else
    systemSeconds = 0;
    switches = 0;
#endif
}

struct PlayTimes {
    double hostCpu = 0, hostSystem = 0, hostSwitches = 0, wall = 0, wait = 0, readPercent = 0;
};

// Plays the movie to its end; with convert, the host also takes every picture in Xrgb32, as a
// player would, which gives the reader thread something to overlap with.
void Play(StreamingMovieDecoder& movie, benchmark::State& state, bool convert, PlayTimes& times) {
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
    times.wait += movie.ReaderWaitSeconds();
    times.readPercent += movie.GetStatistics().readPercent;
}

// One play, open to close, with its host thread CPU and wall times. from: null plays from memory.
void TimedPlay(const char* from, const OpenOptions& options, benchmark::State& state, bool convert, PlayTimes& times) {
    const std::vector<uint8_t>& bytes = Movie();
    double system0 = 0, switches0 = 0, system1 = 0, switches1 = 0;
    ThreadKernelUse(system0, switches0);
    const double cpu0 = ThreadCpuSeconds(), wall0 = Now();
    {
        StreamingMovieDecoder movie;
        const int32_t failed = from ? movie.OpenFile(from, &options)
                                    : movie.OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &options);
        if (failed != 0) {
            state.SkipWithError("cannot open");
            return;
        }
        Play(movie, state, convert, times);
    }
    times.hostCpu += ThreadCpuSeconds() - cpu0;
    times.wall += Now() - wall0;
    ThreadKernelUse(system1, switches1);
    times.hostSystem += system1 - system0;
    times.hostSwitches += switches1 - switches0;
}

void Report(benchmark::State& state, const PlayTimes& times, bool file) {
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Movie().size()));
    state.counters["host_cpu_ms"] = benchmark::Counter(times.hostCpu * 1000 / n);
    state.counters["host_sys_ms"] = benchmark::Counter(times.hostSystem * 1000 / n);
    state.counters["host_switches"] = benchmark::Counter(times.hostSwitches / n);
    state.counters["wall_ms"] = benchmark::Counter(times.wall * 1000 / n);
    if (file) {
        state.counters["wait_ms"] = benchmark::Counter(times.wait * 1000 / n);
        state.counters["readPercent"] = benchmark::Counter(times.readPercent / n);
    }
}

void BM_PlayFromMemory(benchmark::State& state) {
    Movie();
    OpenOptions options{};
    options.allowFrameSkip = 1;
    PlayTimes times;
    for (auto _ : state) TimedPlay(nullptr, options, state, state.range(0) != 0, times);
    Report(state, times, false);
}

void BM_PlayFromFile(benchmark::State& state) {
    Movie();
    OpenOptions options{};
    options.bufferSectors = static_cast<uint32_t>(state.range(0));
    options.synchronousReading = static_cast<uint8_t>(state.range(1));
    options.allowFrameSkip = 1;
    PlayTimes times;
    for (auto _ : state) TimedPlay(kPath, options, state, state.range(2) != 0, times);
    Report(state, times, true);
}

// The file read whole in pieces of a frame (about what a refill reads) or of a ring, with nothing
// else running.
void BM_ReadFileUnbuffered(benchmark::State& state) {
    Movie();
    const uint32_t piece = static_cast<uint32_t>(state.range(0)) * kSectorSize;
    std::vector<uint8_t> memory(piece + kReadAlignment);
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory.data());
    uint8_t* buffer = memory.data() + ((kReadAlignment - start % kReadAlignment) % kReadAlignment);
    uint64_t total = 0;
    for (auto _ : state) {
        PlatformFile* file = OpenFileForReading(kPath);
        if (!file) {
            state.SkipWithError("cannot open");
            return;
        }
        while (uint32_t got = ReadSectors(file, buffer, piece)) {
            total += got;
            if (got < piece) break;
        }
        CloseFile(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// With other work on the machine the least disturbed repetition says most: min joins the aggregates.
double Least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_PlayFromMemory)
    ->ArgName("convert")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Least);
BENCHMARK(BM_PlayFromFile)
    ->ArgNames({"sectors", "synchronous", "convert"})
    ->ArgsProduct({{128, 1024, 4096}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Least);
BENCHMARK(BM_ReadFileUnbuffered)->ArgName("sectors")->Arg(24)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qb
