// A movie object whose time is set by its user instead of read from the counter: for deterministic
// playback in tests and timing runs. Now returns `now`, then moves it on by `step`. Part of the
// internal test library only (qobz_internal), never of the shipped one.
#ifndef QB_INTERFACE_CONTROLLED_CLOCK_MOVIE_H
#define QB_INTERFACE_CONTROLLED_CLOCK_MOVIE_H

#include "interface/streaming_movie_decoder.h"

namespace qb {

class ControlledClockMovie final : public StreamingMovieDecoder {
public:
    ~ControlledClockMovie() override;
    double Now() override;

    double now = 1000.0;  // seconds; a large origin, as a counter running since boot has
    double step = 0.0;    // added after every reading
};

}  // namespace qb

#endif  // QB_INTERFACE_CONTROLLED_CLOCK_MOVIE_H
