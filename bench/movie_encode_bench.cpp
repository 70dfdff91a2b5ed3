// Whole-movie encoding at 640x480: frames per second, bits per pixel and PSNR as a player shows it
// (pooled over the frames; `psnr_i` for the I-frames alone).
//   BM_EncodeLadder/<clip>/<mode>/<threads>: the speed ladder, 120 frames of a pan over a
//     photograph-like picture (clip 0) or of moving colour bars (clip 1), in mode 0 (every
//     displacement ranked fully), 1 (the default) or 2 (--fast).
//   BM_EncodePan640x480: the pan at several rate weights, I-frames only or with P-frames.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "bench_picture.h"
#include "encoder/movie_encoder.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

// Octaves of smooth noise in brightness and colour with a few hard edges, large enough to pan over.
RgbImage DrawScene(uint32_t width, uint32_t height) {
    const NoiseFields noise = DrawNoiseOctaves(width, height, 480);
    const std::vector<double>& light = noise.light;
    const std::vector<double>& tint = noise.tint;
    RgbImage scene;
    scene.width = width;
    scene.height = height;
    scene.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            double v = 128 + light[i];
            if ((x / 97 + y / 61) % 5 == 0) v -= 40;  // hard-edged shapes
            const double rgb[3] = {v + tint[i], v - 0.3 * tint[i], v - tint[i]};
            for (int c = 0; c < 3; ++c) scene.rgb[i * 3 + c] = static_cast<uint8_t>(fmin(255, fmax(0, rgb[c])));
        }
    return scene;
}

const RgbImage& Scene() {
    static const RgbImage scene = DrawScene(kWidth + 700, kHeight + 400);
    return scene;
}

// Frame k of the pan: the window moves 2 columns and 1 row per frame, turning back at the edges.
RgbImage PanFrame(uint32_t k) {
    const RgbImage& scene = Scene();
    const uint32_t span = 2 * 350;
    const uint32_t t = k % span < 350 ? k % span : span - k % span;
    RgbImage frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.rgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; ++y)
        memcpy(frame.Pixel(0, y), scene.Pixel(2 * t, t + y), static_cast<size_t>(kWidth) * 3);
    return frame;
}

// Frame k of moving colour bars: eight saturated bars, a grey ramp scrolling sideways, and a
// white box with a black edge crossing them, like a test-signal generator's.
RgbImage BarsFrame(uint32_t k) {
    static const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    RgbImage frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.rgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);
    const uint32_t boxX = (7 * k) % (kWidth - 96), boxY = 40 + (3 * k) % 200;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = frame.Pixel(x, y);
            if (y < 320) {
                memcpy(p, kBars[x / 80], 3);
            } else {
                p[0] = p[1] = p[2] = static_cast<uint8_t>((x + 4 * k) % 256);
            }
            if (x >= boxX && x < boxX + 96 && y >= boxY && y < boxY + 64) {
                const bool edge = x < boxX + 3 || x >= boxX + 93 || y < boxY + 3 || y >= boxY + 61;
                p[0] = p[1] = p[2] = edge ? 0 : 255;
            }
        }
    return frame;
}

// Encodes the clip once per iteration and reports frames per second, bits per pixel and PSNR.
MovieEncodeSummary EncodeClip(benchmark::State& state, const std::vector<RgbImage>& clip,
                              const MovieEncoderOptions& options) {
    MovieEncodeSummary summary;
    for (auto _ : state) {
        MovieEncoder encoder(options, kWidth, kHeight, SoundInput());
        std::string error;
        for (const RgbImage& f : clip) encoder.AddFrame(f, &error);
        const std::vector<uint8_t> movie = encoder.Finish(summary);
        benchmark::DoNotOptimize(movie.data());
    }
    const double frames = static_cast<double>(clip.size());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bpp"] = 8.0 * summary.videoBytes / (static_cast<double>(kWidth) * kHeight * frames);
    state.counters["psnr"] = summary.meanPsnr;
    state.counters["psnr_i"] = summary.iFramePsnr;
    return summary;
}

void BM_EncodeLadder(benchmark::State& state) {
    constexpr uint32_t kFrames = 120;
    const bool bars = state.range(0) == 1;
    std::vector<RgbImage> clip;
    for (uint32_t k = 0; k < kFrames; ++k) clip.push_back(bars ? BarsFrame(k) : PanFrame(k));
    MovieEncoderOptions options;
    options.threads = static_cast<uint32_t>(state.range(2));
    switch (state.range(1)) {
        case 0:
            options.shortlist = 0;
            options.cutMargin = 1;
            break;
        case 2:  // as qobz encode --fast
            SetFastMode(options);
            break;
        default:
            break;
    }
    EncodeClip(state, clip, options);
}
BENCHMARK(BM_EncodeLadder)
    ->ArgNames({"clip", "mode", "threads"})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({0, 2, 1})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({1, 2, 1})
    ->Args({0, 1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_EncodePan640x480(benchmark::State& state) {
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    std::vector<RgbImage> clip;
    for (uint32_t k = 0; k < frames; ++k) clip.push_back(PanFrame(k));
    MovieEncoderOptions options;
    options.lambda = static_cast<double>(state.range(1));
    options.keyint = static_cast<uint32_t>(state.range(2));
    options.quickAccept = static_cast<double>(state.range(3));
    options.threads = static_cast<uint32_t>(state.range(4));
    const MovieEncodeSummary summary = EncodeClip(state, clip, options);
    state.counters["I"] = summary.iFrames;
}
BENCHMARK(BM_EncodePan640x480)
    ->ArgNames({"frames", "lambda", "keyint", "quick", "threads"})
    ->Args({30, 300, 120, 0, 4})
    ->Args({30, 300, 120, 8, 1})
    ->Args({30, 1000, 120, 8, 1})
    ->Args({30, 300, 120, 0, 1})
    ->Args({30, 100, 120, 0, 1})
    ->Args({30, 1000, 120, 0, 1})
    ->Args({30, 300, 1, 0, 1})
    ->Args({30, 100, 1, 0, 1})
    ->Args({30, 1000, 1, 0, 1})
    ->Args({30, 30, 120, 0, 1})
    ->Args({30, 30, 1, 0, 1})
    ->Args({30, 3000, 120, 0, 1})
    ->Args({30, 3000, 1, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace qb
