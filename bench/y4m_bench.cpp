// The Y4M reader's conversion of a whole 640x480 4:2:0 picture to RGB at each level, studio range.
#include <benchmark/benchmark.h>

#include <vector>

#include "y4m_reader.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

// Argument: the level (0 plain, 1 SSE2, 2 AVX2).
void BM_Y4mConvert420(benchmark::State& state) {
    const auto level = static_cast<YuvToRgb::Level>(state.range(0));
    const YuvToRgb convert(false, level);
    if (convert.RowLevel() != level) {
        state.SkipWithError("level not available here");
        return;
    }
    // Smooth ramps with a little noise, as camera and synthetic pictures have.
    std::vector<uint8_t> luma(kWidth * kHeight), u(kWidth / 2 * kHeight / 2), v(u.size());
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            luma[y * kWidth + x] = static_cast<uint8_t>(16 + (x + y) * 219 / 1120 + (x * 7 + y * 3) % 5);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint8_t>(16 + i * 224 / u.size());
        v[i] = static_cast<uint8_t>(240 - i % 320 * 224 / 320);
    }
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        for (uint32_t y = 0; y < kHeight; ++y) {
            const size_t at = size_t(y) * kWidth * 3, chroma = size_t(y / 2) * (kWidth / 2);
            convert.Row(&luma[size_t(y) * kWidth], &u[chroma], &v[chroma], kWidth, 1, &rgb[at], rgb.size() - at);
        }
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(level == YuvToRgb::Level::Plain ? "plain" : level == YuvToRgb::Level::Sse2 ? "SSE2" : "AVX2");
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Y4mConvert420)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace qb
