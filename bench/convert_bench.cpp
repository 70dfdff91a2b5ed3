// Conversion of a whole 640x480 picture into each host pixel format, beside a plain copy of its rows
// into a destination of the same pitch.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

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

void BM_Convert(benchmark::State& state) {
    const uint32_t format = static_cast<uint32_t>(state.range(0));
    const int32_t pitch = static_cast<int32_t>(kWidth * (format == 3 ? 4 : 2));
    const std::vector<uint16_t> picture = Picture();
    std::vector<uint8_t> destination(size_t(pitch) * kHeight);
    for (auto _ : state) {
        ConvertPixels(destination.data(), pitch, picture.data(), 2 * kWidth, kWidth, kHeight, format);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(format == 1 ? "Rgb555" : format == 2 ? "Rgb565" : "Xrgb32");
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Convert)->Arg(1)->Arg(2)->Arg(3);

void BM_RowMemcpy(benchmark::State& state) {
    const std::vector<uint16_t> picture = Picture();
    std::vector<uint16_t> destination(picture.size());
    for (auto _ : state) {
        for (uint32_t y = 0; y < kHeight; ++y)
            memcpy(&destination[y * kWidth], &picture[y * kWidth], kWidth * 2);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_RowMemcpy);

}  // namespace
}  // namespace qb
