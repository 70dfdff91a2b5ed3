// Loading, classifying and opening movies for the commands.
#include "movie_opener.h"

#include <string.h>

#include <algorithm>

#include "command_line.h"
#include "encoder/visible_size.h"
#include "file_bytes.h"
#include "qobz/qobz_ext.h"
#include "video/video_decoder.h"

namespace qb::tool {

namespace {

// The length is checked first, so a short file is no match rather than a read past its end. strlen
// measures the signature, which therefore cannot contain a NUL.
bool StartsWith(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
    const size_t n = strlen(text);
    return bytes.size() >= at + n && memcmp(bytes.data() + at, text, n) == 0;
}

// What a file that is not a movie looks like it is, from its first bytes.
std::string WhatTheFileIs(const std::vector<uint8_t>& b) {
    if (StartsWith(b, 0, "\x89PNG\r\n\x1a\n")) return "it is a PNG picture";
    if (StartsWith(b, 0, "\xff\xd8\xff")) return "it is a JPEG picture";
    if (StartsWith(b, 0, "GIF8")) return "it is a GIF picture";
    if (StartsWith(b, 0, "YUV4MPEG2")) return "it is a YUV4MPEG2 video stream (qobz encode makes a movie of it)";
    // The known RIFF forms come before the general RIFF answers further down, which would
    // otherwise catch them.
    if (StartsWith(b, 0, "RIFF") && StartsWith(b, 8, "WAVE")) return "it is a WAV sound file";
    if (StartsWith(b, 0, "RIFF") && StartsWith(b, 8, "AVI ")) return "it is an AVI video";
    // The file starts with a four-byte box size, so the type sits at offset 4.
    if (StartsWith(b, 4, "ftyp")) return "it is an MP4 or QuickTime video";
    if (StartsWith(b, 0, "\x1a\x45\xdf\xa3")) return "it is a Matroska or WebM video";
    if (StartsWith(b, 0, "OggS")) return "it is an Ogg file";
    // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
    if (StartsWith(b, 0,
                   "\x7f"
                   "ELF"))
        return "it is a program";
    if (StartsWith(b, 0, "PK\x03\x04")) return "it is a ZIP archive";
    if (StartsWith(b, 0, "\x1f\x8b")) return "it is gzip-compressed";
    if (StartsWith(b, 0, "RIFF") && b.size() >= 12) {
        // The form type is bytes 8 to 11, put together with the lowest byte first. The last byte
        // is widened to uint32_t so that shifting it by 24 cannot reach the sign bit of an int.
        return "it is a RIFF file of form '" + DescribeTag(b[8] | b[9] << 8 | b[10] << 16 | uint32_t{b[11]} << 24) +
               "', not QOBZ";
    }
    // Reached only with fewer than 12 bytes, too few to hold a form type.
    if (StartsWith(b, 0, "RIFF")) return "it is too short to hold a movie's header";
    // A sample of up to 512 bytes decides. Bytes from 0x80 up pass, so UTF-8 and other 8-bit text
    // count as text; a NUL or another control character does not.
    const size_t n = std::min<size_t>(b.size(), 512);
    bool text = true;
    for (size_t i = 0; i < n && text; ++i) text = b[i] >= 0x20 || b[i] == '\n' || b[i] == '\r' || b[i] == '\t';
    if (text) return "it is a text file";
    return "the file does not begin with a RIFF form of type QOBZ";
}

// A trial run: the movie is closed and deleted again whether or not it opened, and only the answer
// is kept.
bool LibraryOpens(const std::vector<uint8_t>& bytes) {
    MovieInterface* movie = Qb_New();
    if (movie == nullptr) return false;
    const bool opened = movie->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr) == 0;
    movie->Close();
    Qb_Delete(movie);
    return opened;
}

}  // namespace

// Goes from the coarsest failure to the finest and returns at the first. error is filled for every
// verdict but Fine, Damaged included, where bytes and survey still hold what was read.
MovieVerdict LoadMovie(const std::string& path, std::vector<uint8_t>& bytes, MovieSurvey& survey, std::string& error) {
    if (!ReadFileBytes(path, bytes, error)) return MovieVerdict::Unreadable;
    if (bytes.empty()) {
        error = path + ": not a movie: the file is empty";
        return MovieVerdict::Unreadable;
    }
    std::string why;
    if (!SurveyMovie(bytes.data(), bytes.size(), survey, why)) {
        // The survey's own reason is dropped in favour of a guess at what the file is, made from
        // its first bytes.
        error = path + ": not a movie: " + WhatTheFileIs(bytes);
        return MovieVerdict::Unreadable;
    }
    // When both lists are missing, only HEAD is reported.
    if (!survey.hasHead || !survey.hasMovi) {
        const char* what = !survey.hasHead ? "it has no HEAD list" : "it has no MOVI list";
        error = path + ": not a playable movie: " + what + (survey.cutOff ? " (the file is cut off)" : "");
        return MovieVerdict::NotPlayable;
    }
    if (!LibraryOpens(bytes)) {
        error = path + ": not a playable movie: the library cannot open it";
        return MovieVerdict::NotPlayable;
    }
    // Tested after the library has opened the movie, so Damaged means cut off but still openable.
    if (survey.cutOff || survey.partialFrame) {
        error = path + " is damaged: the file is cut off after " + Plural(survey.frames, "whole frame");
        return MovieVerdict::Damaged;
    }
    error.clear();
    return MovieVerdict::Fine;
}

int ExitStatusFor(MovieVerdict verdict) {
    switch (verdict) {
        case MovieVerdict::Fine:
            return kExitOk;
        case MovieVerdict::Damaged:
            return kExitDamaged;
        // Unreadable and NotPlayable share one status; only the message tells them apart.
        default:
            return kExitError;
    }
}

// Returns an empty string when no index is out of range, otherwise a message about the first that
// is. For tracks 0 and 3 of a movie with 2 tracks: no track 3, its tracks are 0 to 1.
std::string CheckTrackIndexes(const std::vector<uint64_t>& tracks, int32_t trackCount) {
    for (uint64_t t : tracks) {
        if (t < static_cast<uint64_t>(trackCount)) continue;
        std::string has;
        if (trackCount <= 0) {
            has = "it has none";
        } else if (trackCount == 1) {
            has = "its only track is 0";
        } else {
            has = "its tracks are 0 to " + std::to_string(trackCount - 1);
        }
        return "the movie has no track " + std::to_string(t) + "; " + has + " (see qobz info)";
    }
    return {};
}

bool DecodablePictureSize(uint32_t width, uint32_t height, std::string& why) {
    constexpr uint32_t kLargestSide = 16384;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!DecodablePictureSides(width, height)) {
        why = "a picture size of " + size + ", whose sides are not multiples of 16 the library decodes";
        return false;
    }
    // 16384 itself still passes. why is written only on failure.
    if (width > kLargestSide || height > kLargestSide) {
        why = "a picture size of " + size + ", larger than the library decodes";
        return false;
    }
    return true;
}

VisiblePicture VisiblePictureOf(const char* info, size_t length, uint32_t codedWidth, uint32_t codedHeight) {
    VisiblePicture v;
    const bool found = ReadVisibleSize(info, length, codedWidth, codedHeight, v.width, v.height);
    // A size equal to the coded one is valid but crops nothing. rejected is set only when a size
    // line exists and could not be used, so info without such a line leaves both flags false.
    v.cropped = found && (v.width != codedWidth || v.height != codedHeight);
    v.rejected = !found && HasVisibleSizeLine(info, length);
    return v;
}

VisiblePicture TrackVisiblePicture(MovieInterface* movie, int32_t track, uint32_t codedWidth, uint32_t codedHeight) {
    const char* info = movie->GetTrackInfo(track, TrackKindMask::All);
    // A null info is passed on with length 0, as strlen must not see it.
    return VisiblePictureOf(info, info != nullptr ? strlen(info) : 0, codedWidth, codedHeight);
}

std::string RejectedVisibleSizeWarning(size_t trackIndex, uint32_t codedWidth, uint32_t codedHeight) {
    return "track " + std::to_string(trackIndex) + ": the visible size in its info is malformed, zero or larger than " +
           "the " + std::to_string(codedWidth) + "x" + std::to_string(codedHeight) +
           " coded picture; the whole picture is used";
}

MovieIndexInfo ReadMovieIndex(const std::vector<uint8_t>& bytes) {
    MovieIndexInfo out;
    MovieInterface* movie = Qb_New();
    if (movie == nullptr) return out;
    QbMovieInfo info{};
    info.structSize = sizeof info;
    uint32_t count = 0;
    // With no buffer and a capacity of 0, the key-frame call serves only to get the count for
    // sizing the vector.
    if (movie->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr) == 0 &&
        QbX_GetMovieInfo(movie, &info) == QBX_OK && QbX_GetKeyFrames(movie, nullptr, 0, &count) == QBX_OK) {
        // The index finds candidates from the headers; a key-frame seek to each runs the check of
        // the P-frame after it, and drops the candidates whose next P-frame keeps blocks from
        // before them.
        std::vector<uint32_t> candidates(count);
        QbX_GetKeyFrames(movie, candidates.data(), count, &count);
        // The count may differ from the one the vector was sized for, so the smaller of the two is
        // kept.
        candidates.resize(std::min<size_t>(count, candidates.size()));
        // The seeks are made for their effect on the library's list, so their results are ignored.
        for (uint32_t k : candidates) QbX_SeekToFrame(movie, k, QBX_SEEK_KEY_FRAME);
        // Asked again because the seeks may have shortened the list.
        QbX_GetKeyFrames(movie, nullptr, 0, &count);
        out.keyFrames.resize(count);
        if (QbX_GetKeyFrames(movie, out.keyFrames.data(), count, &count) == QBX_OK) {
            out.keyFrames.resize(std::min<size_t>(count, out.keyFrames.size()));
            out.known = true;
            out.frameCount = info.frameCount;
            out.duration = info.duration;
            out.cutOff = (info.flags & QBX_INFO_CUT_OFF) != 0;
        }
    }
    movie->Close();
    Qb_Delete(movie);
    // A failed second read leaves resized entries that are not key frames, so they are removed.
    if (!out.known) out.keyFrames.clear();
    return out;
}

// The body runs before the members are destroyed, so the movie is closed while bytes_ still
// exists. This also covers a movie whose open failed, as movie_ stays set then.
OpenedMovie::~OpenedMovie() {
    if (movie_ != nullptr) {
        movie_->Close();
        Qb_Delete(movie_);
    }
}

MovieVerdict OpenedMovie::Open(const std::string& path, bool streamFromFile, const OpenOptions& options,
                               std::string& error) {
    const MovieVerdict verdict = LoadMovie(path, bytes_, survey_, error);
    // A damaged movie goes on to be opened, and its verdict and message reach the caller at the
    // end. Call Open once per object, since movie_ is overwritten below.
    if (verdict == MovieVerdict::Unreadable || verdict == MovieVerdict::NotPlayable) return verdict;
    movie_ = Qb_New();
    if (movie_ == nullptr) {
        error = "out of memory";
        return MovieVerdict::Unreadable;
    }
    // A copy, because the ring size may have to change and the caller's options are const.
    OpenOptions chosen = options;
    int32_t result;
    if (streamFromFile) {
        // The ring must reach over every frame list; the same ring serves both reading modes.
        const uint32_t sectors = survey_.ringSectors;
        if (sectors == 0) {
            error = path + ": its frames are too large to stream from disk with any ring; read it into memory instead";
            return MovieVerdict::NotPlayable;
        }
        // A request outside the range from what the movie needs to the largest ring is replaced by
        // the default, or by the need if that is larger. A request of 0 always ends up here.
        if (chosen.bufferSectors < sectors || chosen.bufferSectors > kLargestRingSectors) {
            chosen.bufferSectors = std::max(sectors, kDefaultRingSectors);
        }
        // The survey is done and the library reads from the path, so the loaded copy can go; clear
        // alone would keep its capacity.
        bytes_.clear();
        bytes_.shrink_to_fit();
        result = movie_->OpenFile(path.c_str(), &chosen);
    } else {
        // bytes_ is a member, so the buffer lasts as long as the open movie.
        result = movie_->OpenMemory(bytes_.data(), static_cast<uint32_t>(bytes_.size()), &chosen);
    }
    if (result != 0) {
        // Replaces any message about damage that LoadMovie left.
        error = path + ": not a playable movie: the library cannot open it";
        return MovieVerdict::NotPlayable;
    }
    return verdict;
}

}  // namespace qb::tool
