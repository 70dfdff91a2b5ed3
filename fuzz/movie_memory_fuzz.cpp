// The whole interface over a movie held in memory. The movie is the input less its last
// kControlBytes bytes, copied to an exact-size block; those bytes are the host's plan. With bit 0 of
// the plan's free byte set, the movie is read through the host's reading functions instead
// (QbX_OpenStream), which fail (bit 1 clear) or come up short (bit 1 set) from the read the rest of
// the byte numbers on (0: never); each open must be followed by exactly one close.
#include <string.h>

#include "fuzz_support.h"
#include "movie_driver.h"
#include "qobz/qobz_ext.h"

namespace {

struct MemoryMovie {
    const qb::fuzz::ExactBlock* bytes;
    bool stream;
    bool shortReads;
    uint32_t failAt;
    uint32_t reads;
    uint32_t opens;
    uint32_t closes;
};

int64_t QBX_CALLBACK StreamRead(void* user, uint64_t offset, void* buffer, uint32_t size) {
    MemoryMovie* m = static_cast<MemoryMovie*>(user);
    if (m->closes == m->opens) __builtin_trap();  // called after close
    ++m->reads;
    const bool failing = m->failAt != 0 && m->reads >= m->failAt;
    if (failing && !m->shortReads) return -1;
    const size_t total = m->bytes->size();
    if (offset >= total) return 0;
    size_t take = total - offset < size ? total - offset : size;
    if (failing) take /= 2;
    memcpy(buffer, m->bytes->data() + offset, take);
    return static_cast<int64_t>(take);
}

int64_t QBX_CALLBACK StreamSize(void* user) {
    MemoryMovie* m = static_cast<MemoryMovie*>(user);
    // Now and then a stream that cannot tell.
    return m->failAt % 3 == 2 ? -1 : static_cast<int64_t>(m->bytes->size());
}

void QBX_CALLBACK StreamClose(void* user) { ++static_cast<MemoryMovie*>(user)->closes; }

int32_t OpenFromMemory(MovieInterface& movie, const OpenOptions* options, void* context) {
    MemoryMovie* m = static_cast<MemoryMovie*>(context);
    if (m->stream) {
        if (m->closes != m->opens) __builtin_trap();  // the last stream was never closed
        QbStreamFunctions functions{};
        functions.structSize = sizeof functions;
        functions.read = StreamRead;
        functions.size = StreamSize;
        functions.close = StreamClose;
        ++m->opens;
        m->reads = 0;
        return QbX_OpenStream(&movie, &functions, m, options) == QBX_OK ? 0 : 1;
    }
    return movie.OpenMemory(m->bytes->data(), static_cast<uint32_t>(m->bytes->size()), options);
}

}  // namespace

QB_FUZZ_TARGET(movie_memory) {
    size_t movieSize = 0;
    const qb::fuzz::HostPlan plan = qb::fuzz::ReadHostPlan(data, size, &movieSize);
    qb::fuzz::ExactBlock bytes(data, movieSize);
    MemoryMovie context{
        &bytes, (plan.stretch & 1) != 0, (plan.stretch & 2) != 0, static_cast<uint32_t>(plan.stretch >> 2), 0, 0, 0};
    qb::fuzz::Checksum sum;
    qb::fuzz::DriveMovie(plan, OpenFromMemory, &context, sum);
    if (context.closes != context.opens) __builtin_trap();  // a stream outlived its movie object
    sum.Finish();
    return 0;
}
