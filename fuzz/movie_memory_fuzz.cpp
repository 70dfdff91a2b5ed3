// The whole interface over a movie held in memory. The movie is the input less its last
// kControlBytes bytes, copied to an exact-size block; those bytes are the host's plan.
#include "fuzz_support.h"
#include "movie_driver.h"

namespace {

struct MemoryMovie {
    const qb::fuzz::ExactBlock* bytes;
};

int32_t OpenFromMemory(MovieInterface& movie, const OpenOptions* options, void* context) {
    const qb::fuzz::ExactBlock& bytes = *static_cast<MemoryMovie*>(context)->bytes;
    return movie.OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), options);
}

}  // namespace

QB_FUZZ_TARGET(movie_memory) {
    size_t movieSize = 0;
    const qb::fuzz::HostPlan plan = qb::fuzz::ReadHostPlan(data, size, &movieSize);
    qb::fuzz::ExactBlock bytes(data, movieSize);
    MemoryMovie context{&bytes};
    qb::fuzz::Checksum sum;
    qb::fuzz::DriveMovie(plan, OpenFromMemory, &context, sum);
    sum.Finish();
    return 0;
}
