// Soak run: one movie played from a file with loopCount -1 for many passes, with Rewind, Close and
// OpenFile cycles (threaded and synchronous, two ring sizes) and TogglePause mixed in, every picture
// and all the sound fetched. It checks that resident memory stays flat, that no file, thread or
// event is left behind (the platform layer's counters and the threads the system lists) and that
// the statistics stay finite, prints its figures and exits with 1 when a check fails.
//
//   qobz_soak [--passes N] [--seconds S] [--file PATH]
//
// --passes: passes to play (10000 by default); --seconds: stop after this long even if the passes
// are not done (the short run CI makes); --file: where the movie is written (qobz_soak.qbz).
//
// Under AddressSanitizer, run with ASAN_OPTIONS=quarantine_size_mb=0: the sanitizer otherwise holds
// freed memory back for a while, which shows as growing resident memory.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "encoder/iframe_encoder.h"
#include "encoder/movie_writer.h"
#include "encoder/pframe_writer.h"
#include "encoder/sound_encoder.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "qobz/qobz.h"
#include "soak_system.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint32_t kFrames = 8;
constexpr uint32_t kSampleRate = 22050;
constexpr size_t kFillerBytes = 40000;  // per frame list, so that the file is larger than a small ring

std::vector<uint8_t> IFrame(uint32_t seed) {
    std::vector<uint16_t> pixels(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            pixels[y * kWidth + x] = NearestRgb565(static_cast<uint8_t>(x * 4 + seed * 40), static_cast<uint8_t>(y * 5),
                                                   static_cast<uint8_t>((x + y) * 2 + seed * 9));
        }
    }
    std::vector<uint8_t> payload;
    EncodeIFrame(pixels.data(), kWidth, kWidth, kHeight, IFrameEncoderOptions{}, payload);
    return payload;
}

std::vector<uint8_t> PFrame(uint32_t seed) {
    PFrameWriter w;
    for (uint32_t block = 0; block < (kWidth / 8) * (kHeight / 8); ++block) {
        uint32_t pick = (block * 7 + seed * 3) % 5;
        if (pick == 0) {
            w.Fill(8, 8, static_cast<uint16_t>(block * 2654435761u >> 16));
        } else if (pick == 1) {
            w.CopyDisplaced(8, 8, static_cast<uint8_t>(block + seed));
        } else if (pick == 2) {
            w.SplitTopBottom(8, 8);
            w.Fill(8, 4, static_cast<uint16_t>(seed * 977));
            w.Keep(8, 4);
        } else {
            w.Keep(8, 8);
        }
    }
    return w.Finish();
}

// One video track (I-frames, P-frames and a P-frame in three cfrm pieces), one ADPCM stereo sound
// track and an unknown chunk of kFillerBytes in every frame list.
std::vector<uint8_t> MakeMovie() {
    MovieWriter m(25.0f, 0, "soak");
    VideoTrackSpec video;
    video.trackNumber = 1;
    video.width = kWidth;
    video.height = kHeight;
    m.AddVideoTrack(video);
    AudioTrackSpec sound;
    sound.trackNumber = 2;
    sound.channels = 2;
    sound.sampleRate = kSampleRate;
    m.AddAudioTrack(sound);
    SoundFormat format;
    format.channels = 2;
    SoundEncoder encoder(format);
    SoundSchedule schedule(kSampleRate, 25, 1);
    std::vector<uint8_t> pieces = PFrame(99);
    for (uint32_t k = 0; k < kFrames; ++k) {
        m.BeginFrame();
        if (k < 2) {
            m.IFrame(1, IFrame(k));
        } else {
            m.PFrame(1, PFrame(k));
        }
        if (k >= 3 && k <= 5) {
            size_t third = pieces.size() / 3;
            size_t from = (k - 3) * third;
            size_t size = k == 5 ? pieces.size() - from : third;
            m.FramePiece(1, 5, static_cast<uint32_t>(pieces.size()), pieces.data() + from, size);
        }
        uint64_t count = schedule.ChunkSamples(k);
        std::vector<int16_t> input(static_cast<size_t>(count * 2));
        for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>((i * 977 + k * 131) % 20000 - 10000);
        SoundChunk chunk = encoder.Encode(input.data(), static_cast<size_t>(count));
        m.Sound(2, chunk.decodedSize, chunk.samples);
        m.Writer().Chunk("fill", std::vector<uint8_t>(kFillerBytes, static_cast<uint8_t>(k)));
        m.EndFrame();
    }
    return m.Finish();
}

struct Settings {
    uint64_t passes = 10000;
    double seconds = 0;  // 0: no time limit
    std::string path = "qobz_soak.qbz";
};

bool ParseArguments(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        bool more = i + 1 < argc;
        if (strcmp(argv[i], "--passes") == 0 && more) {
            s.passes = strtoull(argv[++i], nullptr, 10);
        } else if (strcmp(argv[i], "--seconds") == 0 && more) {
            s.seconds = strtod(argv[++i], nullptr);
        } else if (strcmp(argv[i], "--file") == 0 && more) {
            s.path = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--passes N] [--seconds S] [--file PATH]\n", argv[0]);
            return false;
        }
    }
    return true;
}

class Soak {
public:
    explicit Soak(const Settings& settings) : settings_(settings) {}

    int Run();

private:
    bool Open();
    void Fail(const char* what, uint64_t detail = 0);
    void Sample(bool open);
    void LookAndListen();

    const Settings& settings_;
    MovieInterface* movie_ = nullptr;
    uint32_t opens_ = 0;
    bool threaded_ = false;
    int32_t baseThreads_ = 0;
    uint32_t failures_ = 0;
    uint64_t passes_ = 0;
    uint64_t frames_ = 0;
    uint64_t rewinds_ = 0;
    uint64_t pauses_ = 0;
    uint64_t warmResident_ = 0;  // after the warm-up passes
    uint64_t peakResident_ = 0;  // largest after the warm-up
    uint64_t lastResident_ = 0;
    std::vector<uint8_t> picture_ = std::vector<uint8_t>(kWidth * kHeight * 4);
    std::vector<uint8_t> sound_;
};

void Soak::Fail(const char* what, uint64_t detail) {
    if (failures_++ < 20) {
        fprintf(stderr, "soak: %s (%llu) at pass %llu\n", what, static_cast<unsigned long long>(detail),
                static_cast<unsigned long long>(passes_));
    }
}

// Opens the file again with the next of four settings: ring of 128 or 1024 sectors, threaded or not.
bool Soak::Open() {
    OpenOptions options{};
    options.loopCount = -1;
    options.allowFrameSkip = 0;
    options.bufferSectors = opens_ % 2 == 0 ? 128 : 1024;
    options.synchronousReading = opens_ % 4 == 3 ? 1 : 0;
    threaded_ = options.synchronousReading == 0;
    ++opens_;
    if (movie_->OpenFile(settings_.path.c_str(), &options) != 0) {
        Fail("OpenFile failed");
        return false;
    }
    movie_->EnableTrack(0, 1);
    movie_->EnableTrack(0, 2);
    return true;
}

void Soak::LookAndListen() {
    movie_->IsFrameDue();
    movie_->GetVideoFrame(0, 0, 0, kWidth, kHeight, kWidth * 4, picture_.data(), PixelFormat::Xrgb32);
    int32_t size = movie_->GetAudioSize(0);
    if (size < 0 || size > (1 << 20)) {
        Fail("impossible sound size", static_cast<uint64_t>(size));
        return;
    }
    if (sound_.size() < static_cast<size_t>(size)) sound_.resize(static_cast<size_t>(size));
    int32_t half = size / 2;
    movie_->GetAudioData(0, sound_.data(), half, sound_.data() + half, size - half);
    PlaybackStats s = movie_->GetStatistics();
    const float values[] = {s.frameRate,      s.achievedFrameRate, s.shownFrameRate,   s.decodePercent,
                            s.convertPercent, s.readPercent,       s.slowestFrameRate, s.runnerUpFrameRate};
    for (float v : values) {
        if (!isfinite(v)) {
            Fail("statistics not finite");
            break;
        }
    }
}

// Resident memory and what is left open: an open movie holds one file, and a threaded one also one
// thread and two events; the system lists that thread besides the program's own.
void Soak::Sample(bool open) {
    PlatformCounters c = GetPlatformCounters();
    int32_t threads = open && threaded_ ? 1 : 0;
    if (c.openFiles != (open ? 1 : 0)) Fail("open files", static_cast<uint64_t>(c.openFiles));
    if (c.runningThreads != threads) Fail("running threads", static_cast<uint64_t>(c.runningThreads));
    if (c.events != threads * 2) Fail("events", static_cast<uint64_t>(c.events));
    // A thread that has just been joined can stay listed for a moment while the system finishes
    // removing it; one that is really left behind stays listed.
    const int32_t expected = baseThreads_ + threads;
    int32_t listed = ListedThreads();
    for (int tries = 0; tries < 100 && listed >= 0 && baseThreads_ >= 0 && listed != expected; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        listed = ListedThreads();
    }
    if (listed >= 0 && baseThreads_ >= 0 && listed != expected) {
        Fail("threads listed by the system", static_cast<uint64_t>(listed));
    }
    lastResident_ = ResidentBytes();
    if (warmResident_ != 0 && lastResident_ > peakResident_) peakResident_ = lastResident_;
}

int Soak::Run() {
    std::vector<uint8_t> bytes = MakeMovie();
    FILE* f = fopen(settings_.path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        fprintf(stderr, "soak: cannot write %s\n", settings_.path.c_str());
        if (f) fclose(f);
        return 1;
    }
    fclose(f);
    baseThreads_ = ListedThreads();
    const uint64_t residentAtStart = ResidentBytes();
    const double start = Now();
    const uint64_t warmUp = settings_.passes < 400 ? settings_.passes / 4 : 100;

    movie_ = Qb_New();
    if (!movie_ || !Open()) return 1;
    while (passes_ < settings_.passes) {
        if (settings_.seconds > 0 && Now() - start > settings_.seconds) break;
        LookAndListen();
        uint32_t before = movie_->GetFrameNumber();
        if (!movie_->NextFrame()) {
            Fail("a looping movie ended");
            if (!Open()) break;
            continue;
        }
        ++frames_;
        uint32_t frame = movie_->GetFrameNumber();
        if (frame != 0 && frame != before + 1) Fail("frame number jumped", frame);
        if (frame == 3 && passes_ % 5 == 2) {
            // A paused NextFrame holds the frame.
            movie_->TogglePause();
            if (!movie_->IsPaused() || !movie_->NextFrame() || movie_->GetFrameNumber() != 3) Fail("pause");
            movie_->TogglePause();
            ++pauses_;
        }
        bool newPass = frame == 0;
        if (frame == 4 && passes_ % 31 == 11) {
            if (movie_->Rewind() != 0 || movie_->GetFrameNumber() != 0) Fail("Rewind");
            ++rewinds_;
            newPass = true;
        }
        if (!newPass) continue;
        ++passes_;
        if (passes_ == warmUp) {
            Sample(true);
            warmResident_ = lastResident_;
            peakResident_ = lastResident_;
        } else if (passes_ % 250 == 0) {
            Sample(true);
        }
        if (passes_ % 97 == 13) {
            movie_->Close();
            Sample(false);
            if (!Open()) break;
        }
    }
    const double seconds = Now() - start;
    Sample(true);
    Qb_Delete(movie_);
    movie_ = nullptr;
    Sample(false);
    remove(settings_.path.c_str());

    const double kib = 1.0 / 1024;
    printf("soak: %llu passes, %llu frames, %u opens, %llu rewinds, %llu pauses in %.1f s (movie %zu bytes)\n",
           static_cast<unsigned long long>(passes_), static_cast<unsigned long long>(frames_), opens_,
           static_cast<unsigned long long>(rewinds_), static_cast<unsigned long long>(pauses_), seconds, bytes.size());
    printf("soak: resident KiB: at start %.0f, after %llu passes %.0f, peak after that %.0f, at the end %.0f\n",
           residentAtStart * kib, static_cast<unsigned long long>(warmUp), warmResident_ * kib, peakResident_ * kib,
           lastResident_ * kib);
    printf("soak: threads listed at start %d, at the end %d\n", baseThreads_, ListedThreads());
    // Flat: after the warm-up nothing grows by more than allocator noise.
    constexpr uint64_t kAllowedGrowth = 2u << 20;
    if (warmResident_ != 0 && peakResident_ > warmResident_ + kAllowedGrowth) {
        Fail("resident memory grew", peakResident_ - warmResident_);
    }
    if (passes_ == 0) Fail("no pass completed");
    printf("soak: %s\n", failures_ == 0 ? "passed" : "FAILED");
    return failures_ == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qb

int main(int argc, char** argv) {
    qb::Settings settings;
    if (!qb::ParseArguments(argc, argv, settings)) return 2;
    qb::Soak soak(settings);
    return soak.Run();
}
