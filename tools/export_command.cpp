// `qobz export MOVIE`: the pictures and sound of a movie exactly as the library hands them to a
// host, frame by frame, as PNG files, a YUV4MPEG2 stream and WAV files. It uses the library only
// through its public interface. Pictures are cropped to the visible size of a padded track (or not,
// with --coded-size). An export that fails or is interrupted removes what it wrote.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "interrupt.h"
#include "movie_opener.h"
#include "option_table.h"
#include "output_file.h"
#include "png_pool.h"
#include "progress_bar.h"
#include "qobz/qobz_ext.h"
#include "wav_writer.h"
#include "y4m_writer.h"

namespace qb::tool {

// Turns one command line into an ExportRequest and runs it as a chain of steps sharing the members
// of one object: open the movie, choose tracks, settle the frame range, open the outputs, walk the
// frames, finish the outputs. For each frame, pictures and sound are fetched from the library and
// handed to the PNG pool, the stream writer and the WAV writers before the movie moves on. A step
// that fails returns an exit status, which ends the chain, and the destructor then removes the
// output. The order of the steps matters, since later ones use what earlier ones stored.
const OptionDefinition kExportOptions[] = {
    {"--png", nullptr, "DIR", "one PNG file per frame and video track, DIR/trackI-NNNNNN.png (DIR is made as needed)",
     Completion::Directory},
    {"--y4m", nullptr, "FILE|-", "one video track as a YUV4MPEG2 stream; - writes it to standard output",
     Completion::File},
    {"--chroma", nullptr, "444|420",
     "colour sampling of the YUV4MPEG2 stream: 444, every pixel's colour (the default), or 420, what most video "
     "players and encoders take",
     Completion::None},
    {"--wav", nullptr, "FILE", "each sound track as WAV (FILE-I.wav for track I when there are several)",
     Completion::File},
    {"--track", nullptr, "N", "only track N, as qobz info numbers them (repeatable)", Completion::None},
    {"--frames", nullptr, "A:B", "only frames A up to, not including, B, counted from 0 (also A:, :B and A)",
     Completion::None},
    {"--start", nullptr, "TIME",
     "only frames from the one shown at TIME on: seconds (12.5), m:ss or h:mm:ss (instead of --frames)",
     Completion::None},
    {"--duration", nullptr, "TIME", "only the frames that begin within TIME of the start (instead of --frames)",
     Completion::None},
    {"--coded-size", nullptr, nullptr,
     "pictures of the whole coded size, padding included, instead of the visible size a padded track keeps in its "
     "info",
     Completion::None},
    {"--from-file", nullptr, nullptr, "stream the file as a host would, instead of reading it into memory",
     Completion::None},
    {"--threads", nullptr, "N", "threads writing PNG files (default: the processors, at most 8)", Completion::None},
};

// ParseOrAnswer works from this table, while ParseRequest matches the options again by name. A new
// option therefore needs both an entry in kExportOptions and a branch there; without the branch it
// would be ignored.
const CommandDefinition kExportCommand{
    "export",
    "MOVIE",
    "The pictures and sound of a movie as the library hands them to a host: every track enabled, no frame\n"
    "skipped. Pictures are expanded from 5, 6 and 5 bits to 8 by bit replication, and cropped to the visible\n"
    "size of a track whose picture is not a multiple of 16 pixels.",
    kExportOptions,
    sizeof kExportOptions / sizeof kExportOptions[0],
    "An MP4 with sound in one command (the WAV first, as ffmpeg reads its inputs at the start):\n"
    "  qobz export movie.qobz --wav sound.wav &&\n"
    "  qobz export movie.qobz --y4m - --chroma 420 | ffmpeg -i - -i sound.wav -c:v libx264 -c:a aac movie.mp4\n"
    "\n"
    "Exit status: 0 done, 1 failed (nothing is left behind), 2 wrong command line, 3 the movie is damaged\n"
    "and its whole frames were exported.\n",
};

namespace {

// 67108864 bytes. ExportFrame leaves out a single frame's sound above this size instead of
// allocating whatever size the movie announces.
constexpr int32_t kLargestSoundChunk = 64 << 20;
// 4294967296, one past the largest 32-bit number. CheckFrameRange takes it to mean that no end was
// asked for, so it gives no warning that the movie is shorter.
constexpr uint64_t kOpenEnd = uint64_t{0xFFFFFFFFu} + 1;  // --frames A: (ParseFrameRange's open end)

// The defaults stand for options that were not given: empty paths, -1 for times, an open range.
// Export keeps a reference to the request, so it must outlive the export.
struct ExportRequest {
    std::string movie;
    std::string pngDir;
    std::string y4mPath;
    Y4mChroma chroma = Y4mChroma::Full444;
    std::string wavPath;
    std::vector<uint64_t> tracks;  // indexes among all tracks; empty: all
    uint64_t first = 0;
    uint64_t end = kOpenEnd;
    // Needed because --frames 0: leaves first and end at their defaults, and could not otherwise
    // be told from no --frames at all when --start or --duration is also given.
    bool byFrames = false;
    double startSeconds = -1;     // --start, or -1
    double durationSeconds = -1;  // --duration, or -1
    bool fromFile = false;
    bool codedSize = false;  // --coded-size: the whole coded picture
    unsigned threads = 0;    // 0: chosen from the processors
};

// One picture track to export. The two indexes differ as soon as kinds are mixed: with tracks
// sound, video, video, the last has trackIndex 2 and videoIndex 1. The pixel buffer is sized once
// in ChooseTracks and refilled for every frame.
struct VideoOut {
    int32_t trackIndex = 0;          // among all tracks
    int32_t videoIndex = 0;          // among video tracks, for GetVideoFrame
    uint32_t width = 0, height = 0;  // of the pictures written: visible or coded
    std::vector<uint8_t> pixels;
    bool y4m = false;
};

// One sound track to export. A null wav marks a track whose format cannot be written, and the
// later steps pass over it. The writer works on the stream of file, so it is declared after file
// and destroyed before it.
struct SoundOut {
    int32_t trackIndex = 0;
    int32_t soundIndex = 0;  // among sound tracks, for GetAudioSize and GetAudioData
    uint32_t channels = 0;
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<WavWriter> wav;
};

// Returns the exit status so that callers can print and leave in one statement. The steps of
// Export use it too, for requests that turn out not to fit the movie.
int Usage(const std::string& message) {
    PrintError("export: " + message + " (see qobz export --help)");
    return kExitUsage;
}

// Fills r and returns kGoOn, or returns the status to exit with. Options may come in any order, so
// checks that involve several of them wait until the loop is done.
int ParseRequest(int argc, char** argv, ExportRequest& r) {
    std::vector<ParsedOption> options;
    std::vector<std::string> operands;
    if (const int answered = ParseOrAnswer(kExportCommand, argc, argv, options, operands); answered != kGoOn)
        return answered;
    for (const ParsedOption& o : options) {
        const std::string name = o.option->name;
        const char* v = o.value.c_str();
        uint64_t n = 0;
        if (name == "--png") {
            r.pngDir = o.value;
        } else if (name == "--y4m") {
            r.y4mPath = o.value;
        } else if (name == "--chroma") {
            if (o.value != "444" && o.value != "420") return Usage("--chroma is 444 or 420, not '" + o.value + "'");
            r.chroma = o.value == "420" ? Y4mChroma::Half420 : Y4mChroma::Full444;
        } else if (name == "--wav") {
            r.wavPath = o.value;
        } else if (name == "--track") {
            // The limit keeps the index within int32_t, the type that track indexes have in the
            // rest of the export.
            if (!ParseUnsigned(v, 0x7FFFFFFF, n)) return Usage("bad track index '" + o.value + "'");
            r.tracks.push_back(n);
        } else if (name == "--frames") {
            if (!ParseFrameRange(v, r.first, r.end))
                return Usage("bad frame range '" + o.value + "' (want A:B, A:, :B or A)");
            r.byFrames = true;
        } else if (name == "--start" || name == "--duration") {
            double t = 0;
            if (!ParseTime(v, t))
                return Usage("bad time '" + o.value + "' for " + name + " (want 12.5, 1:30 or 1:02:03)");
            (name == "--start" ? r.startSeconds : r.durationSeconds) = t;
        } else if (name == "--from-file") {
            r.fromFile = true;
        } else if (name == "--coded-size") {
            r.codedSize = true;
        } else if (name == "--threads") {
            if (!ParseUnsigned(v, 64, n) || n == 0) return Usage("--threads needs a number from 1 to 64");
            r.threads = static_cast<unsigned>(n);
        }
    }
    if (operands.size() != 1) {
        return Usage(operands.empty() ? "which movie? usage: " + UsageLine(kExportCommand) : "one movie at a time");
    }
    r.movie = operands[0];
    if (r.pngDir.empty() && r.y4mPath.empty() && r.wavPath.empty())
        return Usage("nothing to export; give --png DIR, --y4m FILE or --wav FILE");
    if (r.y4mPath.empty() && r.chroma != Y4mChroma::Full444) return Usage("--chroma goes with --y4m");
    if (r.byFrames && (r.startSeconds >= 0 || r.durationSeconds >= 0))
        return Usage("--frames counts frames, --start and --duration seconds: give one or the other");
    // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1.
    // Sixteen processors give 8 threads; only an explicit --threads goes higher, up to 64.
    if (r.threads == 0) r.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    return kGoOn;
}

// An empty list selects every track. Naming a track twice does no harm, because ChooseTracks asks
// once per track of the movie rather than once per entry in the list.
bool Selected(const ExportRequest& r, uint64_t index) {
    return r.tracks.empty() || std::find(r.tracks.begin(), r.tracks.end(), index) != r.tracks.end();
}

// out.wav for the only sound track; out-2.wav (the track's index) when there are several.
std::string WavPathFor(const std::string& path, int32_t trackIndex, bool several) {
    if (!several) return path;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const std::string suffix = "-" + std::to_string(trackIndex);
    // A dot before the last slash belongs to a directory, not to an extension: for track 2,
    // a.b/out becomes a.b/out-2, not a-2.b/out.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

// Track 1, frame 42 gives DIR/track1-000042.png. The number is the frame's place in the movie, not
// in the chosen range, and zero padding keeps names in frame order up to frame 999999; later
// numbers simply grow longer.
std::string PngPathFor(const std::string& dir, int32_t trackIndex, uint64_t frame) {
    char name[64];
    snprintf(name, sizeof name, "/track%d-%06llu.png", trackIndex, static_cast<unsigned long long>(frame));
    return dir + name;
}

// One export, in the order Run takes its steps. Each step returns kGoOn or the exit status.
class Export {
public:
    explicit Export(const ExportRequest& request) : req_(request) {}
    // Covers every way out of Run except full success. The body runs before the members are
    // destroyed, so the pool, the files and the path lists are still usable here.
    ~Export() {
        if (!succeeded_) RemoveOutputs();
    }

    // Calls the steps through member pointers and stops at the first that does not return kGoOn. A
    // damaged movie is not a failed export: its files are kept, and only the warning and the exit
    // status tell it apart.
    int Run() {
        for (int (Export::*step)() : {&Export::OpenMovie, &Export::ChooseTracks, &Export::CheckFrameRange,
                                      &Export::OpenOutputs, &Export::ExportFrames, &Export::FinishOutputs}) {
            const int status = (this->*step)();
            if (status != kGoOn) return status;
        }
        // Set before Report, so that from here on the destructor leaves the files in place.
        succeeded_ = true;
        Report();
        if (verdict_ == MovieVerdict::Damaged) {
            PrintWarning(damage_ + "; only its whole frames were exported");
            return kExitDamaged;
        }
        return kExitOk;
    }

private:
    int Fail(int status, const std::string& message) {
        PrintError(message);
        return status;
    }

    // Frames are never skipped (allowFrameSkip 0): every frame is converted whatever the clock says.
    int OpenMovie() {
        OpenOptions options{};
        verdict_ = opened_.Open(req_.movie, req_.fromFile, options, damage_);
        // A damaged movie passes here. Its message stays in damage_ until Run prints it at the
        // end.
        if (verdict_ == MovieVerdict::Unreadable || verdict_ == MovieVerdict::NotPlayable)
            return Fail(ExitStatusFor(verdict_), damage_);
        movie_ = opened_.Movie();
        return kGoOn;
    }

    // Builds videos_ and sounds_ from the chosen tracks and enables those tracks in the library.
    // It also notes what the movie holds and what was chosen, so that the errors at the end can
    // tell a poor choice of tracks from a movie that lacks the material.
    int ChooseTracks() {
        const int32_t trackCount = movie_->GetTrackCount(3);
        const std::string wrongTrack = CheckTrackIndexes(req_.tracks, trackCount);
        if (!wrongTrack.empty()) return Fail(kExitUsage, "export: " + wrongTrack);
        int32_t videoIndex = 0, soundIndex = 0;
        bool movieHasVideo = false, movieHasSound = false;
        bool videoChosen = false, soundChosen = false;  // among the chosen tracks, exportable or not
        for (int32_t i = 0; i < trackCount; ++i) {
            const TrackDescriptor* d = movie_->GetTrackDescriptor(i, 3);
            if (d == nullptr) continue;
            const bool video = d->kind == static_cast<uint32_t>(TrackKind::Video);
            (video ? movieHasVideo : movieHasSound) = true;
            // Counted before the selection test, because the library numbers tracks of a kind
            // among all of that kind. With --track 2 on a movie of three video tracks, the index
            // must be 2, not 0.
            const int32_t kindIndex = video ? videoIndex++ : soundIndex++;
            if (!Selected(req_, static_cast<uint64_t>(i))) continue;
            (video ? videoChosen : soundChosen) = true;
            if (video && (!req_.pngDir.empty() || !req_.y4mPath.empty())) {
                VideoOut v;
                v.trackIndex = i;
                v.videoIndex = kindIndex;
                std::string why;
                // A track refused here, or for its sound coding below, skips EnableTrack as well.
                // It still counts as chosen, so if nothing else remains the error speaks of
                // decoding and not of the selection.
                if (!DecodablePictureSize(d->video.width, d->video.height, why)) {
                    PrintWarning("track " + std::to_string(i) + " has " + why + ", and is not exported");
                    continue;
                }
                v.width = d->video.width;
                v.height = d->video.height;
                if (!req_.codedSize) {
                    const VisiblePicture visible = TrackVisiblePicture(movie_, i, v.width, v.height);
                    if (visible.rejected) PrintWarning(RejectedVisibleSizeWarning(i, v.width, v.height));
                    v.width = visible.width;
                    v.height = visible.height;
                }
                // Four bytes per pixel, as Xrgb32 needs: 320 by 240 takes 307200 bytes. The
                // product is formed in size_t so that it does not wrap at 32 bits.
                v.pixels.resize(static_cast<size_t>(v.width) * v.height * 4);
                videos_.push_back(std::move(v));
            } else if (!video && !req_.wavPath.empty()) {
                const AudioTrackHeader& a = d->audio;
                if (a.coding > 1) {
                    PrintWarning("track " + std::to_string(i) + " has an unknown sound coding and is not exported");
                    continue;
                }
                SoundOut s;
                s.trackIndex = i;
                s.soundIndex = kindIndex;
                // ADPCM decodes to one channel or to interleaved pairs; PCM passes its samples through.
                s.channels = a.coding == 1 ? (a.channels == 1 ? 1 : 2) : a.channels;
                sounds_.push_back(std::move(s));
            }
            // Reached also by chosen tracks that have no output, such as a video track when only
            // --wav was given.
            movie_->EnableTrack(i, 3);
        }
        // Asking for pictures or sound the movie (or the chosen tracks) cannot give is an error,
        // not an export of nothing.
        const bool wantsPictures = !req_.pngDir.empty() || !req_.y4mPath.empty();
        // With both --png and --y4m given, the messages below name --png.
        const char* pictureOption = !req_.pngDir.empty() ? "--png" : "--y4m";
        if (wantsPictures && videos_.empty()) {
            if (movieHasVideo && !videoChosen)
                return Usage(std::string(pictureOption) + ": none of the chosen tracks is a video track");
            return Fail(kExitError, "export: " + req_.movie + " has no video track " +
                                        (movieHasVideo ? "that the library decodes " : "") + "for " + pictureOption);
        }
        if (!req_.wavPath.empty() && sounds_.empty()) {
            if (movieHasSound && !soundChosen) return Usage("--wav: none of the chosen tracks is a sound track");
            return Fail(kExitError, "export: " + req_.movie + " has no sound track " +
                                        (movieHasSound ? "of a known coding " : "") + "for --wav");
        }
        return kGoOn;
    }

    // --start and --duration as frames: from the frame shown at the start time, the frames that
    // begin before start + duration. A small tolerance keeps 1.0 s at 30 frames/s on frame 30.
    int FramesFromTimes() {
        // Without times, the range that CheckFrameRange took from --frames, or its defaults,
        // stands.
        if (req_.startSeconds < 0 && req_.durationSeconds < 0) return kGoOn;
        const double rate = movie_->GetMovieHeader()->frameRate;
        // Written as a negated comparison so that a rate that is not a number is refused along
        // with zero and negative ones.
        if (!(rate > 0) || !std::isfinite(rate))
            return Usage("the movie has no frame rate to count seconds by; choose frames with --frames");
        constexpr double kTolerance = 1e-6;
        const double start = std::max(req_.startSeconds, 0.0);
        // The tolerance is added before rounding down, so a product of 29.9999999 counts as frame
        // 30. The cap keeps the value within 32 bits, which the conversion and the later seek
        // require.
        first_ = static_cast<uint64_t>(std::min(std::floor(start * rate + kTolerance), 4294967295.0));
        if (req_.durationSeconds >= 0) {
            // Rounding up takes in each frame that begins before the end. At 30 frames/s, a start
            // of 1.0 and a duration of 0.5 give first 30 and end 45, so frames 30 to 44. Here the
            // tolerance is subtracted, so that 45.0000001 does not become 46.
            const double end = std::ceil((start + req_.durationSeconds) * rate - kTolerance);
            // At least one frame is kept, even for a duration of 0. The cap equals kOpenEnd, so an
            // enormous duration behaves like none.
            end_ = std::max(first_ + 1, static_cast<uint64_t>(std::min(end, 4294967296.0)));
        }
        return kGoOn;
    }

    // Sets first_, end_ and last_, which ExportFrames relies on. A start beyond the movie is an
    // error, while an end beyond it is cut back with a warning: of 100 frames, 90:200 exports 90
    // to 99.
    int CheckFrameRange() {
        first_ = req_.first;
        end_ = req_.end;
        const int status = FramesFromTimes();
        if (status != kGoOn) return status;
        const uint64_t frames = opened_.Frames();
        // A movie without frames passes when the start is 0, and the export then runs with no
        // frames to write.
        if (first_ >= frames && !(first_ == 0 && frames == 0)) {
            const std::string from = req_.startSeconds >= 0 ? "--start is at frame " : "--frames starts at frame ";
            return Usage(from + std::to_string(first_) + ", but the movie has " + Plural(frames, "frame") +
                         (frames > 0 ? " (0 to " + std::to_string(frames - 1) + ")" : std::string()));
        }
        last_ = std::min(frames, end_);
        if (end_ != kOpenEnd && end_ > frames) {
            PrintWarning("the movie has " + Plural(frames, "frame") + "; exporting frames " + std::to_string(first_) +
                         " to " + std::to_string(frames - 1));
        }
        return kGoOn;
    }

    // Outputs are all opened before decoding starts, so an unwritable place is reported at once.
    int OpenOutputs() {
        std::string error;
        if (!req_.pngDir.empty()) {
            // Directories made on the way are noted in madeDirectories_, so that RemoveOutputs can
            // take them away again.
            if (!PrepareDirectory(req_.pngDir, madeDirectories_, error)) return Fail(kExitError, error);
            pngs_ = std::make_unique<PngPool>(req_.threads);
        }
        if (!req_.y4mPath.empty()) {
            // The stream carries a single picture size, set by Begin, and a sequence of frames
            // with no track number, so two tracks cannot share it. This is checked before any
            // stream file is opened.
            if (videos_.size() != 1) {
                return Usage("--y4m takes one video track; the selection has " + std::to_string(videos_.size()) +
                             " (choose one with --track)");
            }
            videos_[0].y4m = true;
            if (req_.y4mPath == "-") {
                if (isatty(STDOUT_FILENO))
                    return Usage("standard output is a terminal; pipe the YUV4MPEG2 stream into a program");
                // y4mStream_ doubles as the state of this output: null when there is none, stdout
                // when piped, otherwise the stream of y4mFile_. The finishing and removing steps
                // decide by it.
                y4mStream_ = stdout;
            } else {
                if (!PrepareParentDirectory(req_.y4mPath, madeDirectories_, error) ||
                    !y4mFile_.Open(req_.y4mPath, error))
                    return Fail(kExitError, error);
                y4mStream_ = y4mFile_.Stream();
            }
            const float rate = movie_->GetMovieHeader()->frameRate;
            if (!y4m_.Begin(y4mStream_, videos_[0].width, videos_[0].height, rate, req_.chroma, error))
                return Fail(kExitError, "export: " + req_.y4mPath + ": " + error);
        }
        for (SoundOut& s : sounds_) {
            const AudioTrackHeader& a = movie_->GetTrackDescriptor(s.trackIndex, 3)->audio;
            const std::string path = WavPathFor(req_.wavPath, s.trackIndex, sounds_.size() > 1);
            s.file = std::make_unique<OutputFile>();
            if (!PrepareParentDirectory(path, madeDirectories_, error) || !s.file->Open(path, error))
                return Fail(kExitError, error);
            // An unsupported format costs only this track, with a warning, whereas failing to open
            // or begin a file ends the export.
            if (!WavWriter::CanWrite(s.channels, a.sampleRate, a.bitsPerSample, error)) {
                PrintWarning("track " + std::to_string(s.trackIndex) + ": " + error + "; not exported");
                s.file.reset();
                continue;
            }
            s.wav = std::make_unique<WavWriter>();
            if (!s.wav->Open(s.file->Stream(), s.channels, a.sampleRate, a.bitsPerSample, error))
                return Fail(kExitError, "export: " + path + ": " + error);
        }
        return kGoOn;
    }

    // From the first frame asked for, reached with an exact seek (the movie is then exactly as if
    // it had played up to it); when the library cannot seek there, by decoding from frame 0.
    int ExportFrames() {
        // The comparison keeps the unsigned difference from wrapping to a huge total when the
        // range is empty.
        ProgressBar progress(last_ > first_ ? last_ - first_ : 0);
        uint64_t frame = 0;
        // A failed seek is no error: frame stays 0 and the loop decodes up to first_ without
        // writing. The result is the same, only slower.
        if (first_ > 0 && first_ < last_ && QbX_SeekToFrame(movie_, static_cast<uint32_t>(first_), 0) == QBX_OK)
            frame = first_;
        for (; frame < last_; ++frame) {
            if (Interrupted()) return kExitError;
            if (frame >= first_) {
                const int status = ExportFrame(frame);
                if (status != kGoOn) return status;
                ++exportedFrames_;
                progress.Update(exportedFrames_);
            }
            // The movie is not advanced past the last frame wanted. With last_ at 45, the final
            // NextFrame happens while frame is 43. If the library ends sooner, the frames written
            // so far are kept and Report mentions it.
            if (frame + 1 < last_ && !movie_->NextFrame()) {
                endedEarly_ = true;
                break;
            }
        }
        progress.Finish();
        return kGoOn;
    }

    // Writes the pictures and then the sound of the movie's current frame. It must run before
    // NextFrame, since the library calls take a track index but no frame number.
    int ExportFrame(uint64_t frame) {
        std::string error;
        for (VideoOut& v : videos_) {
            const int32_t pitch = static_cast<int32_t>(v.width * 4);
            movie_->GetVideoFrame(v.videoIndex, 0, 0, v.width, v.height, pitch, v.pixels.data(), PixelFormat::Xrgb32);
            // Add only says that something went wrong, so Finish is called to obtain the message.
            if (pngs_ && !pngs_->Add(PngPathFor(req_.pngDir, v.trackIndex, frame), v.width, v.height, v.pixels)) {
                pngs_->Finish(error);
                return Fail(kExitError, "export: " + error);
            }
            if (v.y4m && !y4m_.Frame(v.pixels.data(), v.width * 4u, error)) {
                // An interrupt can also show up as a failed write. In that case the export ends
                // without an error message.
                if (Interrupted()) return kExitError;
                return Fail(kExitError,
                            "export: " + (req_.y4mPath == "-" ? "standard output" : req_.y4mPath) + ": " + error);
            }
        }
        for (SoundOut& s : sounds_) {
            if (!s.wav) continue;
            const int32_t size = movie_->GetAudioSize(s.soundIndex);
            // A frame without sound for this track is normal and adds nothing to the WAV.
            if (size <= 0) continue;
            if (size > kLargestSoundChunk) {
                PrintWarning("frame " + std::to_string(frame) + " of track " + std::to_string(s.trackIndex) +
                             " announces " + Plural(static_cast<uint64_t>(size), "byte") + " of sound; left out");
                continue;
            }
            // Cleared each time because the buffer is shared by all tracks and frames. Bytes the
            // library leaves unwritten are then zeros rather than remains of an earlier chunk.
            sound_.assign(static_cast<size_t>(size), 0);
            movie_->GetAudioData(s.soundIndex, sound_.data(), size, nullptr, 0);
            if (!s.wav->Append(sound_.data(), sound_.size(), error))
                return Fail(kExitError, "export: " + s.file->Path() + ": " + error);
        }
        return kGoOn;
    }

    // Completes the outputs in turn: PNG files, stream, WAV files. An error at any point still
    // fails the whole export, and files already finished are removed with the rest.
    int FinishOutputs() {
        std::string error;
        if (pngs_ && !pngs_->Finish(error)) return Fail(kExitError, "export: " + error);
        // Asked once more after the wait for the PNG pool and before the first Commit, so an
        // interrupt during that wait still cancels the export.
        if (Interrupted()) return kExitError;
        // Standard output is buffered, so a full disk or a closed pipe may only show at the flush.
        // ferror also catches an earlier failed write.
        if (y4mStream_ == stdout && (fflush(stdout) != 0 || ferror(stdout)))
            return Fail(kExitError, "export: cannot write the YUV4MPEG2 stream to standard output");
        if (y4mStream_ != nullptr && y4mStream_ != stdout && !y4mFile_.Commit(error))
            return Fail(kExitError, "export: " + error);
        for (SoundOut& s : sounds_) {
            if (!s.wav) continue;
            if (!s.wav->Finish(error) || !s.file->Commit(error))
                return Fail(kExitError, "export: " + s.file->Path() + ": " + error);
            // Remembered so that RemoveOutputs can delete this file if a later track fails.
            committedWavs_.push_back(s.file->Path());
            if (s.wav->DroppedBytes() > 0) {
                PrintWarning(s.file->Path() + ": the last " + Plural(s.wav->DroppedBytes(), "byte") +
                             " of sound do not make a whole sample and were left out");
            }
        }
        return kGoOn;
    }

    // Goes to standard error, because standard output may be carrying the stream.
    void Report() {
        std::string line = "exported " + Plural(exportedFrames_, "frame");
        if (pngs_) line += ", " + Plural(pngs_->Written().size(), "PNG file") + " in " + req_.pngDir;
        if (!req_.y4mPath.empty()) line += ", YUV4MPEG2 to " + (req_.y4mPath == "-" ? "standard output" : req_.y4mPath);
        if (!committedWavs_.empty()) line += ", " + Plural(committedWavs_.size(), "WAV file");
        fprintf(stderr, "qobz: %s\n", line.c_str());
        if (endedEarly_) PrintWarning(req_.movie + ": the library ended the movie before its last frame list");
    }

    // After a failure or an interrupt: the files this export made, then the directories it made.
    void RemoveOutputs() {
        if (pngs_) {
            // The pool is stopped before its list is read, so that no thread adds a file after the
            // deletions.
            pngs_->Stop();
            for (const std::string& p : pngs_->Written()) unlink(p.c_str());
        }
        for (const std::string& p : committedWavs_) unlink(p.c_str());
        if (y4mStream_ != nullptr && y4mStream_ != stdout) y4mFile_.Discard();
        for (SoundOut& s : sounds_) {
            if (s.file) s.file->Discard();
        }
        // Comes last, since a directory can only be removed once it is empty.
        RemoveDirectories(madeDirectories_);
    }

    const ExportRequest& req_;
    OpenedMovie opened_;
    MovieInterface* movie_ = nullptr;
    MovieVerdict verdict_ = MovieVerdict::Unreadable;
    std::string damage_;  // the verdict's words
    std::vector<VideoOut> videos_;
    std::vector<SoundOut> sounds_;
    std::vector<std::string> madeDirectories_;
    std::unique_ptr<PngPool> pngs_;
    OutputFile y4mFile_;
    FILE* y4mStream_ = nullptr;
    Y4mWriter y4m_;
    std::vector<uint8_t> sound_;
    std::vector<std::string> committedWavs_;
    uint64_t first_ = 0;       // the first frame exported
    uint64_t end_ = kOpenEnd;  // the range asked for ends before this frame
    uint64_t last_ = 0;        // frames up to, not including, last_ are decoded
    uint64_t exportedFrames_ = 0;
    bool endedEarly_ = false;
    bool succeeded_ = false;
};

}  // namespace

// Interrupts are caught only once the command line is accepted, so usage errors and help end in
// the ordinary way.
int RunExport(int argc, char** argv) {
    ExportRequest req;
    const int parsed = ParseRequest(argc, argv, req);
    if (parsed != kGoOn) return parsed;
    CatchInterrupts();
    int status;
    {
        // The inner block makes the destructor run before EndAsInterrupted. If the process ended
        // while job was still alive, its files would stay behind.
        Export job(req);
        status = job.Run();
    }  // a failed or interrupted export has removed its files here
    if (Interrupted()) EndAsInterrupted();
    return status;
}

}  // namespace qb::tool
