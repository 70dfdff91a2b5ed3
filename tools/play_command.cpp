// `qobz play MOVIE`: the reference player. It drives the library as any host does: the library's
// clock says when a frame is due (IsFrameDue), GetVideoFrame skips a frame the clock found late,
// each frame's sound goes to the sound device's queue, kept in step with the picture by a
// SoundPacer, and NextFrame advances. Looping is the player's: at the end it calls Rewind.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "movie_opener.h"
#include "sdl_player.h"
#include "sound_pacer.h"
#include "stats_report.h"

namespace qb::tool {

namespace {

constexpr int32_t kLargestSoundChunk = 64 << 20;
constexpr uint32_t kLargestSide = 16384;

struct PlayRequest {
    std::string movie;
    bool loop = false;
    bool paused = false;
    bool fullscreen = false;
    bool inMemory = false;
    uint32_t scale = 0;  // 0: chosen from the picture size
    std::vector<uint64_t> tracks;
};

bool ParseArguments(int argc, char** argv, PlayRequest& r) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--loop") {
            r.loop = true;
        } else if (a == "--paused") {
            r.paused = true;
        } else if (a == "--fullscreen") {
            r.fullscreen = true;
        } else if (a == "--memory") {
            r.inMemory = true;
        } else if (a == "--scale" || a == "--track") {
            uint64_t n;
            if (i + 1 >= argc || !ParseUnsigned(argv[i + 1], a == "--scale" ? 16 : 0x7FFFFFFF, n) ||
                (a == "--scale" && n == 0)) {
                PrintError("play: " + a + (a == "--scale" ? " needs a number from 1 to 16" : " needs a track index"));
                return false;
            }
            ++i;
            if (a == "--scale") {
                r.scale = static_cast<uint32_t>(n);
            } else {
                r.tracks.push_back(n);
            }
        } else if (!a.empty() && a[0] == '-') {
            PrintError("play: unknown option '" + a + "'");
            return false;
        } else if (r.movie.empty()) {
            r.movie = a;
        } else {
            PrintError("play: one movie at a time");
            return false;
        }
    }
    if (r.movie.empty()) {
        PrintError("play: which movie? usage: qobz play MOVIE [--loop] [--paused] [--fullscreen] [--scale N]");
        return false;
    }
    return true;
}

bool Selected(const PlayRequest& r, uint64_t index) {
    if (r.tracks.empty()) return true;
    for (uint64_t t : r.tracks) {
        if (t == index) return true;
    }
    return false;
}

void Say(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

}  // namespace

int RunPlay(int argc, char** argv) {
    PlayRequest req;
    if (!ParseArguments(argc, argv, req)) return kExitUsage;

    // No options record: frame skipping on, no library loops (the player loops with Rewind).
    OpenOptions options{};
    options.allowFrameSkip = 1;
    OpenedMovie opened;
    std::string error;
    if (!opened.Open(req.movie, !req.inMemory, options, error)) {
        PrintError(error);
        return kExitError;
    }
    MovieInterface* movie = opened.Movie();

    // The first selected video track is shown and the first selected sound track heard.
    int32_t videoIndex = -1, soundIndex = -1;
    int32_t videoTrack = -1, soundTrack = -1;
    int32_t videos = 0, sounds = 0;
    const int32_t trackCount = movie->GetTrackCount(3);
    for (int32_t i = 0; i < trackCount; ++i) {
        const TrackDescriptor* d = movie->GetTrackDescriptor(i, 3);
        if (d == nullptr) continue;
        const bool video = d->kind == static_cast<uint32_t>(TrackKind::Video);
        const int32_t kindIndex = video ? videos++ : sounds++;
        if (!Selected(req, static_cast<uint64_t>(i))) continue;
        if (video && videoIndex < 0 && d->video.width > 0 && d->video.height > 0 && d->video.width <= kLargestSide &&
            d->video.height <= kLargestSide) {
            videoIndex = kindIndex;
            videoTrack = i;
            movie->EnableTrack(i, 3);
        } else if (!video && soundIndex < 0) {
            soundIndex = kindIndex;
            soundTrack = i;
            movie->EnableTrack(i, 3);
        }
    }
    if (videoIndex < 0) {
        PrintError("play: " + req.movie + " has no video track that can be shown");
        return kExitError;
    }
    const TrackDescriptor* vd = movie->GetTrackDescriptor(videoTrack, 3);
    const uint32_t width = vd->video.width, height = vd->video.height;
    const uint32_t scale = req.scale != 0 ? req.scale : width <= 400 && height <= 300 ? 2 : 1;

    const char* name = movie->GetName();
    const std::string title = "qobz - " + (name != nullptr && name[0] != 0 ? std::string(name) : req.movie);
    SdlPlayer player;
    if (!player.OpenWindow(title, width, height, scale, req.fullscreen, error)) {
        PrintError("play: " + error);
        return kExitError;
    }
    if (soundIndex >= 0) {
        const AudioTrackHeader& a = movie->GetTrackDescriptor(soundTrack, 3)->audio;
        const uint32_t channels = a.coding == 1 ? (a.channels == 1 ? 1 : 2) : a.channels;
        if (a.coding > 1) {
            PrintWarning("play: the sound track has an unknown coding; playing without sound");
        } else if (!player.OpenSound(a.sampleRate, channels, a.bitsPerSample, error)) {
            PrintWarning("play: " + error + "; playing without sound");
        }
    }
    // Aim for one frame of sound in the queue plus 30 ms (and no less than 60 ms): enough that the
    // device never runs dry between two frames, little enough that the sound stays close to its
    // picture.
    const float rate = movie->GetMovieHeader()->frameRate;
    double seconds = 0.03 + (rate > 0 && isfinite(rate) ? 1.0 / rate : 0.0);
    seconds = std::min(std::max(seconds, 0.06), 1.0);
    size_t target = static_cast<size_t>(static_cast<double>(player.SoundBytesPerSecond()) * seconds);
    target -= target % std::max<size_t>(player.SoundFrameBytes(), 1);
    // The queue starts at its target with silence, so the pacer does not have to build it up.
    // Silence is 0 in signed 16-bit samples and 128 in unsigned 8-bit ones.
    uint8_t silenceByte = 0;
    if (player.HasSound() && movie->GetTrackDescriptor(soundTrack, 3)->audio.bitsPerSample == 8) silenceByte = 128;
    const std::vector<uint8_t> silence(target, silenceByte);
    player.QueueSound(silence.data(), silence.size());
    SoundPacer pacer(player.SoundFrameBytes(), target);

    std::vector<uint16_t> picture(static_cast<size_t>(width) * height);
    std::vector<uint8_t> sound, paced;
    const uint64_t frames = opened.Frames();
    const bool damaged = opened.Survey().Damaged();
    bool loop = req.loop;
    bool startPaused = req.paused;
    bool shown = false;  // the frame the movie holds has been shown and its sound queued
    bool atEnd = false;  // NextFrame found the end; waiting for the last frame's time to pass
    uint64_t frame = 0;  // frame the movie holds, counted from the start of this pass
    uint64_t passes = 1;
    bool quit = false;
    while (!quit) {
        switch (player.PollKey()) {
            case PlayerKey::Quit:
                quit = true;
                continue;
            case PlayerKey::Pause:
                movie->TogglePause();
                player.PauseSound(movie->IsPaused());
                printf(movie->IsPaused() ? "paused at frame %llu\n" : "resumed at frame %llu\n",
                       static_cast<unsigned long long>(frame));
                fflush(stdout);
                break;
            case PlayerKey::Rewind:
                if (movie->Rewind() == 0) {
                    player.ClearSound();
                    player.QueueSound(silence.data(), silence.size());
                    player.PauseSound(false);
                    shown = atEnd = false;
                    frame = 0;
                    Say("rewound");
                } else {
                    PrintWarning("play: the movie cannot be rewound");
                }
                break;
            case PlayerKey::Loop:
                loop = !loop;
                Say(loop ? "loop on" : "loop off");
                break;
            case PlayerKey::Fullscreen:
                player.ToggleFullscreen();
                Say(player.Fullscreen() ? "fullscreen on" : "fullscreen off");
                break;
            case PlayerKey::None:
                break;
        }

        if (!movie->IsPaused()) {
            if (!shown && !atEnd && movie->IsFrameDue()) {
                const int32_t pitch = static_cast<int32_t>(width * 2);
                if (movie->GetVideoFrame(videoIndex, 0, 0, width, height, pitch, picture.data(), PixelFormat::Rgb565) !=
                    0) {
                    player.SetPicture(picture.data(), pitch);
                }
                if (player.HasSound()) {
                    const int32_t size = movie->GetAudioSize(soundIndex);
                    if (size > 0 && size <= kLargestSoundChunk) {
                        sound.resize(static_cast<size_t>(size));
                        movie->GetAudioData(soundIndex, sound.data(), size, nullptr, 0);
                        pacer.Adjust(sound.data(), sound.size(), player.QueuedSoundBytes(), paced);
                        player.QueueSound(paced.data(), paced.size());
                    }
                }
                shown = true;
                if (startPaused) {
                    startPaused = false;
                    movie->TogglePause();
                    player.PauseSound(true);
                    Say("paused at frame 0");
                }
            }
            if (shown && !movie->IsPaused()) {
                // A damaged movie is played only as far as its whole frames go; otherwise the
                // library says where the movie ends.
                const bool more = damaged ? frame + 1 < frames && movie->NextFrame() : movie->NextFrame();
                if (more) {
                    ++frame;
                    shown = false;
                } else {
                    atEnd = true;
                    shown = false;
                }
            }
            if (atEnd && movie->IsFrameDue()) {
                if (!loop) break;
                if (movie->Rewind() != 0) {
                    PrintWarning("play: the movie cannot be rewound");
                    break;
                }
                atEnd = false;
                frame = 0;
                ++passes;
            }
        }
        if (player.NeedsRedraw()) player.Present();
        player.Wait(1);
    }

    const PlaybackStats stats = movie->GetStatistics();
    if (passes > 1)
        printf("Played %llu passes; the statistics are those of the last.\n", static_cast<unsigned long long>(passes));
    fputs(DescribeStatistics(stats).c_str(), stdout);
    if (player.HasSound() && pacer.Correction() != 0) {
        printf("Sound kept in step with the picture by %+lld sample frames.\n",
               static_cast<long long>(pacer.Correction()));
    }
    fflush(stdout);
    if (damaged) {
        PrintWarning(req.movie + " is cut off: only its " + std::to_string(frames) + " whole frames were played");
        return kExitDamaged;
    }
    return kExitOk;
}

}  // namespace qb::tool
