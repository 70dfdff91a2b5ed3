// Conversion of a whole 640x480 picture into each host pixel format, beside a plain copy of its rows
// into a destination of the same pitch.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/platform_testing.h"
#include "video/convert_pixels.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

std::vector<uint16_t> Picture() {
    std::vector<uint16_t> picture(kWidth * kHeight);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    return picture;
}

// Arguments: the format, and 1 for the fast paths or 0 for the reference alone.
void BM_Convert(benchmark::State& state) {
    const uint32_t format = static_cast<uint32_t>(state.range(0));
    SetCpuMask(state.range(1) ? ~0u : 0u);
    const int32_t pitch = static_cast<int32_t>(kWidth * (format == 3 ? 4 : 2));
    const std::vector<uint16_t> picture = Picture();
    std::vector<uint8_t> destination(size_t(pitch) * kHeight);
    for (auto _ : state) {
        ConvertPixels(destination.data(), pitch, picture.data(), 2 * kWidth, kWidth, kHeight, format);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    SetCpuMask(~0u);
    state.SetLabel(std::string(format == 1   ? "Rgb555"
                               : format == 2 ? "Rgb565"
                                             : "Xrgb32") +
                   (state.range(1) ? " fast" : " reference"));
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Convert)->Args({1, 1})->Args({2, 1})->Args({3, 1})->Args({1, 0})->Args({3, 0});

#if QB_BENCH_PLAIN_AVX2
}  // namespace
void PlainXrgb32Loop(uint32_t* destination, const uint16_t* source, size_t count);
namespace {

// The plain loop compiled for AVX2, row by row into the same destination layout.
void BM_PlainXrgb32LoopAvx2(benchmark::State& state) {
    if (!(CpuFlags() & kCpuAvx2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    const std::vector<uint16_t> picture = Picture();
    std::vector<uint32_t> destination(picture.size());
    for (auto _ : state) {
        for (uint32_t y = 0; y < kHeight; ++y) PlainXrgb32Loop(&destination[y * kWidth], &picture[y * kWidth], kWidth);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_PlainXrgb32LoopAvx2);
#endif

void BM_RowMemcpy(benchmark::State& state) {
    const std::vector<uint16_t> picture = Picture();
    std::vector<uint16_t> destination(picture.size());
    for (auto _ : state) {
        for (uint32_t y = 0; y < kHeight; ++y) memcpy(&destination[y * kWidth], &picture[y * kWidth], kWidth * 2);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_RowMemcpy);

}  // namespace
}  // namespace qb
