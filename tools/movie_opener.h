// Opening a movie for `export` and `play`: the file is surveyed first (so damage is known and a
// cut-off movie is played only as far as its whole frames go), then opened through the library's
// public interface, from memory or streamed from the file as a host would.
#ifndef QB_TOOLS_MOVIE_OPENER_H
#define QB_TOOLS_MOVIE_OPENER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "movie_survey.h"
#include "qobz/qobz.h"

namespace qb::tool {

class OpenedMovie {
public:
    OpenedMovie() = default;
    ~OpenedMovie();
    OpenedMovie(const OpenedMovie&) = delete;
    OpenedMovie& operator=(const OpenedMovie&) = delete;

    // Reads and surveys `path`, then opens it with `options` (copied; for streaming, the ring is
    // enlarged when the survey shows the default one too small). False, with `error` set to one
    // line, when the file cannot be read, is not a movie, or the library refuses it.
    bool Open(const std::string& path, bool streamFromFile, const OpenOptions& options, std::string& error);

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
