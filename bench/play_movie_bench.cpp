// Whole-movie playback from memory, decode-only loop: every frame decoded, its picture copied out
// as RGB565 and its sound taken, as a host would, as fast as the decoder goes. Reports frames per
// second and the process's peak resident memory. The movie (640x480, 15 fps, an I-frame every 15
// frames and pans between them, stereo ADPCM) is made once at set-up.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

#include "encoder/iframe_encoder.h"
#include "encoder/movie_writer.h"
#include "encoder/pframe_writer.h"
#include "interface/movie_factory.h"
#include "platform/cpu_features.h"
#include "platform/platform_testing.h"
#include "qobz/qobz.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 150, kSoundFrames = 22050 / 15;

const std::vector<uint8_t>& Movie() {
    static const std::vector<uint8_t> movie = [] {
        MovieWriter m(15.0f);
        VideoTrackSpec v;
        v.width = kWidth;
        v.height = kHeight;
        m.AddVideoTrack(v);
        AudioTrackSpec a;
        a.channels = 2;
        m.AddAudioTrack(a);
        std::vector<uint16_t> scene(kWidth * kHeight);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                scene[y * kWidth + x] = NearestRgb565(static_cast<uint8_t>(x * 255 / kWidth),
                                                      static_cast<uint8_t>((x ^ y) & 255), static_cast<uint8_t>(y));
        std::vector<uint8_t> iframe;
        IFrameEncoderOptions options;
        options.rateWeight = 10;
        EncodeIFrame(scene.data(), kWidth, kWidth, kHeight, options, iframe);
        PFrameWriter pan;
        for (uint32_t b = 0; b < kWidth * kHeight / 64; ++b) pan.CopyDisplaced(8, 8, 3);
        const std::vector<uint8_t> pframe = pan.Finish();
        std::vector<uint8_t> sound(8 + 4 * ((kSoundFrames + 7) / 8) + (kSoundFrames + 1) / 2, 0x37);
        for (uint32_t k = 0; k < kFrames; ++k) {
            m.BeginFrame();
            if (k % 15 == 0)
                m.IFrame(1, iframe);
            else
                m.PFrame(1, pframe);
            m.Sound(1, kSoundFrames * 4, sound);
            m.EndFrame();
        }
        return m.Finish();
    }();
    return movie;
}

// Argument: 1 for the fast paths, 0 for the reference alone.
void PlayMovieFromMemory(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Movie();
    SetCpuMask(state.range(0) ? ~0u : 0u);
    std::vector<uint16_t> picture(kWidth * kHeight);
    std::vector<uint8_t> sound(kSoundFrames * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        MovieInterface* movie = NewMovieDecoder();
        OpenOptions options{};
        movie->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), &options);
        movie->EnableTrack(0, 3);
        movie->EnableTrack(1, 3);
        do {
            movie->GetVideoFrame(0, 0, 0, kWidth, kHeight, 2 * kWidth, picture.data(), PixelFormat::Rgb565);
            movie->GetAudioData(0, sound.data(), static_cast<int32_t>(sound.size()), nullptr, 0);
            ++frames;
        } while (movie->NextFrame());
        DeleteMovieDecoder(movie);
        benchmark::DoNotOptimize(picture.data());
    }
    SetCpuMask(~0u);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.SetLabel(state.range(0) ? "fast" : "reference");
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(PlayMovieFromMemory)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb
