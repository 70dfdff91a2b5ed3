// `qobz export MOVIE`: the pictures and sound of a movie exactly as the library hands them to a
// host, frame by frame, as PNG files, a YUV4MPEG2 stream and WAV files. It uses the library only
// through its public interface.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "movie_opener.h"
#include "output_file.h"
#include "png_writer.h"
#include "progress_bar.h"
#include "wav_writer.h"
#include "y4m_writer.h"

namespace qb::tool {

namespace {

constexpr uint32_t kLargestSide = 16384;
constexpr int32_t kLargestSoundChunk = 64 << 20;

struct ExportRequest {
    std::string movie;
    std::string pngDir;
    std::string y4mPath;
    std::string wavPath;
    std::vector<uint64_t> tracks;  // indexes among all tracks; empty: all
    uint64_t first = 0;
    uint64_t end = UINT64_MAX;
    bool fromFile = false;
};

struct VideoOut {
    int32_t trackIndex = 0;  // among all tracks
    int32_t videoIndex = 0;  // among video tracks, for GetVideoFrame
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool y4m = false;
};

struct SoundOut {
    int32_t trackIndex = 0;
    int32_t soundIndex = 0;  // among sound tracks, for GetAudioSize and GetAudioData
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<WavWriter> wav;
};

bool ParseArguments(int argc, char** argv, ExportRequest& r) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                PrintError("export: " + a + " needs " + what);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--png") {
            const char* v = value("a directory");
            if (v == nullptr) return false;
            r.pngDir = v;
        } else if (a == "--y4m") {
            const char* v = value("a file or -");
            if (v == nullptr) return false;
            r.y4mPath = v;
        } else if (a == "--wav") {
            const char* v = value("a file");
            if (v == nullptr) return false;
            r.wavPath = v;
        } else if (a == "--track") {
            const char* v = value("a track index");
            uint64_t n;
            if (v == nullptr) return false;
            if (!ParseUnsigned(v, 0x7FFFFFFF, n)) {
                PrintError(std::string("export: bad track index '") + v + "'");
                return false;
            }
            r.tracks.push_back(n);
        } else if (a == "--frames") {
            const char* v = value("a range A:B");
            if (v == nullptr) return false;
            if (!ParseFrameRange(v, r.first, r.end)) {
                PrintError(std::string("export: bad frame range '") + v + "' (want A:B, A:, :B or A)");
                return false;
            }
        } else if (a == "--from-file") {
            r.fromFile = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            PrintError("export: unknown option '" + a + "'");
            return false;
        } else if (r.movie.empty()) {
            r.movie = a;
        } else {
            PrintError("export: one movie at a time");
            return false;
        }
    }
    if (r.movie.empty()) {
        PrintError("export: which movie? usage: qobz export MOVIE [--png DIR] [--y4m FILE|-] [--wav FILE] ...");
        return false;
    }
    if (r.pngDir.empty() && r.y4mPath.empty() && r.wavPath.empty()) {
        PrintError("export: nothing to export; give --png DIR, --y4m FILE or --wav FILE");
        return false;
    }
    return true;
}

bool Selected(const ExportRequest& r, uint64_t index) {
    if (r.tracks.empty()) return true;
    for (uint64_t t : r.tracks) {
        if (t == index) return true;
    }
    return false;
}

// out.wav for the only sound track; out-2.wav (the track's index) when there are several.
std::string WavPathFor(const std::string& path, int32_t trackIndex, bool several) {
    if (!several) return path;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const std::string suffix = "-" + std::to_string(trackIndex);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string PngPathFor(const std::string& dir, int32_t trackIndex, uint64_t frame) {
    char name[64];
    snprintf(name, sizeof name, "/track%d-%06llu.png", trackIndex, static_cast<unsigned long long>(frame));
    return dir + name;
}

}  // namespace

int RunExport(int argc, char** argv) {
    ExportRequest req;
    if (!ParseArguments(argc, argv, req)) return kExitUsage;

    // Frames are never skipped (allowFrameSkip 0): every frame is converted whatever the clock says.
    OpenOptions options{};
    OpenedMovie opened;
    std::string error;
    if (!opened.Open(req.movie, req.fromFile, options, error)) {
        PrintError(error);
        return kExitError;
    }
    MovieInterface* movie = opened.Movie();
    const MovieSurvey& survey = opened.Survey();

    const int32_t trackCount = movie->GetTrackCount(3);
    for (uint64_t t : req.tracks) {
        if (t >= static_cast<uint64_t>(trackCount)) {
            PrintError("export: the movie has no track " + std::to_string(t) + " (it has " +
                       std::to_string(trackCount) + ")");
            return kExitUsage;
        }
    }
    std::vector<VideoOut> videos;
    std::vector<SoundOut> sounds;
    int32_t videoIndex = 0, soundIndex = 0;
    for (int32_t i = 0; i < trackCount; ++i) {
        const TrackDescriptor* d = movie->GetTrackDescriptor(i, 3);
        if (d == nullptr) continue;
        const bool video = d->kind == static_cast<uint32_t>(TrackKind::Video);
        const int32_t kindIndex = video ? videoIndex++ : soundIndex++;
        if (!Selected(req, static_cast<uint64_t>(i))) continue;
        if (video && (!req.pngDir.empty() || !req.y4mPath.empty())) {
            VideoOut v;
            v.trackIndex = i;
            v.videoIndex = kindIndex;
            v.width = d->video.width;
            v.height = d->video.height;
            if (v.width == 0 || v.height == 0 || v.width > kLargestSide || v.height > kLargestSide) {
                PrintWarning("track " + std::to_string(i) + " has a picture size of " + std::to_string(v.width) + "x" +
                             std::to_string(v.height) + " and is not exported");
                continue;
            }
            v.pixels.resize(static_cast<size_t>(v.width) * v.height * 4);
            videos.push_back(std::move(v));
        } else if (!video && !req.wavPath.empty()) {
            SoundOut s;
            s.trackIndex = i;
            s.soundIndex = kindIndex;
            sounds.push_back(std::move(s));
        }
        movie->EnableTrack(i, 3);
    }

    // Outputs are all opened before decoding starts, so an unwritable place is reported at once.
    if (!req.pngDir.empty() && !PrepareDirectory(req.pngDir, error)) {
        PrintError(error);
        return kExitError;
    }
    OutputFile y4mFile;
    FILE* y4mStream = nullptr;
    Y4mWriter y4m;
    if (!req.y4mPath.empty()) {
        std::vector<VideoOut*> chosen;
        for (VideoOut& v : videos) chosen.push_back(&v);
        if (chosen.size() != 1) {
            PrintError("export: --y4m takes one video track; the selection has " + std::to_string(chosen.size()) +
                       " (choose one with --track)");
            return kExitUsage;
        }
        chosen[0]->y4m = true;
        if (req.y4mPath == "-") {
            if (isatty(STDOUT_FILENO)) {
                PrintError("export: standard output is a terminal; pipe the YUV4MPEG2 stream into a program");
                return kExitUsage;
            }
            y4mStream = stdout;
        } else {
            if (!y4mFile.Open(req.y4mPath, error)) {
                PrintError(error);
                return kExitError;
            }
            y4mStream = y4mFile.Stream();
        }
        const float rate = movie->GetMovieHeader()->frameRate;
        if (!y4m.Begin(y4mStream, chosen[0]->width, chosen[0]->height, rate, error)) {
            PrintError("export: " + req.y4mPath + ": " + error);
            return kExitError;
        }
    }
    for (SoundOut& s : sounds) {
        const TrackDescriptor* d = movie->GetTrackDescriptor(s.trackIndex, 3);
        const AudioTrackHeader& a = d->audio;
        // ADPCM decodes to one channel or to interleaved pairs; PCM passes its samples through.
        const uint32_t channels = a.coding == 1 ? (a.channels == 1 ? 1 : 2) : a.channels;
        const std::string path = WavPathFor(req.wavPath, s.trackIndex, sounds.size() > 1);
        if (a.coding > 1) {
            PrintWarning("track " + std::to_string(s.trackIndex) + " has an unknown sound coding and is not exported");
            continue;
        }
        s.file = std::make_unique<OutputFile>();
        if (!s.file->Open(path, error)) {
            PrintError(error);
            return kExitError;
        }
        s.wav = std::make_unique<WavWriter>();
        if (!s.wav->Open(s.file->Stream(), channels, a.sampleRate, a.bitsPerSample, error)) {
            PrintWarning("track " + std::to_string(s.trackIndex) + ": " + error + "; not exported");
            s.wav.reset();
            s.file.reset();
        }
    }

    const uint64_t frames = opened.Frames();
    const uint64_t last = std::min(frames, req.end);
    ProgressBar progress(last > req.first ? last - req.first : 0);
    std::vector<uint8_t> sound;
    uint64_t pngCount = 0, exportedFrames = 0;
    bool endedEarly = false;
    for (uint64_t frame = 0; frame < last; ++frame) {
        if (frame >= req.first) {
            for (VideoOut& v : videos) {
                const int32_t pitch = static_cast<int32_t>(v.width * 4);
                movie->GetVideoFrame(v.videoIndex, 0, 0, v.width, v.height, pitch, v.pixels.data(),
                                     PixelFormat::Xrgb32);
                if (!req.pngDir.empty()) {
                    OutputFile png;
                    if (!png.Open(PngPathFor(req.pngDir, v.trackIndex, frame), error) ||
                        !WritePng(png.Stream(), v.width, v.height, v.pixels.data(), v.width * 4u, error) ||
                        !png.Commit(error)) {
                        PrintError(error);
                        return kExitError;
                    }
                    ++pngCount;
                }
                if (v.y4m && !y4m.Frame(v.pixels.data(), v.width * 4u, error)) {
                    PrintError("export: " + req.y4mPath + ": " + error);
                    return kExitError;
                }
            }
            for (SoundOut& s : sounds) {
                if (!s.wav) continue;
                const int32_t size = movie->GetAudioSize(s.soundIndex);
                if (size <= 0) continue;
                if (size > kLargestSoundChunk) {
                    PrintWarning("frame " + std::to_string(frame) + " of track " + std::to_string(s.trackIndex) +
                                 " announces " + std::to_string(size) + " bytes of sound; left out");
                    continue;
                }
                sound.assign(static_cast<size_t>(size), 0);
                movie->GetAudioData(s.soundIndex, sound.data(), size, nullptr, 0);
                if (!s.wav->Append(sound.data(), sound.size(), error)) {
                    PrintError(s.file->Path() + ": " + error);
                    return kExitError;
                }
            }
            ++exportedFrames;
            progress.Update(exportedFrames);
        }
        if (frame + 1 < last && !movie->NextFrame()) {
            endedEarly = true;
            break;
        }
    }
    progress.Finish();

    if (y4mStream == stdout && (fflush(stdout) != 0 || ferror(stdout))) {
        PrintError("export: cannot write the YUV4MPEG2 stream to standard output");
        return kExitError;
    }
    if (y4mStream != nullptr && y4mStream != stdout && !y4mFile.Commit(error)) {
        PrintError(error);
        return kExitError;
    }
    uint64_t wavCount = 0;
    for (SoundOut& s : sounds) {
        if (!s.wav) continue;
        if (!s.wav->Finish(error) || !s.file->Commit(error)) {
            PrintError(s.file->Path() + ": " + error);
            return kExitError;
        }
        if (s.wav->DroppedBytes() > 0) {
            PrintWarning(s.file->Path() + ": the last " + std::to_string(s.wav->DroppedBytes()) +
                         " bytes of sound do not make a whole sample and were left out");
        }
        ++wavCount;
    }
    fprintf(stderr, "qobz: exported %llu frames", static_cast<unsigned long long>(exportedFrames));
    if (!req.pngDir.empty())
        fprintf(stderr, ", %llu PNG files in %s", static_cast<unsigned long long>(pngCount), req.pngDir.c_str());
    if (!req.y4mPath.empty())
        fprintf(stderr, ", YUV4MPEG2 to %s", req.y4mPath == "-" ? "standard output" : req.y4mPath.c_str());
    if (wavCount > 0) {
        fprintf(stderr, ", %llu WAV file%s", static_cast<unsigned long long>(wavCount), wavCount == 1 ? "" : "s");
    }
    fprintf(stderr, "\n");

    if (endedEarly) {
        PrintWarning(req.movie + ": the library ended the movie before its last frame list");
        return kExitDamaged;
    }
    if (survey.Damaged()) {
        PrintWarning(req.movie + " is cut off: only its " + std::to_string(frames) + " whole frames were exported");
        return kExitDamaged;
    }
    return kExitOk;
}

}  // namespace qb::tool
