// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <time.h>

namespace qb {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace qb
