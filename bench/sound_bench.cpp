// ADPCM decoding speed, mono and two channels to 16-bit PCM, beside the anchor: libavcodec's
// decoder of the common 4-bit ADPCM WAV coding on the same nibbles (when the benchmark was built
// with it). Ten seconds of a voiced, speech-like signal at 22050 Hz, coded once at set-up.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "audio/adpcm_tables.h"
#include "audio/audio_decoder_state.h"
#include "audio/audio_kernels.h"
#include "common/bytes.h"
#include "platform/cpu_features.h"
#include "platform/platform_testing.h"

#if QB_BENCH_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}
#endif

namespace qb {
namespace {

// Times the decoding of one synthetic signal's ADPCM nibbles by this library's kernels and, when
// built in, by libavcodec. Speech makes the samples; Code runs one Coder per channel over them and
// keeps the nibbles with the coder's state at each chunk start. OurChunks and the libavcodec
// benchmark then pack those nibbles into their own layouts. All of that happens before the timing
// loops, so signal making, coding and packing do not count in the results.
constexpr uint32_t kRate = 22050;
constexpr uint32_t kSeconds = 10;
// 22050 / 15 is exactly 1470, so the 220500 frames of the signal make 150 full chunks.
constexpr uint32_t kChunkFrames = kRate / 15;  // one chunk per frame of a 15 fps movie

// A voiced signal: harmonics of a pitch that glides between 100 and 220 Hz, under a syllable-rate
// envelope, with a little noise.
std::vector<int16_t> Speech(uint32_t frames, double phaseOffset) {
    std::vector<int16_t> s(frames);
    double phase = phaseOffset;
    // A fixed seed, so that each run codes and decodes the same samples.
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double pitch = 160 + 60 * sin(2 * M_PI * 0.7 * t);
        // The phase is summed step by step because the pitch changes; computing it as pitch times
        // t would bend the glide.
        phase += 2 * M_PI * pitch / kRate;
        double v = 0;
        for (int h = 1; h <= 12; ++h) v += sin(h * phase) / h * (h == 3 || h == 5 ? 2.0 : 1.0);
        const double envelope = 0.5 + 0.5 * sin(2 * M_PI * 4 * t);
        noise = noise * 1103515245 + 12345;
        // The noise term lies in -200..199.
        v = v * envelope * 6000 + static_cast<double>((noise >> 16) % 400) - 200;
        // Clamped before the cast, as converting a double outside the range of int16_t is
        // undefined.
        s[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    return s;
}

// The usual 4-bit ADPCM coder over the step tables: nibble = sign and three magnitude bits.
struct Coder {
    // Both values change only by the nibble and the step, not by the sample itself, so a decoder
    // starting from the same pair can follow the coder exactly.
    int32_t predictor = 0, index = 0;
    // Compares the difference with the step, its half and its quarter in turn. With step 16 and a
    // difference of 27: 27 >= 16 sets 4 and leaves 11, 11 >= 8 sets 2 and leaves 3, 3 < 4 sets
    // nothing. The nibble is 6 and the predictor rises by 2 + 16 + 8 = 26.
    uint8_t Code(int16_t sample) {
        const int32_t step = kAdpcmStepTable[index];
        int32_t diff = sample - predictor;
        uint8_t nibble = 0;
        if (diff < 0) {
            nibble = 8;
            diff = -diff;
        }
        // An eighth of the step is half of what the lowest bit stands for, which puts the decoded
        // value near the middle of its interval.
        int32_t delta = step >> 3;
        if (diff >= step) {
            nibble |= 4;
            diff -= step;
            delta += step;
        }
        if (diff >= step >> 1) {
            nibble |= 2;
            diff -= step >> 1;
            delta += step >> 1;
        }
        if (diff >= step >> 2) {
            nibble |= 1;
            delta += step >> 2;
        }
        predictor += nibble & 8 ? -delta : delta;
        predictor = predictor > 32767 ? 32767 : predictor < -32768 ? -32768 : predictor;
        // The sign bit is masked off: the step adapts to the size of the difference, not its
        // direction.
        index += kAdpcmIndexTable[nibble & 7];
        // Keeps the index inside the step table for the next sample's lookup.
        index = index < 0 ? 0 : index > kAdpcmMaxStepIndex ? kAdpcmMaxStepIndex : index;
        return nibble;
    }
};

// Nibbles of each channel, in chunk order, plus each chunk's starting state.
struct Coded {
    std::vector<std::vector<uint8_t>> nibbles;  // per channel, one nibble per byte
    // Indexed by channel, then by chunk number, as is chunkIndex.
    std::vector<std::vector<int16_t>> chunkPredictor;
    std::vector<std::vector<int32_t>> chunkIndex;
};

Coded Code(int channels) {
    Coded c;
    const uint32_t frames = kRate * kSeconds;
    for (int ch = 0; ch < channels; ++ch) {
        // The phase offset makes the second channel differ from the first.
        const std::vector<int16_t> s = Speech(frames, ch * 0.3);
        Coder coder;
        c.nibbles.emplace_back(frames);
        c.chunkPredictor.emplace_back();
        c.chunkIndex.emplace_back();
        for (uint32_t i = 0; i < frames; ++i) {
            // The state is saved before the chunk's first sample is coded, since that is where a
            // decoder of this chunk has to start.
            if (i % kChunkFrames == 0) {
                c.chunkPredictor[ch].push_back(static_cast<int16_t>(coder.predictor));
                c.chunkIndex[ch].push_back(coder.index);
            }
            c.nibbles[ch][i] = coder.Code(s[i]);
        }
    }
    return c;
}

// Our snd_ sample data, chunk by chunk.
std::vector<std::vector<uint8_t>> OurChunks(const Coded& c) {
    const int channels = static_cast<int>(c.nibbles.size());
    const uint32_t frames = static_cast<uint32_t>(c.nibbles[0].size());
    std::vector<std::vector<uint8_t>> chunks;
    for (uint32_t start = 0, n = 0; start < frames; start += kChunkFrames, ++n) {
        const uint32_t count = frames - start < kChunkFrames ? frames - start : kChunkFrames;
        const uint32_t header = channels == 1 ? 4 : 8;
        // One channel packs two nibbles to a byte, so 1470 frames take 735 bytes. With two
        // channels the left part is filled up to whole groups of eight nibbles, 4 * 184 = 736
        // bytes, and the right part follows with 735.
        const uint32_t leftBytes = channels == 1 ? (count + 1) / 2 : 4 * ((count + 7) / 8);
        std::vector<uint8_t> d(header + leftBytes + (channels == 2 ? (count + 1) / 2 : 0), 0);
        for (int ch = 0; ch < channels; ++ch) {
            StoreLe16(&d[2 * ch], static_cast<uint16_t>(c.chunkPredictor[ch][n]));
            // The header holds the predictor at 0 and the index at 2 for one channel; for two, the
            // predictors at 0 and 2 and the indexes at 4 and 6.
            StoreLe16(&d[(channels == 1 ? 2 : 4) + 2 * ch], static_cast<uint16_t>(c.chunkIndex[ch][n]));
            uint8_t* out = &d[ch == 0 ? header : header + leftBytes];
            // The earlier sample goes into the low half of each byte. The halves are joined with
            // OR, which relies on the zero fill above.
            for (uint32_t i = 0; i < count; ++i)
                out[i / 2] |= static_cast<uint8_t>(c.nibbles[ch][start + i] << (4 * (i & 1)));
        }
        chunks.push_back(d);
    }
    return chunks;
}

// Arguments: channels, and 1 for the fast path or 0 for the reference alone.
void DecodeAdpcm(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const std::vector<std::vector<uint8_t>> chunks = OurChunks(Code(channels));
    AudioDecoderState* decoder = CreateAudioDecoderState(static_cast<int32_t>(AudioCoding::Adpcm), channels, 16);
    std::vector<uint8_t> out(static_cast<size_t>(kChunkFrames) * 2 * channels);
    // Set before the kernels are fetched, so that the choice is made under this mask.
    SetCpuMask(state.range(1) ? ~0u : 0u);
    const AudioKernels& k = ActiveAudioKernels();
    for (auto _ : state) {
        for (const std::vector<uint8_t>& chunk : chunks) {
            // The plan is made from the decoder and the chunk's size, so it is made again for each
            // chunk and its cost is part of the timing.
            const SoundChunkPlan plan = PlanSoundChunk(*decoder, static_cast<uint32_t>(chunk.size()),
                                                       kChunkFrames * 2 * static_cast<uint32_t>(channels));
            k.decodeSound(*decoder, plan, chunk.data(), out.data());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Gives the benchmarks that run later in this process all CPU features again.
    SetCpuMask(~0u);
    DestroyAudioDecoderState(decoder);
    state.SetLabel(state.range(1) ? "fast" : "reference");
    state.SetItemsProcessed(state.iterations() * int64_t(kRate) * kSeconds * channels);  // samples
}
BENCHMARK(DecodeAdpcm)->Args({1, 1})->Args({2, 1})->Args({1, 0})->Args({2, 0})->Unit(benchmark::kMillisecond);

#if QB_BENCH_AVCODEC
// The same nibbles as WAV ADPCM blocks (a 4-byte header per channel, then groups of eight nibbles
// per channel in turn), decoded by libavcodec.
void AvcodecAdpcmImaWav(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const Coded c = Code(channels);
    const int blockAlign = 2048;
    // The header's sample counts as one, hence the + 1: 4089 samples per block for one channel,
    // 2041 for two.
    const uint32_t perBlock = static_cast<uint32_t>((blockAlign - 4 * channels) * 2 / channels + 1);
    const uint32_t frames = static_cast<uint32_t>(c.nibbles[0].size());
    std::vector<std::vector<uint8_t>> blocks;
    // Only full blocks are built and the rest of the signal is left out: 53 blocks for one
    // channel, 108 for two.
    for (uint32_t start = 0; start + perBlock <= frames; start += perBlock) {
        std::vector<uint8_t> b(blockAlign + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        size_t at = 4 * static_cast<size_t>(channels);
        for (int ch = 0; ch < channels; ++ch) StoreLe16(&b[4 * ch], 0);  // header sample, index 0
        // Starts at 1 because the header stands for the block's first sample.
        for (uint32_t i = 1; i < perBlock; i += 8)
            for (int ch = 0; ch < channels; ++ch)
                for (uint32_t j = 0; j < 8; j += 2, ++at)
                    b[at] =
                        static_cast<uint8_t>(c.nibbles[ch][start + i + j] | (c.nibbles[ch][start + i + j + 1] << 4));
        b.resize(blockAlign);
        blocks.push_back(b);
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = kRate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->block_align = blockAlign;
    ctx->bits_per_coded_sample = 4;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("libavcodec would not open its ADPCM decoder");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // libavcodec may read past the end of a packet, so the input needs this padding; memcpy fills
    // only the block and leaves the zeros behind it.
    std::vector<uint8_t> padded(blockAlign + AV_INPUT_BUFFER_PADDING_SIZE);
    int64_t samples = 0;
    for (auto _ : state) {
        for (const std::vector<uint8_t>& b : blocks) {
            memcpy(padded.data(), b.data(), b.size());
            packet->data = padded.data();
            packet->size = blockAlign;
            avcodec_send_packet(ctx, packet);
            // One packet may yield several frames or none yet, so frames are taken until the
            // decoder has no more to give.
            while (avcodec_receive_frame(ctx, frame) == 0) {
                samples += static_cast<int64_t>(frame->nb_samples) * channels;
                benchmark::DoNotOptimize(frame->data[0]);
            }
        }
    }
    // Counted from the frames that came out, so a block that failed to decode adds nothing.
    state.SetItemsProcessed(samples);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}
BENCHMARK(AvcodecAdpcmImaWav)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace qb
