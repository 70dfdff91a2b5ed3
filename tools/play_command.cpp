// `qobz play MOVIE`: the reference player. It drives the library as any host does: the library's
// clock says when a frame is due (IsFrameDue), GetVideoFrame skips a frame the clock found late,
// each frame's sound goes to the sound device's queue, kept in step with the picture by a
// SoundPacer, and NextFrame advances. Looping is the player's: at the end it calls Rewind. Seeking
// (the arrow keys, End, ',' and --start) is the library's exact seek: the movie is then as if it had
// played up to the target. A movie whose chosen tracks hold no picture is played as sound, in a
// small window that shows the time. A track whose pictures are padded to whole macroblocks is shown
// at the visible size its info keeps, unless --coded-size asks for the whole coded picture.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "movie_opener.h"
#include "option_table.h"
#include "qobz/qobz_ext.h"
#include "sdl_player.h"
#include "sound_pacer.h"
#include "stats_report.h"

namespace qb::tool {

namespace {

constexpr int32_t kLargestSoundChunk = 64 << 20;
constexpr uint32_t kSoundOnlyWidth = 160, kSoundOnlyHeight = 40;  // the window when there is no picture

struct PlayRequest {
    std::string movie;
    bool loop = false;
    bool paused = false;
    bool fullscreen = false;
    bool inMemory = false;
    bool osd = false;
    bool codedSize = false;   // --coded-size: the whole coded picture
    uint32_t scale = 0;       // 0: chosen from the picture size
    double startSeconds = 0;  // --start
    std::vector<uint64_t> tracks;
};

int ParseRequest(int argc, char** argv, PlayRequest& r) {
    std::vector<ParsedOption> options;
    std::vector<std::string> operands;
    if (const int answered = ParseOrAnswer(kPlayCommand, argc, argv, options, operands); answered != kGoOn)
        return answered;
    for (const ParsedOption& o : options) {
        const std::string name = o.option->name;
        uint64_t n = 0;
        if (name == "--loop") {
            r.loop = true;
        } else if (name == "--paused") {
            r.paused = true;
        } else if (name == "--fullscreen") {
            r.fullscreen = true;
        } else if (name == "--memory") {
            r.inMemory = true;
        } else if (name == "--osd") {
            r.osd = true;
        } else if (name == "--coded-size") {
            r.codedSize = true;
        } else if (name == "--start") {
            if (!ParseTime(o.value.c_str(), r.startSeconds)) {
                PrintError("play: bad time '" + o.value + "' for --start (want 12.5, 1:30 or 1:02:03)");
                return kExitUsage;
            }
        } else if (name == "--scale") {
            if (!ParseUnsigned(o.value.c_str(), 16, n) || n == 0) {
                PrintError("play: --scale needs a number from 1 to 16 (see qobz play --help)");
                return kExitUsage;
            }
            r.scale = static_cast<uint32_t>(n);
        } else if (name == "--track") {
            if (!ParseUnsigned(o.value.c_str(), 0x7FFFFFFF, n)) {
                PrintError("play: bad track index '" + o.value + "' (see qobz play --help)");
                return kExitUsage;
            }
            r.tracks.push_back(n);
        }
    }
    if (operands.size() != 1) {
        PrintError(std::string("play: ") + (operands.empty() ? "which movie? usage: " + UsageLine(kPlayCommand)
                                                             : std::string("one movie at a time")));
        return kExitUsage;
    }
    r.movie = operands[0];
    return kGoOn;
}

bool Selected(const PlayRequest& r, uint64_t index) {
    return r.tracks.empty() || std::find(r.tracks.begin(), r.tracks.end(), index) != r.tracks.end();
}

void Say(const std::string& text) {
    printf("%s\n", text.c_str());
    fflush(stdout);
}

// "1:05" for 65.4 seconds; "1:02:03" from an hour on.
std::string WholeSeconds(double seconds) {
    const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
    char buf[32];
    if (s >= 3600) {
        snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    }
    return buf;
}

// One playing of a movie, in the order Run takes its steps.
class Player {
public:
    explicit Player(const PlayRequest& request) : req_(request), loop_(request.loop) {}

    int Run() {
        for (int (Player::*step)() :
             {&Player::OpenMovie, &Player::ChooseTracks, &Player::StartAt, &Player::OpenWindow}) {
            const int status = (this->*step)();
            if (status != kGoOn) return status;
        }
        OpenSound();
        Play();
        return Report();
    }

private:
    // Frame skipping on, no library loops (the player loops with Rewind).
    int OpenMovie() {
        OpenOptions options{};
        options.allowFrameSkip = 1;
        verdict_ = opened_.Open(req_.movie, !req_.inMemory, options, damage_);
        if (verdict_ == MovieVerdict::Unreadable || verdict_ == MovieVerdict::NotPlayable) {
            PrintError(damage_);
            return ExitStatusFor(verdict_);
        }
        movie_ = opened_.Movie();
        const float rate = movie_->GetMovieHeader()->frameRate;
        rate_ = rate > 0 && isfinite(rate) ? rate : 0;
        // The frames a pass plays: the whole frame lists, as the library's index counts them too.
        frames_ = opened_.Frames();
        QbMovieInfo info{};
        info.structSize = sizeof info;
        if (QbX_GetMovieInfo(movie_, &info) == QBX_OK) frames_ = std::min<uint64_t>(frames_, info.frameCount);
        return kGoOn;
    }

    // --start: the frame shown at that time, reached by an exact seek before anything is shown.
    int StartAt() {
        if (req_.startSeconds <= 0) return kGoOn;
        if (rate_ <= 0) {
            PrintError("play: the movie has no frame rate to count --start by");
            return kExitUsage;
        }
        const double at = std::floor(req_.startSeconds * rate_ + 1e-6);
        if (at >= static_cast<double>(frames_)) {
            PrintError("play: --start " + WholeSeconds(req_.startSeconds) + " is past the end of the movie (" +
                       WholeSeconds(static_cast<double>(frames_) / rate_) + ", " + Plural(frames_, "frame") + ")");
            return kExitUsage;
        }
        if (!SeekTo(static_cast<uint64_t>(at))) {
            PrintError("play: cannot seek to frame " + std::to_string(static_cast<uint64_t>(at)));
            return kExitError;
        }
        return kGoOn;
    }

    // An exact seek: the movie then holds frame `target` as if it had played up to it. The sound
    // queue starts again from silence; a paused movie stays paused.
    bool SeekTo(uint64_t target) {
        if (QbX_SeekToFrame(movie_, static_cast<uint32_t>(target), 0) != QBX_OK) return false;
        player_.ClearSound();
        player_.QueueSound(silence_.data(), silence_.size());
        player_.PauseSound(movie_->IsPaused());
        shown_ = atEnd_ = false;
        frame_ = shownFrame_ = target;
        return true;
    }

    // Seeks by a number of frames from the one shown (within the movie), and shows the target
    // at once when paused.
    void SeekBy(int64_t frames) {
        if (frames_ == 0) return;
        const int64_t wanted = static_cast<int64_t>(shownFrame_) + frames;
        const uint64_t target =
            static_cast<uint64_t>(std::clamp<int64_t>(wanted, 0, static_cast<int64_t>(frames_ - 1)));
        if (!SeekTo(target)) {
            PrintWarning("play: cannot seek to frame " + std::to_string(target));
            return;
        }
        if (movie_->IsPaused()) ShowFrame(false);
        Say("at frame " + std::to_string(target) + " (" + WholeSeconds(rate_ > 0 ? target / rate_ : 0) + ")");
    }

    int64_t FramesIn(double seconds) const {
        return rate_ > 0 ? static_cast<int64_t>(std::llround(seconds * rate_)) : 0;
    }

    // The first chosen video track is shown and the first chosen sound track heard.
    int ChooseTracks() {
        const int32_t trackCount = movie_->GetTrackCount(3);
        const std::string wrongTrack = CheckTrackIndexes(req_.tracks, trackCount);
        if (!wrongTrack.empty()) {
            PrintError("play: " + wrongTrack);
            return kExitUsage;
        }
        int32_t videos = 0, sounds = 0;
        for (int32_t i = 0; i < trackCount; ++i) {
            const TrackDescriptor* d = movie_->GetTrackDescriptor(i, 3);
            if (d == nullptr) continue;
            const bool video = d->kind == static_cast<uint32_t>(TrackKind::Video);
            const int32_t kindIndex = video ? videos++ : sounds++;
            if (!Selected(req_, static_cast<uint64_t>(i))) continue;
            std::string why;
            if (video && videoIndex_ < 0 && !DecodablePictureSize(d->video.width, d->video.height, why)) {
                PrintWarning("play: track " + std::to_string(i) + " has " + why + ", and is not shown");
            } else if (video && videoIndex_ < 0) {
                videoIndex_ = kindIndex;
                width_ = d->video.width;
                height_ = d->video.height;
                if (!req_.codedSize) {
                    const VisiblePicture visible = TrackVisiblePicture(movie_, i, width_, height_);
                    if (visible.rejected) PrintWarning("play: " + RejectedVisibleSizeWarning(i, width_, height_));
                    width_ = visible.width;
                    height_ = visible.height;
                }
                movie_->EnableTrack(i, 3);
            } else if (!video && soundIndex_ < 0) {
                soundIndex_ = kindIndex;
                soundTrack_ = i;
                movie_->EnableTrack(i, 3);
            }
        }
        if (videoIndex_ < 0 && soundIndex_ < 0) {
            PrintError("play: " + req_.movie + " has no video track that can be shown and no sound track" +
                       (req_.tracks.empty() ? "" : " among the chosen tracks"));
            return kExitError;
        }
        return kGoOn;
    }

    int OpenWindow() {
        const bool picture = videoIndex_ >= 0;
        const uint32_t w = picture ? width_ : kSoundOnlyWidth, h = picture ? height_ : kSoundOnlyHeight;
        const uint32_t scale = req_.scale != 0 ? req_.scale : w <= 400 && h <= 300 ? 2 : 1;
        const char* name = movie_->GetName();
        title_ = "qobz - " + (name != nullptr && name[0] != 0 ? std::string(name) : req_.movie);
        std::string error;
        if (!player_.OpenWindow(title_, w, h, scale, req_.fullscreen, error)) {
            PrintError("play: " + error);
            return kExitError;
        }
        picture_.assign(static_cast<size_t>(w) * h, 0);
        if (!picture) {
            // Sound only: a black picture with the time always shown on it.
            player_.SetPicture(picture_.data(), static_cast<int>(w * 2));
            player_.ToggleOverlay();
        } else if (req_.osd) {
            player_.ToggleOverlay();
        }
        return kGoOn;
    }

    void OpenSound() {
        if (soundIndex_ >= 0) {
            const AudioTrackHeader& a = movie_->GetTrackDescriptor(soundTrack_, 3)->audio;
            const uint32_t channels = a.coding == 1 ? (a.channels == 1 ? 1 : 2) : a.channels;
            std::string error;
            if (a.coding > 1) {
                PrintWarning("play: the sound track has an unknown coding; playing without sound");
            } else if (!player_.OpenSound(a.sampleRate, channels, a.bitsPerSample, error)) {
                PrintWarning("play: " + error + "; playing without sound");
            }
            if (player_.HasSound() && a.bitsPerSample == 8) silenceByte_ = 128;  // 0 in unsigned 8-bit samples
        }
        // Aim for one frame of sound in the queue plus 30 ms (and no less than 60 ms): enough that
        // the device never runs dry between two frames, little enough that the sound stays close to
        // its picture. The queue starts at its target with silence, so the pacer does not have to
        // build it up.
        double seconds = 0.03 + (rate_ > 0 ? 1.0 / rate_ : 0.0);
        seconds = std::min(std::max(seconds, 0.06), 1.0);
        size_t target = static_cast<size_t>(static_cast<double>(player_.SoundBytesPerSecond()) * seconds);
        target -= target % std::max<size_t>(player_.SoundFrameBytes(), 1);
        silence_.assign(target, silenceByte_);
        player_.QueueSound(silence_.data(), silence_.size());
        pacer_ = SoundPacer(player_.SoundFrameBytes(), target);
    }

    void Play() {
        startPaused_ = req_.paused;
        while (HandleKey(player_.PollKey())) {
            if (!movie_->IsPaused() && !PlayStep()) break;
            UpdateOverlay();
            if (player_.NeedsRedraw()) player_.Present();
            player_.Wait(1);
        }
    }

    // False when the key quits.
    bool HandleKey(PlayerKey key) {
        switch (key) {
            case PlayerKey::Quit:
                return false;
            case PlayerKey::Pause:
                movie_->TogglePause();
                player_.PauseSound(movie_->IsPaused());
                Say((movie_->IsPaused() ? "paused at frame " : "resumed at frame ") + std::to_string(shownFrame_));
                break;
            case PlayerKey::Step:
                Step();
                break;
            case PlayerKey::StepBack:
                if (movie_->IsPaused() && shownFrame_ > 0 && SeekTo(shownFrame_ - 1)) {
                    ShowFrame(false);
                    Say("frame " + std::to_string(shownFrame_));
                }
                break;
            case PlayerKey::Back10Seconds:
            case PlayerKey::Forward10Seconds:
                SeekBy(FramesIn(key == PlayerKey::Back10Seconds ? -10 : 10));
                break;
            case PlayerKey::BackMinute:
            case PlayerKey::ForwardMinute:
                SeekBy(FramesIn(key == PlayerKey::BackMinute ? -60 : 60));
                break;
            case PlayerKey::End:
                SeekBy(static_cast<int64_t>(frames_));
                break;
            case PlayerKey::Rewind:
                if (movie_->Rewind() == 0) {
                    player_.ClearSound();
                    player_.QueueSound(silence_.data(), silence_.size());
                    player_.PauseSound(movie_->IsPaused());
                    shown_ = atEnd_ = false;
                    frame_ = shownFrame_ = 0;
                    if (movie_->IsPaused()) ShowFrame(false);
                    Say("rewound");
                } else {
                    PrintWarning("play: the movie cannot be rewound");
                }
                break;
            case PlayerKey::Loop:
                loop_ = !loop_;
                Say(loop_ ? "loop on" : "loop off");
                break;
            case PlayerKey::Fullscreen:
                player_.ToggleFullscreen();
                Say(player_.Fullscreen() ? "fullscreen on" : "fullscreen off");
                break;
            case PlayerKey::Overlay:
                player_.ToggleOverlay();
                break;
            case PlayerKey::None:
                break;
        }
        return true;
    }

    // Shows the frame the movie holds when it is due, then advances; false when the movie has
    // ended and does not loop.
    bool PlayStep() {
        if (!shown_ && !atEnd_ && movie_->IsFrameDue()) {
            ShowFrame(true);
            if (startPaused_) {
                startPaused_ = false;
                movie_->TogglePause();
                player_.PauseSound(true);
                Say("paused at frame " + std::to_string(shownFrame_));
            }
        }
        if (shown_ && !movie_->IsPaused()) Advance();
        if (atEnd_ && movie_->IsFrameDue()) {
            if (!loop_) return false;
            if (movie_->Rewind() != 0) {
                PrintWarning("play: the movie cannot be rewound");
                return false;
            }
            atEnd_ = false;
            frame_ = 0;
            ++counts_.passes;
        }
        return true;
    }

    void ShowFrame(bool withSound) {
        ++counts_.played;
        shownFrame_ = frame_;
        if (videoIndex_ >= 0) {
            const int32_t pitch = static_cast<int32_t>(width_ * 2);
            if (movie_->GetVideoFrame(videoIndex_, 0, 0, width_, height_, pitch, picture_.data(),
                                      PixelFormat::Rgb565) != 0) {
                player_.SetPicture(picture_.data(), pitch);
                ++counts_.shown;
            } else {
                ++counts_.skipped;
            }
        }
        if (withSound && player_.HasSound()) {
            const int32_t size = movie_->GetAudioSize(soundIndex_);
            if (size > 0 && size <= kLargestSoundChunk) {
                sound_.resize(static_cast<size_t>(size));
                movie_->GetAudioData(soundIndex_, sound_.data(), size, nullptr, 0);
                pacer_.Adjust(sound_.data(), sound_.size(), player_.QueuedSoundBytes(), paced_);
                player_.QueueSound(paced_.data(), paced_.size());
            }
        }
        shown_ = true;
    }

    // A damaged movie is played only as far as its whole frames go; otherwise the library says
    // where the movie ends.
    void Advance() {
        const bool damaged = verdict_ == MovieVerdict::Damaged;
        const bool more = damaged ? frame_ + 1 < frames_ && movie_->NextFrame() : movie_->NextFrame();
        if (more) {
            ++frame_;
        } else {
            atEnd_ = true;
        }
        shown_ = false;
    }

    // While paused: the next frame's picture, without its sound.
    void Step() {
        if (!movie_->IsPaused()) return;
        if (!shown_) {
            ShowFrame(false);
        } else if (!atEnd_) {
            // NextFrame decodes nothing while the movie is paused: resume for the one call.
            movie_->TogglePause();
            Advance();
            movie_->TogglePause();
            if (!atEnd_) ShowFrame(false);
        }
        Say("frame " + std::to_string(shownFrame_));
    }

    void UpdateOverlay() {
        OverlayState o;
        o.paused = movie_->IsPaused();
        o.frame = shownFrame_;
        o.seconds = rate_ > 0 ? static_cast<double>(shownFrame_) / rate_ : 0;
        o.duration = rate_ > 0 ? static_cast<double>(frames_) / rate_ : 0;
        player_.SetOverlay(o);
        // The title: the movie's name, then the time and the length in whole seconds.
        if (rate_ > 0) {
            const std::string title = title_ + " - " + WholeSeconds(o.seconds) + " / " + WholeSeconds(o.duration);
            if (title != shownTitle_) {
                player_.SetTitle(title);
                shownTitle_ = title;
            }
        }
    }

    int Report() {
        counts_.hasVideo = videoIndex_ >= 0;
        if (player_.HasSound() && player_.SoundBytesPerSecond() > 0) {
            counts_.soundCorrectionMs = static_cast<double>(pacer_.Correction()) *
                                        static_cast<double>(player_.SoundFrameBytes()) * 1000.0 /
                                        static_cast<double>(player_.SoundBytesPerSecond());
        }
        fputs(DescribePlayback(counts_, movie_->GetStatistics()).c_str(), stdout);
        fflush(stdout);
        if (verdict_ == MovieVerdict::Damaged) {
            PrintWarning(damage_ + "; only its whole frames were played");
            return kExitDamaged;
        }
        return kExitOk;
    }

    const PlayRequest& req_;
    OpenedMovie opened_;
    MovieInterface* movie_ = nullptr;
    MovieVerdict verdict_ = MovieVerdict::Unreadable;
    std::string damage_;
    float rate_ = 0;
    uint64_t frames_ = 0;  // frames in a pass
    std::string title_, shownTitle_;
    int32_t videoIndex_ = -1, soundIndex_ = -1, soundTrack_ = -1;
    uint32_t width_ = 0, height_ = 0;  // of the picture shown: the visible size, or the coded one
    SdlPlayer player_;
    SoundPacer pacer_{1, 0};
    uint8_t silenceByte_ = 0;
    std::vector<uint8_t> silence_;
    std::vector<uint16_t> picture_;
    std::vector<uint8_t> sound_, paced_;
    PlayCounts counts_;
    bool loop_;
    bool startPaused_ = false;
    bool shown_ = false;       // the frame the movie holds has been shown and its sound queued
    bool atEnd_ = false;       // NextFrame found the end; waiting for the last frame's time to pass
    uint64_t frame_ = 0;       // frame the movie holds, counted from the start of this pass
    uint64_t shownFrame_ = 0;  // the frame on the screen
};

}  // namespace

int RunPlay(int argc, char** argv) {
    PlayRequest req;
    const int parsed = ParseRequest(argc, argv, req);
    if (parsed != kGoOn) return parsed;
    Player player(req);
    return player.Run();
}

}  // namespace qb::tool
