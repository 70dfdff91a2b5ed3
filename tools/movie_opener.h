// Reading and opening a movie for the commands. Every command classifies a file the same way: a
// file that cannot be read, is empty, is not a movie (with a word on what it is instead) or that
// the library cannot play fails with exit status 1; a movie that is cut off but plays as far as
// its whole frames go is damaged (exit status 3); anything else is fine.
//
// `export` and `play` then open the movie through the library's public interface, from memory or
// streamed from the file as a host would; a cut-off movie is played only as far as its whole
// frames go.
#ifndef QB_TOOLS_MOVIE_OPENER_H
#define QB_TOOLS_MOVIE_OPENER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "movie_survey.h"
#include "qobz/qobz.h"

namespace qb::tool {

enum class MovieVerdict {
    Unreadable,   // no survey: the file cannot be read, is empty or is not a movie
    NotPlayable,  // a movie's structure that the library cannot play
    Damaged,      // cut off; its whole frames play
    Fine,
};

// Reads and surveys `path` into `bytes` and `survey`. For Unreadable and NotPlayable, `error` is
// one line naming the path and what is wrong; for Damaged, the warning to print at the end.
MovieVerdict LoadMovie(const std::string& path, std::vector<uint8_t>& bytes, MovieSurvey& survey, std::string& error);

// The exit status a command reports for a verdict.
int ExitStatusFor(MovieVerdict verdict);

// "the movie has no track 7; its tracks are 0 and 1": the same words from every command. Empty
// when every index in `tracks` is below `trackCount`.
std::string CheckTrackIndexes(const std::vector<uint64_t>& tracks, int32_t trackCount);

// Whether the library decodes a video track of this picture size: both sides non-zero multiples of
// 16 (whole macroblocks) and at most 16384. Otherwise `why` says what is wrong; the library would
// hand over black pictures for such a track.
bool DecodablePictureSize(uint32_t width, uint32_t height, std::string& why);

// The part of a video track's coded pictures that is picture: the visible size a padded track
// keeps in its info text (encoder/visible_size.h), else the whole coded picture. `rejected` when
// the text has a visible-size line that is malformed, zero or larger than the coded picture; it is
// passed over, as hosts pass it over.
struct VisiblePicture {
    uint32_t width = 0, height = 0;
    bool cropped = false;  // smaller than the coded picture
    bool rejected = false;
};
VisiblePicture VisiblePictureOf(const char* info, size_t length, uint32_t codedWidth, uint32_t codedHeight);
// The same for track `track` (counted among all tracks) of an open movie, from the info text the
// library hands over.
VisiblePicture TrackVisiblePicture(MovieInterface* movie, int32_t track, uint32_t codedWidth, uint32_t codedHeight);
// "track 2: the visible size in its info is malformed, ...; the whole picture is used".
std::string RejectedVisibleSizeWarning(size_t trackIndex, uint32_t codedWidth, uint32_t codedHeight);

// What the library's index says of a movie opened from memory: its frame count, duration and
// restart points (the frames a seek can start decoding from), each candidate checked as a seek
// checks it. `known` is false when the library does not open it or cannot index it.
struct MovieIndexInfo {
    bool known = false;
    uint32_t frameCount = 0;
    double duration = 0;
    bool cutOff = false;
    std::vector<uint32_t> keyFrames;
};
MovieIndexInfo ReadMovieIndex(const std::vector<uint8_t>& bytes);

class OpenedMovie {
public:
    OpenedMovie() = default;
    ~OpenedMovie();
    OpenedMovie(const OpenedMovie&) = delete;
    OpenedMovie& operator=(const OpenedMovie&) = delete;

    // Loads `path` (LoadMovie), then opens it with `options` (copied; for streaming, the ring is
    // enlarged when the survey shows the default one too small). Returns Unreadable or NotPlayable,
    // with `error` set to one line, when it cannot be played.
    MovieVerdict Open(const std::string& path, bool streamFromFile, const OpenOptions& options, std::string& error);

    MovieInterface* Movie() { return movie_; }
    const MovieSurvey& Survey() const { return survey_; }
    // Frames to play: the whole frame lists of the file, which the library decodes in order.
    uint64_t Frames() const { return survey_.frames; }

private:
    std::vector<uint8_t> bytes_;  // the movie in memory; must outlive movie_
    MovieSurvey survey_;
    MovieInterface* movie_ = nullptr;
};

}  // namespace qb::tool

#endif  // QB_TOOLS_MOVIE_OPENER_H
