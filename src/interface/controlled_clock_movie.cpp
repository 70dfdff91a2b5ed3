// A movie object with a clock its user sets.
#include "interface/controlled_clock_movie.h"

namespace qb {

ControlledClockMovie::~ControlledClockMovie() = default;

double ControlledClockMovie::Now() {
    double t = now;
    now += step;
    return t;
}

}  // namespace qb
