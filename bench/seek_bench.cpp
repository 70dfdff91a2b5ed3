// Seek latency on a 640x480 movie made by the encoder at its default settings (key interval 120,
// scene-change I-frames, ADPCM sound) from the photograph fixture panned and zoomed across the
// screen: random exact seeks (QbX_SeekToFrame with flags 0) from memory and from a file, against
// the floor, the time to decode the frames from the target's restart point up to the target as
// playback decodes them; and the time of QbX_GetMovieInfo's first call on the file.
//
// The movie is 8 seconds long unless QB_SEEK_BENCH_SECONDS asks for more (600 for the 10-minute
// figure in bench/README.md); it is made once and kept in the build directory
// (seek_bench_<seconds>s_v<kMovieVersion>.qobz), so only the first run pays for the encoding.
//
// Reported per benchmark, in milliseconds over all its seeks: seek_median, seek_p95, floor_median,
// floor_p95, and ratio, the median of each seek's time over its own floor. From a file also
// ring_fill, the time to read one ring's worth of the file, and target, 1.3 x floor_median +
// ring_fill.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "encoder/movie_encoder.h"
#include "qobz/qobz.h"
#include "qobz/qobz_ext.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kRate = 30;
constexpr uint32_t kMovieVersion = 1;  // raise when the way the movie is made changes
constexpr uint32_t kSeeksPerRun = 60;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

uint32_t MovieSeconds() {
    const char* asked = getenv("QB_SEEK_BENCH_SECONDS");
    const long seconds = asked != nullptr ? strtol(asked, nullptr, 10) : 0;
    return seconds > 0 && seconds <= 3600 ? static_cast<uint32_t>(seconds) : 8;
}

std::string MoviePath() {
    return std::string(QB_BENCH_CACHE_DIR) + "/seek_bench_" + std::to_string(MovieSeconds()) + "s_v" +
           std::to_string(kMovieVersion) + ".qobz";
}

// The binary PPM fixture (P6, maxval 255).
RgbImage ReadPpm(const char* path) {
    RgbImage image;
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return image;
    unsigned w = 0, h = 0, maxval = 0;
    if (fscanf(f, "P6 %u %u %u", &w, &h, &maxval) == 3 && maxval == 255 && fgetc(f) != EOF && w > 0 && h > 0 &&
        w <= 4096 && h <= 4096) {
        image.width = w;
        image.height = h;
        image.rgb.resize(size_t{w} * h * 3);
        if (fread(image.rgb.data(), 1, image.rgb.size(), f) != image.rgb.size()) image = RgbImage();
    }
    fclose(f);
    return image;
}

// Frame k: a 640x480 window into the photograph scaled up 3 to 4 times (bilinear), moving and
// zooming slowly, so that P-frames carry real motion and detail.
RgbImage ViewOf(const RgbImage& photo, uint32_t k) {
    RgbImage frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.rgb.resize(size_t{kWidth} * kHeight * 3);
    const double t = static_cast<double>(k) / kRate;
    const double scale = 3.5 + 0.5 * std::sin(t * 0.21);  // screen pixels per photograph pixel
    const double viewW = kWidth / scale, viewH = kHeight / scale;
    const double x0 = (photo.width - 1 - viewW) * (0.5 + 0.5 * std::sin(t * 0.37));
    const double y0 = (photo.height - 1 - viewH) * (0.5 + 0.5 * std::cos(t * 0.29));
    for (uint32_t y = 0; y < kHeight; ++y) {
        const double py = y0 + y / scale;
        const uint32_t iy = static_cast<uint32_t>(py);
        const double fy = py - iy;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const double px = x0 + x / scale;
            const uint32_t ix = static_cast<uint32_t>(px);
            const double fx = px - ix;
            const uint8_t* a = &photo.rgb[(size_t{iy} * photo.width + ix) * 3];
            const uint8_t* b = a + size_t{photo.width} * 3;
            uint8_t* o = frame.Pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const double top = a[c] + (a[c + 3] - a[c]) * fx, bottom = b[c] + (b[c + 3] - b[c]) * fx;
                o[c] = static_cast<uint8_t>(std::lround(top + (bottom - top) * fy));
            }
        }
    }
    return frame;
}

bool MakeMovie(const std::string& path) {
    const RgbImage photo = ReadPpm(QB_BENCH_PHOTO);
    if (photo.rgb.empty()) return false;
    const uint32_t frames = MovieSeconds() * kRate;
    MovieEncoderOptions options;  // the defaults, with the encoder's threads as qobz encode chooses them
    options.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    SoundInput sound;
    sound.sampleRate = 22050;
    sound.channels = 1;
    MovieEncoder encoder(options, kWidth, kHeight, sound);
    std::vector<int16_t> samples(size_t{sound.sampleRate} * frames / kRate);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(6000 * std::sin(i * 0.031) + 3000 * std::sin(i * 0.0071));
    encoder.AddSound(samples.data(), samples.size());
    std::string error;
    for (uint32_t k = 0; k < frames; ++k) {
        if (!encoder.AddFrame(ViewOf(photo, k), &error)) return false;
    }
    MovieEncodeSummary summary;
    const std::vector<uint8_t> movie = encoder.Finish(summary);
    const std::string temporary = path + ".part";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = fwrite(movie.data(), 1, movie.size(), f) == movie.size();
    if (fclose(f) != 0 || !written) return false;
    return rename(temporary.c_str(), path.c_str()) == 0;
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

// The movie's bytes, made on first use when the cache has none (or one that does not open).
const std::vector<uint8_t>& MovieBytes() {
    static const std::vector<uint8_t> bytes = [] {
        const std::string path = MoviePath();
        std::vector<uint8_t> b = ReadWhole(path);
        MovieInterface* m = Qb_New();
        const bool opens = !b.empty() && m->OpenMemory(b.data(), static_cast<uint32_t>(b.size()), nullptr) == 0 &&
                           m->GetMovieHeader() != nullptr;
        Qb_Delete(m);
        if (!opens && MakeMovie(path)) b = ReadWhole(path);
        return b;
    }();
    return bytes;
}

void EnableAll(MovieInterface* m) {
    for (int32_t i = 0; i < m->GetTrackCount(3); ++i) m->EnableTrack(i, 3);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Random targets, the same for every run and every source.
std::vector<uint32_t> Targets(uint32_t frames) {
    std::vector<uint32_t> t(kSeeksPerRun);
    uint32_t x = 2024;
    for (uint32_t& v : t) {
        x = x * 1103515245u + 12345u;
        v = (x >> 8) % frames;
    }
    return t;
}

// The floor of a target, measured from memory on an object of its own (`m`, every track on): a
// key-frame seek to the restart point (which decodes that frame list) and NextFrame up to the
// target, as playback decodes them.
double Floor(MovieInterface* m, uint32_t target) {
    uint32_t restart = 0;
    QbX_SeekToFrame(m, target, QBX_SEEK_KEY_FRAME);
    QbX_GetPosition(m, &restart);
    const double start = Now();
    QbX_SeekToFrame(m, restart, QBX_SEEK_KEY_FRAME);
    for (uint32_t f = restart; f < target; ++f) m->NextFrame();
    return Now() - start;
}

// The time to read one ring of `sectors` sectors from the middle of the file, as the library reads
// a file: unbuffered where the system allows it (O_DIRECT), so that the page cache does not hide
// the device.
double RingFill(const std::string& path, uint32_t sectors) {
#if defined(_WIN32)
    (void)path;
    (void)sectors;
    return 0;  // not measured here
#else
#if defined(O_DIRECT)
    int fd = open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) fd = open(path.c_str(), O_RDONLY);
#else
    const int fd = open(path.c_str(), O_RDONLY);
#endif
    if (fd < 0) return 0;
    const size_t size = size_t{sectors} * 2048;
    void* buffer = aligned_alloc(4096, size);
    const off_t fileSize = lseek(fd, 0, SEEK_END);
    const off_t at =
        (fileSize > static_cast<off_t>(size) ? (fileSize - static_cast<off_t>(size)) / 2 : 0) & ~off_t{4095};
    std::vector<double> times;
    for (int i = 0; i < 5 && buffer != nullptr; ++i) {
        const double start = Now();
        const ssize_t got = pread(fd, buffer, size, at);
        times.push_back(got > 0 ? Now() - start : 0);
    }
    free(buffer);
    close(fd);
    return Percentile(times, 0.5);
#endif
}

// Argument: 0 from memory, else from the file with a ring of that many sectors.
void BM_SeekExact(benchmark::State& state) {
    const uint32_t sectors = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t>& bytes = MovieBytes();
    if (bytes.empty()) {
        state.SkipWithError("the movie could not be made (photograph fixture missing?)");
        return;
    }
    std::vector<double> seeks, ratios;
    std::vector<double> floorsAll;
    uint32_t frames = 0, keyFrames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MovieInterface* m = Qb_New();
        OpenOptions options{};
        options.bufferSectors = sectors;
        const int32_t opened = sectors == 0 ? m->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &options)
                                            : m->OpenFile(MoviePath().c_str(), &options);
        QbMovieInfo info{};
        info.structSize = sizeof info;
        if (opened != 0 || QbX_GetMovieInfo(m, &info) != QBX_OK || info.frameCount == 0) {
            Qb_Delete(m);
            state.SkipWithError("the movie does not open");
            return;
        }
        frames = info.frameCount;
        keyFrames = info.keyFrameCount;
        EnableAll(m);
        m->NextFrame();
        MovieInterface* reference = Qb_New();
        reference->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
        EnableAll(reference);
        state.ResumeTiming();
        // Each seek right after its floor, so that both see the same load on the machine.
        for (uint32_t target : Targets(frames)) {
            state.PauseTiming();
            const double floor = Floor(reference, target);
            state.ResumeTiming();
            const double start = Now();
            const int32_t result = QbX_SeekToFrame(m, target, 0);
            const double took = Now() - start;
            benchmark::DoNotOptimize(result);
            seeks.push_back(took);
            floorsAll.push_back(floor);
            ratios.push_back(floor > 0 ? took / floor : 0);
        }
        state.PauseTiming();
        Qb_Delete(reference);
        Qb_Delete(m);
        state.ResumeTiming();
    }
    const double floorMedian = Percentile(floorsAll, 0.5);
    state.counters["frames"] = frames;
    state.counters["key_frames"] = keyFrames;
    state.counters["seek_median_ms"] = 1000 * Percentile(seeks, 0.5);
    state.counters["seek_p95_ms"] = 1000 * Percentile(seeks, 0.95);
    state.counters["floor_median_ms"] = 1000 * floorMedian;
    state.counters["floor_p95_ms"] = 1000 * Percentile(floorsAll, 0.95);
    state.counters["ratio"] = Percentile(ratios, 0.5);
    if (sectors != 0) {
        const double fill = RingFill(MoviePath(), sectors);
        state.counters["ring_fill_ms"] = 1000 * fill;
        state.counters["target_ms"] = 1000 * (1.3 * floorMedian + fill);
    } else {
        state.counters["target_ms"] = 1000 * 1.3 * floorMedian;
    }
}
BENCHMARK(BM_SeekExact)->ArgName("sectors")->Arg(0)->Arg(128)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

// QbX_GetMovieInfo's first call on the file, which walks its frame list headers, just after
// OpenFile (default ring, reader thread).
void BM_FirstMovieInfoFromFile(benchmark::State& state) {
    if (MovieBytes().empty()) {
        state.SkipWithError("the movie could not be made (photograph fixture missing?)");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        MovieInterface* m = Qb_New();
        const bool opened = m->OpenFile(MoviePath().c_str(), nullptr) == 0;
        state.ResumeTiming();
        QbMovieInfo info{};
        info.structSize = sizeof info;
        const double start = Now();
        const int32_t result = opened ? QbX_GetMovieInfo(m, &info) : -1;
        times.push_back(Now() - start);
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        Qb_Delete(m);
        state.ResumeTiming();
    }
    state.counters["first_call_ms"] = 1000 * Percentile(times, 0.5);
    state.counters["bytes"] = static_cast<double>(MovieBytes().size());
}
BENCHMARK(BM_FirstMovieInfoFromFile)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb
