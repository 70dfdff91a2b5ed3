// The whole interface over a movie streamed from a file: the input less its last kControlBytes
// bytes is written to a scratch file and opened with OpenFile. The trailing bytes choose, besides
// the host's behaviour, the ring size (down to the smallest and just outside the allowed range) and
// whether a reader thread refills the ring or NextFrame does.
#include "fuzz_support.h"
#include "movie_driver.h"

namespace {

int32_t OpenFromFile(MovieInterface& movie, const OpenOptions* options, void*) {
    // Paths that name nothing fail without disturbing the object.
    movie.OpenFile(nullptr, options);
    movie.OpenFile("", options);
    return movie.OpenFile(qb::fuzz::ScratchPath().c_str(), options);
}

}  // namespace

QB_FUZZ_TARGET(movie_file) {
    size_t movieSize = 0;
    qb::fuzz::HostPlan plan = qb::fuzz::ReadHostPlan(data, size, &movieSize);
    // Small rings are the interesting ones here, so options are always given.
    plan.passOptions = true;
    if (!qb::fuzz::WriteScratchFile(data, movieSize)) return 0;
    qb::fuzz::Checksum sum;
    qb::fuzz::DriveMovie(plan, OpenFromFile, nullptr, sum);
    sum.Finish();
    return 0;
}
