// P-frame decoding of a 640x480 picture: a pan (every 8x8 block copied one pixel to the side), a
// mix of every action and block size, and a plain copy of one frame for scale.
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <vector>

#include "encoder/pframe_writer.h"
#include "platform/cpu_features.h"
#include "platform/platform_testing.h"
#include "video/pframe_decoder.h"

namespace qb {
namespace {

// Builds P-frame payloads with PFrameWriter and times their decoding through Frames, which owns
// the bound decoder, the source picture and the target. A payload describes the picture as 4800
// blocks of 8x8 and is finished before the timed loop starts. BM_FrameMemcpy uses the same two
// buffers without the decoder, so its byte rate compares directly with the others.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr uint8_t kMotionRight = 3;  // (dx 1, dy 0)

struct Frames {
    Frames() : recent(kWidth * kHeight), target(kWidth * kHeight) {
        BindPFrameDecoder(kWidth, kHeight, decoder);
        // Neighbouring pixels differ, so the source is not flat. The sum is cut to 16 bits: x 639,
        // y 479 gives 986912, stored as 3872.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) recent[y * kWidth + x] = static_cast<uint16_t>(x * 37 + y * 2011);
    }
    // state.range(0): 1 for the fast paths, 0 for the reference alone.
    void Run(benchmark::State& state, const std::vector<uint8_t>& payload) {
        SetCpuMask(state.range(0) ? ~0u : 0u);
        state.SetLabel(state.range(0) ? "fast" : "reference");
        for (auto _ : state) {
            DecodePFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), decoder, recent.data(),
                                target.data());
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        }
        // The mask is shared beyond this run, so all levels are allowed again for whatever
        // follows.
        SetCpuMask(~0u);
        state.SetItemsProcessed(state.iterations());
        // One frame is 614400 bytes; the int64_t cast keeps the product in 64 bits.
        state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 2);
    }
    PFrameDecoder decoder;
    std::vector<uint16_t> recent;
    std::vector<uint16_t> target;
};

void BM_PFramePan(benchmark::State& state) {
    Frames frames;
    PFrameWriter writer;
    for (uint32_t block = 0; block < kWidth * kHeight / 64; ++block) writer.CopyDisplaced(8, 8, kMotionRight);
    frames.Run(state, writer.Finish());
}
BENCHMARK(BM_PFramePan)->Arg(1)->Arg(0);

// Describes one block by recursion. Above two pixels, picks 5 to 7 split it, so 3 in 8 do; a
// two-pixel block is never split, and those picks then wrap to actions 1 to 3.
void DescribeMixed(std::mt19937& random, PFrameWriter& writer, uint32_t w, uint32_t h) {
    const uint32_t pick = random() % 8;
    // Drawn even when unused; moving it would change the random sequence and with it the payload.
    const uint8_t m = static_cast<uint8_t>(random() % 64);
    if (w * h > 2 && pick >= 5) {
        // A block one pixel wide can only split top and bottom, one a single row high only left
        // and right. A random number is drawn only when both are possible.
        const bool topBottom = h >= 2 && (w == 1 || (w >= 2 && random() % 2));
        if (topBottom) {
            writer.SplitTopBottom(w, h);
            // Each half is described completely before the next, directly after its split. Sizes
            // start at 8 and halve evenly.
            DescribeMixed(random, writer, w, h / 2);
            DescribeMixed(random, writer, w, h / 2);
        } else {
            writer.SplitLeftRight(w, h);
            DescribeMixed(random, writer, w / 2, h);
            DescribeMixed(random, writer, w / 2, h);
        }
        return;
    }
    // In larger blocks picks 0 and 4 both land on CopyDisplaced, making it twice as likely as each
    // other action.
    switch (pick % 4) {
        case 0:
            writer.CopyDisplaced(w, h, m);
            break;
        case 1:
            writer.CopyDisplacedAdd(w, h, m, static_cast<uint16_t>(random()));
            break;
        case 2:
            writer.Fill(w, h, static_cast<uint16_t>(random()));
            break;
        default:
            writer.Keep(w, h);
            break;
    }
}

void BM_PFrameMixed(benchmark::State& state) {
    Frames frames;
    PFrameWriter writer;
    // The fixed seed gives the fast and the reference run the same payload.
    std::mt19937 random(1);
    for (uint32_t block = 0; block < kWidth * kHeight / 64; ++block) DescribeMixed(random, writer, 8, 8);
    state.counters["payloadBytes"] = static_cast<double>(writer.PayloadSize());
    frames.Run(state, writer.Finish());
}
BENCHMARK(BM_PFrameMixed)->Arg(1)->Arg(0);

void BM_FrameMemcpy(benchmark::State& state) {
    Frames frames;
    for (auto _ : state) {
        memcpy(frames.target.data(), frames.recent.data(), frames.recent.size() * 2);
        benchmark::DoNotOptimize(frames.target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 2);
}
BENCHMARK(BM_FrameMemcpy);

}  // namespace
}  // namespace qb
