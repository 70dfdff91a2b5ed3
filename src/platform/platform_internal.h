// What the two implementations of the platform layer share: the calls to the test instruments and
// the read loop, which each system serves with one read attempt and a buffered reopen.
// Internal to src/platform.
#ifndef QB_PLATFORM_PLATFORM_INTERNAL_H
#define QB_PLATFORM_PLATFORM_INTERNAL_H

#include <stdint.h>

#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace qb {
namespace platform_detail {

// What the platform code tells the test instruments (platform_testing.h). The platform sources are
// compiled twice: with QB_PLATFORM_TESTING=1 for the internal test library, where these reach the
// counters and the injected faults of platform_testing.cpp, and without it for the shipped
// library, where they are empty and the compiler drops them.
enum class Tally : uint8_t { OpenFiles, RunningThreads, Events, Reads, BufferedReopens };

#if QB_PLATFORM_TESTING
// Adds delta to one counter.
void Count(Tally tally, int32_t delta);
// Called once per read: the read fault that strikes it, or None; *bytes gets a short read's size.
PlatformFault TakeReadFault(uint32_t* bytes);
// Called once per creation of an event (EventCreation) or a thread (ThreadCreation): whether it is
// to fail.
bool TakeCreationFault(PlatformFault kind);
#else
inline void Count(Tally, int32_t) {}
inline PlatformFault TakeReadFault(uint32_t*) { return PlatformFault::None; }
inline bool TakeCreationFault(PlatformFault) { return false; }
#endif

// What one attempt of the system's read came to.
enum class ReadOutcome : uint8_t {
    Bytes,        // *got bytes (at least one) arrived
    End,          // the end of the file: nothing arrived
    Interrupted,  // a signal cut the call short before anything arrived; try again
    Refused,      // the system refuses an unbuffered read of this size or place
    Failed,       // any other error
};

// Each system: reads up to size bytes from the file's position into destination.
ReadOutcome ReadOnce(PlatformFile* file, uint8_t* destination, uint32_t size, uint32_t* got);
// Each system: replaces the file's unbuffered handle with a buffered one standing at the same
// position. False when that cannot be done; the file then stays as it was.
bool ReopenBuffered(PlatformFile* file);

}  // namespace platform_detail
}  // namespace qb

#endif  // QB_PLATFORM_PLATFORM_INTERNAL_H
