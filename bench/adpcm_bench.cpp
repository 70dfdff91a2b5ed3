// ADPCM sound: decoding speed of one frame's chunk (1470 frames, 44100 Hz at 30 fps) for each
// layout and output depth, and the encoder's speed on the same sound.
#include <math.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/sound_decoder.h"
#include "sound_encoder.h"

namespace qb {
namespace {

// Both benchmarks use this one chunk length for the test sound, the encoder call and the item
// counts, so a change here keeps all three in step.
constexpr size_t kFrames = 1470;

// A voice-like test signal: two tones with a slow swell and some noise.
std::vector<int16_t> TestSound(uint32_t channels) {
    std::vector<int16_t> sound(kFrames * channels);
    uint32_t noise = 12345;
    for (size_t i = 0; i < kFrames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so every run gets the
            // same sound. The generator advances once per channel, which gives the two sides of a
            // stereo frame different noise.
            noise = noise * 1103515245u + 12345u;
            const double t = static_cast<double>(i) / 44100;
            // The sum has to fit in 16 bits before the cast. The swell peaks at 1.0, so the tones
            // reach at most 9000 + 3000, and the top 12 bits of the noise less 2048 add -2048 to
            // 2047, which keeps the total within about 14050 either way.
            const double v = 9000 * sin(2 * M_PI * (220 + 110 * c) * t) * (0.6 + 0.4 * sin(2 * M_PI * 3 * t)) +
                             3000 * sin(2 * M_PI * 1870 * t) + static_cast<int32_t>(noise >> 20) - 2048;
            sound[i * channels + c] = static_cast<int16_t>(v);
        }
    }
    return sound;
}

struct OutputDeleter {
    void operator()(AudioOutput* output) const { DestroyAudioOutput(output); }
};

void DecodeAdpcm(benchmark::State& state) {
    const uint32_t channels = static_cast<uint32_t>(state.range(0));
    const uint32_t bits = static_cast<uint32_t>(state.range(1));
    // Coding, channels and bits must agree with the header filled in below, because the decoder's
    // output is set up from that header alone.
    SoundEncoder encoder({1, channels, bits});
    const std::vector<int16_t> sound = TestSound(channels);
    // The chunk is encoded once, ahead of the loop, so the timing covers decoding only.
    const SoundChunk chunk = encoder.Encode(sound.data(), kFrames);
    AudioTrackHeader header{};
    header.coding = 1;
    header.channels = channels;
    header.sampleRate = 44100;
    header.bitsPerSample = bits;
    std::unique_ptr<AudioOutput, OutputDeleter> output(CreateAudioOutput(header));
    for (auto _ : state) {
        DecodeSoundChunk(*output, chunk.samples.data(), static_cast<uint32_t>(chunk.samples.size()), chunk.decodedSize);
        benchmark::DoNotOptimize(output->buffer[0]);
        benchmark::ClobberMemory();
    }
    // Each channel's value counts as an item: a stereo iteration adds 1470 * 2 = 2940.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * channels);  // samples
}
BENCHMARK(DecodeAdpcm)->ArgNames({"channels", "bits"})->Args({1, 16})->Args({1, 8})->Args({2, 16})->Args({2, 8});

void EncodeAdpcm(benchmark::State& state) {
    const uint32_t channels = static_cast<uint32_t>(state.range(0));
    SoundEncoder encoder({1, channels, 16});
    const std::vector<int16_t> sound = TestSound(channels);
    for (auto _ : state) {
        // The chunk is created and destroyed inside the loop, so handling its storage is part of
        // the measured time.
        SoundChunk chunk = encoder.Encode(sound.data(), kFrames);
        benchmark::DoNotOptimize(chunk.samples.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * channels);
}
BENCHMARK(EncodeAdpcm)->ArgNames({"channels"})->Arg(1)->Arg(2);

}  // namespace
}  // namespace qb
