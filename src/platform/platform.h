// The library's only window on the operating system: the clock, files, threads and events.
// platform_posix.cpp and platform_win32.cpp implement it; the build picks one, and no other code
// includes an OS header.
#ifndef QB_PLATFORM_PLATFORM_H
#define QB_PLATFORM_PLATFORM_H

#include <stdint.h>

namespace qb {

// Monotonic seconds from an arbitrary origin, from a high-resolution counter.
double Now();

}  // namespace qb

#endif  // QB_PLATFORM_PLATFORM_H
