// P-frames of camera-like content: movies our own encoder makes, at its default settings, from the
// photograph fixture scaled up to 640x480 pictures: a pan across it, a slow zoom into it and a patch
// of it moving over the still picture. Three kinds of rows:
//
// - BM_CameraPFrames/<movie>/<fast>: the movie's P-frames decoded in order as a player does (from
//   the picture just made into the other of two), reported as us_per_pframe. In the same loop,
//   interleaved with the decoding, the plain 8x8 block gather of bench/plain_loops.cpp with the
//   motion of the same P-frames and a memcpy of a frame per P-frame, both between the same two
//   pictures, and the ratios ratio_gather and ratio_memcpy compare the decoding with them;
//   ratio_reference compares it with the reference decoder run the same way in the same loop. The gather's motion comes
//   out of the P-frames themselves through the block grammar: each 8x8 block takes the displacement of the first
//   displaced copy in it (none: no displacement).
// - BM_CameraPlayFromFile/<movie>/<sectors>/<synchronous>: a movie of the encoded I-frame and then
//   its P-frames 200 times over, played as fast as it decodes, decode-only, from the file (the time
//   shown) and, in the same loop, from memory: host_cpu_ms (the host thread's CPU time), wall_ms
//   and wait_ms (waiting for the reader thread) per play, memory_cpu_ms and memory_wall_ms, and the
//   ratios ratio_cpu and ratio_wall of the file to memory.
//
// The movies are encoded once per run (a few seconds) and written next to the program.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_picture.h"
#include "encoder/movie_encoder.h"
#include "encoder/movie_writer.h"
#include "interface/streaming_movie_decoder.h"
#include "platform/cpu_features.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "video/pframe_decoder.h"
#include "video/pframe_grammar.h"
#include "video/pframe_streams.h"
#include "video/video_decoder_state.h"
#include "video/video_kernels.h"

namespace qb {

void PlainBlockGather(uint16_t* target, const uint16_t* recent, const int32_t* sources, uint32_t width,
                      uint32_t height);

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr uint32_t kEncodedFrames = 16;  // one I-frame, then P-frames
constexpr uint32_t kRepeats = 200;       // of the encoded frames, in the movies that are played

enum MovieKind { kPan = 0, kZoom = 1, kMovingObject = 2 };
const char* const kMovieNames[] = {"pan", "zoom", "object"};

// The photograph at (u, v) in its own pixels, bilinear, clamped at its edges.
void Sample(const RgbImage& photo, double u, double v, uint8_t* out) {
    u = std::min(std::max(u, 0.0), photo.width - 1.001);
    v = std::min(std::max(v, 0.0), photo.height - 1.001);
    const uint32_t x = static_cast<uint32_t>(u), y = static_cast<uint32_t>(v);
    const double fx = u - x, fy = v - y;
    for (int c = 0; c < 3; ++c) {
        const double top = photo.Pixel(x, y)[c] * (1 - fx) + photo.Pixel(x + 1, y)[c] * fx;
        const double bottom = photo.Pixel(x, y + 1)[c] * (1 - fx) + photo.Pixel(x + 1, y + 1)[c] * fx;
        out[c] = static_cast<uint8_t>(top * (1 - fy) + bottom * fy + 0.5);
    }
}

// Picture k of a movie: the photograph (320x208) magnified 3x and viewed through a 640x480 window.
RgbImage MakePicture(const RgbImage& photo, MovieKind kind, uint32_t k) {
    RgbImage picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.rgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);
    const double scale = 3.0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            double u = x, v = y;
            if (kind == kPan) {  // 3 pixels right and 1 down a frame
                u += 3.0 * k + 20;
                v += 1.0 * k + 40;
            } else if (kind == kZoom) {  // 0.6% closer a frame, around the window's centre
                const double z = 1.0 + 0.006 * k;
                u = (x - kWidth / 2.0) / z + kWidth / 2.0 + 150;
                v = (y - kHeight / 2.0) / z + kHeight / 2.0 + 70;
            } else {
                // A 160x120 patch of the photograph at its own size slides 5 right and 2 down a frame
                // over the still, magnified picture.
                const double px = 60.0 + 5 * k, py = 80.0 + 2 * k;
                if (x >= px && x < px + 160 && y >= py && y < py + 120) {
                    Sample(photo, x - px + 150, y - py + 60, picture.Pixel(x, y));
                    continue;
                }
            }
            Sample(photo, u / scale, v / scale, picture.Pixel(x, y));
        }
    return picture;
}

struct Payload {
    bool intra;
    std::vector<uint8_t> bytes;
};

// The ifrm and pfrm payloads of a movie without cfrm pieces, in file order.
void CollectPayloads(const uint8_t* p, const uint8_t* end, std::vector<Payload>& out) {
    while (end - p >= 8) {
        uint32_t size;
        memcpy(&size, p + 4, 4);
        const uint8_t* body = p + 8;
        if (size > static_cast<size_t>(end - body)) return;
        if (!memcmp(p, "RIFF", 4) || !memcmp(p, "LIST", 4)) {
            CollectPayloads(body + 4, body + size, out);
        } else if ((!memcmp(p, "ifrm", 4) || !memcmp(p, "pfrm", 4)) && size >= 4) {
            out.push_back({p[0] == 'i', std::vector<uint8_t>(body + 4, body + size)});
        }
        p = body + size + (size & 1);
    }
}

// The gather's motion: through the block grammar, the source index of each 8x8 block.
struct MotionOfBlocks {
    MotionOfBlocks(const std::vector<uint8_t>& payload, const PFrameDecoder& d)
        : streams(payload.data(), static_cast<uint32_t>(payload.size())), decoder(d) {}
    pframe_detail::PFrameStreams streams;
    const PFrameDecoder& decoder;
    bool found = false;
    int32_t offset = 0;

    uint32_t Bit() { return streams.Bit(); }
    size_t Below(size_t index, uint32_t rows) const { return index + rows * decoder.width; }
    double pixels[kPBlockActionCount] = {};  // by action
    double wholeCopyPixels = 0;              // of 8x8 copies

    template <uint32_t W, uint32_t H, PBlockAction A>
    void Act(size_t) {
        pixels[static_cast<uint32_t>(A)] += W * H;
        if (W == 8 && H == 8 && A == PBlockAction::CopyDisplaced) wholeCopyPixels += 64;
        constexpr PBlockReads reads = ReadsOf(A);
        for (uint32_t i = 0; i < reads.motion; ++i) {
            const uint8_t m = streams.Motion();
            if (!found) offset = decoder.motion.offset[m];
            found = true;
        }
        for (uint32_t i = 0; i < reads.words; ++i) streams.Word();
    }
};

// The share of the pixels each kind of block covers, over a movie's P-frames.
struct ActionShares {
    double wholeCopy = 0, smallCopy = 0, add = 0, fill = 0, keep = 0;
};

std::vector<int32_t> GatherSources(const std::vector<uint8_t>& payload, const PFrameDecoder& decoder,
                                   ActionShares& shares) {
    MotionOfBlocks walk(payload, decoder);
    std::vector<int32_t> sources;
    const int64_t last = int64_t(kWidth) * kHeight - (7 * kWidth + 8);
    for (uint32_t y = 0; y < kHeight; y += 8)
        for (uint32_t x = 0; x < kWidth; x += 8) {
            const size_t index = size_t(y) * kWidth + x;
            walk.found = false;
            walk.offset = 0;
            WalkPBlock<8, 8>(walk, index);
            const int64_t s = static_cast<int64_t>(index) + walk.offset;
            sources.push_back(static_cast<int32_t>(std::min(std::max<int64_t>(s, 0), last)));
        }
    const double all = double(kWidth) * kHeight;
    auto share = [&](PBlockAction a) { return walk.pixels[static_cast<uint32_t>(a)] / all; };
    shares.wholeCopy += walk.wholeCopyPixels / all;
    shares.smallCopy += share(PBlockAction::CopyDisplaced) - walk.wholeCopyPixels / all;
    shares.add += share(PBlockAction::CopyDisplacedAdd);
    shares.fill += share(PBlockAction::Fill) + share(PBlockAction::FillEach);
    shares.keep += share(PBlockAction::Keep);
    return sources;
}

struct CameraMovie {
    std::vector<uint8_t> played;  // the frames repeated kRepeats times
    std::string path;
    PFrameDecoder decoder{};
    std::vector<std::vector<uint8_t>> pframes;
    std::vector<std::vector<uint16_t>> recents;  // the picture each P-frame starts from
    std::vector<std::vector<int32_t>> gathers;   // its blocks' sources
    double pframeBytes = 0;
    ActionShares shares;  // means over the P-frames
    uint32_t playedFrames = 0;
};

CameraMovie BuildCameraMovie(MovieKind kind) {
    CameraMovie movie;
    const RgbImage photo = ReadPhoto();
    if (photo.width < 2) return movie;
    MovieEncoderOptions options;  // the defaults
    MovieEncoder encoder(options, kWidth, kHeight, SoundInput{});
    std::string error;
    for (uint32_t k = 0; k < kEncodedFrames; ++k) encoder.AddFrame(MakePicture(photo, kind, k), &error);
    MovieEncodeSummary summary;
    const std::vector<uint8_t> encoded = encoder.Finish(summary);
    std::vector<Payload> payloads;
    CollectPayloads(encoded.data(), encoded.data() + encoded.size(), payloads);

    BindPFrameDecoder(kWidth, kHeight, movie.decoder);
    std::vector<uint16_t> picture(size_t(kWidth) * kHeight), next(picture.size());
    for (const Payload& p : payloads) {
        const uint32_t size = static_cast<uint32_t>(p.bytes.size());
        if (p.intra) {
            DecodeIFramePicture(p.bytes.data(), size, picture.data(), kWidth, kHeight);
            continue;
        }
        movie.pframes.push_back(p.bytes);
        movie.recents.push_back(picture);
        movie.gathers.push_back(GatherSources(p.bytes, movie.decoder, movie.shares));
        movie.pframeBytes += size;
        DecodePFramePicture(p.bytes.data(), size, movie.decoder, picture.data(), next.data());
        picture.swap(next);
    }
    if (!movie.pframes.empty()) {
        const double n = static_cast<double>(movie.pframes.size());
        movie.pframeBytes /= n;
        for (double* v : {&movie.shares.wholeCopy, &movie.shares.smallCopy, &movie.shares.add, &movie.shares.fill,
                          &movie.shares.keep})
            *v /= n;
    }

    MovieWriter writer(30.0f, 0, "camera");
    VideoTrackSpec video;
    video.width = kWidth;
    video.height = kHeight;
    writer.AddVideoTrack(video);
    // The I-frame, then the P-frames over and over: after the first pass they are drawn over other
    // pictures than they were made from, which changes the pictures but not the work.
    bool intraWritten = false;
    for (uint32_t r = 0; r < kRepeats; ++r)
        for (const Payload& p : payloads) {
            if (p.intra && intraWritten) continue;
            writer.BeginFrame();
            if (p.intra) {
                writer.IFrame(1, p.bytes);
                intraWritten = true;
            } else {
                writer.PFrame(1, p.bytes);
            }
            writer.EndFrame();
            ++movie.playedFrames;
        }
    movie.played = writer.Finish();
    movie.path = std::string("camera_bench_") + kMovieNames[kind] + ".qbz";
    if (FILE* f = fopen(movie.path.c_str(), "wb")) {
        fwrite(movie.played.data(), 1, movie.played.size(), f);
        fclose(f);
    }
    return movie;
}

const CameraMovie& Movie(int64_t kind) {
    static const CameraMovie movies[] = {BuildCameraMovie(kPan), BuildCameraMovie(kZoom),
                                         BuildCameraMovie(kMovingObject)};
    return movies[kind];
}

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void BM_CameraPFrames(benchmark::State& state) {
    const CameraMovie& movie = Movie(state.range(0));
    if (movie.pframes.empty()) {
        state.SkipWithError("no photograph fixture");
        return;
    }
    SetCpuMask(state.range(1) ? ~0u : 0u);
    state.SetLabel(std::string(kMovieNames[state.range(0)]) + (state.range(1) ? " fast" : " reference"));
    // Two pictures, as a player holds them: each P-frame is drawn from the picture just made into
    // the other one, and the two change places; the gather and the copy run the same way.
    std::vector<uint16_t> first(size_t(kWidth) * kHeight), second(first.size());
    double decode = 0, gather = 0, memcpyTime = 0, reference = 0;
    const size_t n = movie.pframes.size();
    for (auto _ : state) {
        memcpy(first.data(), movie.recents[0].data(), first.size() * 2);
        uint16_t* recent = first.data();
        uint16_t* other = second.data();
        const double t0 = Seconds();
        for (size_t i = 0; i < n; ++i) {
            DecodePFramePicture(movie.pframes[i].data(), static_cast<uint32_t>(movie.pframes[i].size()), movie.decoder,
                                recent, other);
            std::swap(recent, other);
            benchmark::ClobberMemory();
        }
        const double t1 = Seconds();
        for (size_t i = 0; i < n; ++i) {
            PlainBlockGather(other, recent, movie.gathers[i].data(), kWidth, kHeight);
            std::swap(recent, other);
            benchmark::ClobberMemory();
        }
        const double t2 = Seconds();
        for (size_t i = 0; i < n; ++i) {
            memcpy(other, recent, first.size() * 2);
            std::swap(recent, other);
            benchmark::ClobberMemory();
        }
        const double t3 = Seconds();
        for (size_t i = 0; i < n; ++i) {
            DecodePFrameInto(movie.pframes[i].data(), static_cast<uint32_t>(movie.pframes[i].size()), movie.decoder,
                             recent, other);
            std::swap(recent, other);
            benchmark::ClobberMemory();
        }
        reference += Seconds() - t3;
        decode += t1 - t0;
        gather += t2 - t1;
        memcpyTime += t3 - t2;
        state.SetIterationTime(t1 - t0);
    }
    SetCpuMask(~0u);
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(n);
    state.counters["us_per_pframe"] = decode * 1e6 / frames;
    state.counters["gather_us"] = gather * 1e6 / frames;
    state.counters["memcpy_us"] = memcpyTime * 1e6 / frames;
    state.counters["ratio_gather"] = decode / gather;
    state.counters["ratio_memcpy"] = decode / memcpyTime;
    state.counters["ratio_reference"] = decode / reference;
    state.counters["pframe_bytes"] = movie.pframeBytes;
    // Shares of the pixels: whole 8x8 copies, smaller copies, copies with an add, fills, kept.
    state.counters["px_copy8x8"] = movie.shares.wholeCopy;
    state.counters["px_copy_small"] = movie.shares.smallCopy;
    state.counters["px_add"] = movie.shares.add;
    state.counters["px_fill"] = movie.shares.fill;
    state.counters["px_keep"] = movie.shares.keep;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One play, open to close, decode-only; from a file when path is given, else from memory.
void TimedPlay(const CameraMovie& movie, const char* path, const OpenOptions& options, benchmark::State& state,
               double& cpu, double& wall, double& wait) {
    const double cpu0 = ThreadCpuSeconds(), wall0 = Now();
    {
        StreamingMovieDecoder player;
        const int32_t failed =
            path ? player.OpenFile(path, &options)
                 : player.OpenMemory(movie.played.data(), static_cast<uint32_t>(movie.played.size()), &options);
        if (failed != 0) {
            state.SkipWithError("cannot open");
            return;
        }
        player.EnableTrack(0, 3);
        uint32_t frames = 1;
        while (player.NextFrame()) ++frames;
        if (frames != movie.playedFrames) state.SkipWithError("the movie did not play whole");
        wait += player.ReaderWaitSeconds();
    }
    cpu += ThreadCpuSeconds() - cpu0;
    wall += Now() - wall0;
}

struct PlayTimes {
    double cpu = 0, wall = 0, wait = 0;
};

void BM_CameraPlayFromFile(benchmark::State& state) {
    const CameraMovie& movie = Movie(state.range(0));
    state.SetLabel(kMovieNames[state.range(0)]);
    OpenOptions memoryOptions{};
    memoryOptions.allowFrameSkip = 1;
    OpenOptions options = memoryOptions;
    options.bufferSectors = static_cast<uint32_t>(state.range(1));
    options.synchronousReading = static_cast<uint8_t>(state.range(2));
    PlayTimes file, memory;
    for (auto _ : state) {
        TimedPlay(movie, nullptr, memoryOptions, state, memory.cpu, memory.wall, memory.wait);
        const double wall = file.wall;
        TimedPlay(movie, movie.path.c_str(), options, state, file.cpu, file.wall, file.wait);
        state.SetIterationTime(file.wall - wall);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["host_cpu_ms"] = file.cpu * 1000 / n;
    state.counters["wall_ms"] = file.wall * 1000 / n;
    state.counters["wait_ms"] = file.wait * 1000 / n;
    state.counters["memory_cpu_ms"] = memory.cpu * 1000 / n;
    state.counters["memory_wall_ms"] = memory.wall * 1000 / n;
    state.counters["ratio_cpu"] = file.cpu / memory.cpu;
    state.counters["ratio_wall"] = file.wall / memory.wall;
}

double Least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_CameraPFrames)
    ->ArgNames({"movie", "fast"})
    ->ArgsProduct({{kPan, kZoom, kMovingObject}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Least);
BENCHMARK(BM_CameraPlayFromFile)
    ->ArgNames({"movie", "sectors", "synchronous"})
    ->ArgsProduct({{kPan, kZoom, kMovingObject}, {128, 1024}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ComputeStatistics("min", Least);

}  // namespace
}  // namespace qb
