// I-frame decoding and encoding speed on a 640x480 picture with detail at every scale.
#include <benchmark/benchmark.h>
#include <math.h>

#include <random>
#include <vector>

#include "bench/bench_picture.h"
#include "encoder/iframe_encoder.h"
#include "platform/cpu_features.h"
#include "platform/platform_testing.h"
#include "video/convert_pixels.h"
#include "video/idct.h"
#include "video/video_decoder_state.h"
#include "video/video_kernels.h"

#if QB_BENCH_LIBJPEG
#include <stdio.h>

#include <jpeglib.h>
#endif

namespace qb {
namespace {

// Each benchmark prepares its input first and then times only the loop over the benchmark state.
// For the decoders the input is a payload encoded from Picture; the reconstruction uses random
// coefficients. The comparison with libjpeg goes through PairFor, which searches for a JPEG and a
// payload of nearly equal size and caches them, so that DecodeIFrameToRgb565AtJpegSize and
// JpegTurboToRgb565 read two halves of the same pair. The processor mask is state shared by the
// whole run: DecodeIFrameToRgb565 narrows it and must widen it again before it returns.
constexpr uint32_t kWidth = 640, kHeight = 480;

// kind 0: the drawn picture; 1: the photograph at its own scale, mirrored to 640x480.
const std::vector<uint16_t>& Picture(int kind = 0) {
    // Both pictures are built at the first call, whichever kind is asked for, and then live until
    // the program ends, so the returned reference stays valid.
    static const std::vector<uint16_t> drawn = DrawPicture();
    static const std::vector<uint16_t> photo = PhotoPicture(kWidth, kHeight);
    return kind == 1 ? photo : drawn;
}

// Argument: the encoder's rate weight.
void DecodeIFrame640x480(benchmark::State& state) {
    IFrameEncoderOptions options;
    options.rateWeight = static_cast<double>(state.range(0));
    std::vector<uint8_t> payload;
    // Encoded once, outside the loop, so that the time holds decoding alone.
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

// Decode plus GetVideoFrame's conversion to RGB565, the pair of the anchor below. Arguments: the
// encoder's rate weight, and the CpuFlags mask of the level to use (15 everything, 0 reference).
void DecodeIFrameToRgb565(benchmark::State& state) {
    IFrameEncoderOptions options;
    options.rateWeight = static_cast<double>(state.range(0));
    std::vector<uint8_t> payload;
    EncodeIFrame(Picture().data(), kWidth, kWidth, kHeight, options, payload);
    std::vector<uint16_t> target(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint16_t> shown(target.size());
    const uint32_t level = static_cast<uint32_t>(state.range(1));
    // Set only after the payload is encoded, so the mask affects the decoding and conversion but
    // not the preparation.
    SetCpuMask(level);
    for (auto _ : state) {
        DecodeIFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), target.data(), kWidth, kHeight);
        // Both pitches are in bytes: 640 pixels of 2 bytes make 1280.
        ConvertPixels(shown.data(), 2 * kWidth, target.data(), 2 * kWidth, kWidth, kHeight, 2);
        benchmark::DoNotOptimize(shown.data());
        benchmark::ClobberMemory();
    }
    // The mask outlives this function; left narrowed, it would slow the benchmarks that run
    // afterwards.
    SetCpuMask(~0u);
    // The highest level is tested first because a mask also holds the bits of the levels below it:
    // 15 gives avx2 and 7 gives sse4.1, while testing SSE2 first would label both sse2. A mask of
    // 1 gives portable, 0 reference.
    state.SetLabel(level & kCpuAvx2    ? "avx2"
                   : level & kCpuSse41 ? "sse4.1"
                   : level & kCpuSse2  ? "sse2"
                   : level             ? "portable"
                                       : "reference");
    // For example, a payload of 38400 bytes over 307200 pixels is 1.0 bit per pixel.
    state.counters["bits_per_pixel"] = 8.0 * static_cast<double>(payload.size()) / (kWidth * kHeight);
    // The rate flag yields pixels per second over all iterations and kInvert turns that into
    // seconds per pixel. A frame taking 3.072 ms gives 1e-8, which is 10 ns.
    state.counters["ns_per_pixel"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(DecodeIFrameToRgb565)
    ->Args({0, 15})
    ->Args({0, 7})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({300, 15})
    ->Args({300, 0})
    ->Unit(benchmark::kMillisecond);

#if QB_BENCH_LIBJPEG
// Compresses the picture in memory. The default libjpeg error handler ends the process on a fatal
// error, so there is no failure result to check.
std::vector<uint8_t> JpegOf(int quality, int kind) {
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (size_t i = 0; i < Picture(kind).size(); ++i) {
        const uint16_t p = Picture(kind)[i];
        // Widens RGB565 to 8 bits per channel by repeating each channel's top bits in the low
        // ones, so that full scale stays full scale: red 31 becomes 248 | 7 = 255, and red 16
        // becomes 128 | 4 = 132.
        rgb[3 * i] = static_cast<uint8_t>((p >> 11) << 3 | (p >> 13));
        rgb[3 * i + 1] = static_cast<uint8_t>(((p >> 5) & 63) << 2 | ((p >> 9) & 3));
        rgb[3 * i + 2] = static_cast<uint8_t>((p & 31) << 3 | ((p >> 2) & 7));
    }
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    // A null buffer makes jpeg_mem_dest allocate and grow one itself. It belongs to the caller,
    // and jpeg_destroy_compress does not release it, hence the free below.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that must be set before; quality and coding
    // options come after, or they would be overwritten.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);  // baseline, 4:2:0 by default
    // Huffman tables fitted to this picture make the JPEG smaller than the standard tables would.
    c.optimize_coding = TRUE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * kWidth * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The pointer and size are final only once jpeg_finish_compress has flushed the output.
    std::vector<uint8_t> jpeg(out, out + outSize);
    jpeg_destroy_compress(&c);
    free(out);
    return jpeg;
}

// The JPEG nearest in size to our payload at the given rate weight, and then our payload re-made at
// the rate weight (searched between the given one and the next coarser) whose size is closest to
// that JPEG's, so that the pair compares at equal bits per pixel.
struct SizePair {
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> ours;
};

// The cache matters because the library may call a benchmark function several times while it
// settles the iteration count, and one search costs 96 JPEG encodings and 11 of ours. The returned
// reference holds until a call with a new key grows the vector.
const SizePair& PairFor(int rate, int kind) {
    static std::vector<std::pair<int, SizePair>> cache;
    // Unique as long as kind is 0 or 1: rate 300 with kind 0 gives 600, rate 0 with kind 1 gives
    // 1.
    const int key = 2 * rate + kind;
    for (const auto& entry : cache)
        if (entry.first == key) return entry.second;
    IFrameEncoderOptions options;
    options.rateWeight = rate;
    SizePair pair;
    EncodeIFrame(Picture(kind).data(), kWidth, kWidth, kHeight, options, pair.ours);
    // Sizes are unsigned, so the smaller is subtracted from the larger to avoid wrapping round.
    auto gap = [](size_t a, size_t b) { return a > b ? a - b : b - a; };
    size_t best = SIZE_MAX;
    for (int quality = 5; quality <= 100; ++quality) {
        std::vector<uint8_t> candidate = JpegOf(quality, kind);
        if (gap(candidate.size(), pair.ours.size()) < best) {
            // The gap is taken before the swap, which leaves the previous best in candidate.
            best = gap(candidate.size(), pair.ours.size());
            pair.jpeg.swap(candidate);
        }
    }
    // Our size falls as the rate weight rises: bisect towards the JPEG's size.
    double low = rate, high = rate + 2.0 + rate;
    // The range runs from rate to 2 * rate + 2, so it is not empty even at rate 0: 0 to 2, or 300
    // to 602 with 451 tried first. Ten halvings narrow 302 to about 0.3.
    for (int step = 0; step < 10; ++step) {
        options.rateWeight = (low + high) / 2;
        std::vector<uint8_t> candidate;
        EncodeIFrame(Picture(kind).data(), kWidth, kWidth, kHeight, options, candidate);
        // Replaced only by a strictly closer size, so the payload at the given rate stays if no
        // step beats it.
        if (gap(candidate.size(), pair.jpeg.size()) < gap(pair.ours.size(), pair.jpeg.size())) pair.ours = candidate;
        if (candidate.size() > pair.jpeg.size())
            low = options.rateWeight;
        else
            high = options.rateWeight;
    }
    cache.emplace_back(key, pair);
    return cache.back().second;
}

// Ours at the JPEG's size: decode plus the RGB565 frame copy.
void DecodeIFrameToRgb565AtJpegSize(benchmark::State& state) {
    // The search runs here, before the timed loop.
    const std::vector<uint8_t>& payload =
        PairFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).ours;
    std::vector<uint16_t> target(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint16_t> shown(target.size());
    for (auto _ : state) {
        DecodeIFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), target.data(), kWidth, kHeight);
        ConvertPixels(shown.data(), 2 * kWidth, target.data(), 2 * kWidth, kWidth, kHeight, 2);
        benchmark::DoNotOptimize(shown.data());
        benchmark::ClobberMemory();
    }
    state.counters["bits_per_pixel"] = 8.0 * static_cast<double>(payload.size()) / (kWidth * kHeight);
    state.counters["ns_per_pixel"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Arguments: the rate weight, and the picture (Picture's kind).
BENCHMARK(DecodeIFrameToRgb565AtJpegSize)->Args({0, 0})->Args({300, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// The anchor: libjpeg-turbo decoding the same picture as a baseline 4:2:0 JPEG (PairFor), straight
// to RGB565 with its fastest settings.
void JpegTurboToRgb565(benchmark::State& state) {
    const std::vector<uint8_t>& jpeg = PairFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).jpeg;
    std::vector<uint16_t> shown(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        // Creating and destroying the decompressor is part of the measured time, as is parsing the
        // header.
        jpeg_decompress_struct d;
        jpeg_error_mgr error;
        d.err = jpeg_std_error(&error);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&d, TRUE);
        // These settings must follow jpeg_read_header, which fills in the defaults and would
        // overwrite them.
        d.out_color_space = JCS_RGB565;
        d.dct_method = JDCT_IFAST;
        d.do_fancy_upsampling = FALSE;  // merged upsampling
        d.dither_mode = JDITHER_NONE;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            // A row is 640 elements of 16 bits, passed as the byte pointer that libjpeg expects.
            // The library advances output_scanline itself.
            JSAMPROW row = reinterpret_cast<JSAMPROW>(&shown[static_cast<size_t>(d.output_scanline) * kWidth]);
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(shown.data());
        benchmark::ClobberMemory();
    }
    state.counters["bits_per_pixel"] = 8.0 * static_cast<double>(jpeg.size()) / (kWidth * kHeight);
    state.counters["ns_per_pixel"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Keep these arguments equal to those of DecodeIFrameToRgb565AtJpegSize, so that each row here has
// its counterpart there.
BENCHMARK(JpegTurboToRgb565)->Args({0, 0})->Args({300, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);
#endif

void ReconstructMacroblockBench(benchmark::State& state) {
    std::mt19937 random(1);
    int16_t coefficients[kMacroblockCoefficients];
    // The remainder is made signed before the subtraction, giving -20 to 20. The fixed seed
    // repeats the same block in each run, with few zeros in it.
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
    // This is the size after the last iteration, so it describes one frame only while EncodeIFrame
    // replaces the vector's content.
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(EncodeIFrame640x480)->Arg(0)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb
