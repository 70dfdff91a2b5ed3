// I-frame decoding and encoding speed on a 640x480 picture with detail at every scale.
#include <benchmark/benchmark.h>
#include <math.h>

#include <random>
#include <vector>

#include "encoder/iframe_encoder.h"
#include "video/idct.h"
#include "video/video_decoder_state.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

// Octaves of smooth noise in brightness and colour, with a few hard edges.
std::vector<uint16_t> DrawPicture() {
    std::mt19937 random(640);
    std::vector<double> light(static_cast<size_t>(kWidth) * kHeight, 0), tint(light.size(), 0);
    for (int cell = 256; cell >= 2; cell /= 2) {
        const int columns = kWidth / cell + 2, rows = kHeight / cell + 2;
        std::vector<double> a(static_cast<size_t>(columns) * rows), b(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<double>(random() % 2001) / 1000 - 1;
            b[i] = static_cast<double>(random() % 2001) / 1000 - 1;
        }
        const double amplitude = cell / 4.0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const int ix = static_cast<int>(x) / cell, iy = static_cast<int>(y) / cell;
                const double tx = static_cast<double>(x % cell) / cell, ty = static_cast<double>(y % cell) / cell;
                auto lerp = [&](const std::vector<double>& g) {
                    auto at = [&](int cx, int cy) { return g[static_cast<size_t>(cy) * columns + cx]; };
                    return (at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx) * (1 - ty) +
                           (at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx) * ty;
                };
                light[static_cast<size_t>(y) * kWidth + x] += amplitude * lerp(a);
                tint[static_cast<size_t>(y) * kWidth + x] += amplitude * 0.5 * lerp(b);
            }
    }
    std::vector<uint16_t> picture(light.size());
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            double l = 128 + light[i];
            if ((x / 80 + y / 60) % 5 == 0) l = 255 - l;  // hard edges
            const double rgb[3] = {l + tint[i], l - tint[i] / 2, l - tint[i]};
            uint8_t c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = static_cast<uint8_t>(rgb[k] < 0 ? 0 : rgb[k] > 255 ? 255 : lround(rgb[k]));
            picture[i] = NearestRgb565(c[0], c[1], c[2]);
        }
    return picture;
}

const std::vector<uint16_t>& Picture() {
    static const std::vector<uint16_t> picture = DrawPicture();
    return picture;
}

// Argument: the encoder's rate weight.
void DecodeIFrame640x480(benchmark::State& state) {
    IFrameEncoderOptions options;
    options.rateWeight = static_cast<double>(state.range(0));
    std::vector<uint8_t> payload;
    EncodeIFrame(Picture().data(), kWidth, kWidth, kHeight, options, payload);
    std::vector<uint16_t> target(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        DecodeIFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), target.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());  // frames
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(DecodeIFrame640x480)->Arg(0)->Arg(300)->Unit(benchmark::kMillisecond);

void ReconstructMacroblockBench(benchmark::State& state) {
    std::mt19937 random(1);
    int16_t coefficients[kMacroblockCoefficients];
    for (int16_t& c : coefficients) c = static_cast<int16_t>(static_cast<int>(random() % 41) - 20);
    uint16_t out[256];
    for (auto _ : state) {
        ReconstructMacroblock(coefficients, out, 16);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReconstructMacroblockBench);

void EncodeIFrame640x480(benchmark::State& state) {
    IFrameEncoderOptions options;
    options.rateWeight = static_cast<double>(state.range(0));
    std::vector<uint8_t> payload;
    for (auto _ : state) {
        EncodeIFrame(Picture().data(), kWidth, kWidth, kHeight, options, payload);
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(EncodeIFrame640x480)->Arg(0)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb
