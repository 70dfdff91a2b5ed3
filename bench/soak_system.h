// What the soak run asks of the system about its own process: resident memory and the threads the
// system lists for it. soak_system_posix.cpp and soak_system_win32.cpp implement it.
#ifndef QB_BENCH_SOAK_SYSTEM_H
#define QB_BENCH_SOAK_SYSTEM_H

#include <stdint.h>

namespace qb {

// Resident memory of this process in bytes; 0 when the system does not say.
uint64_t ResidentBytes();
// Threads the system lists for this process; -1 when it does not say.
int32_t ListedThreads();

}  // namespace qb

#endif  // QB_BENCH_SOAK_SYSTEM_H
