// What the two implementations of the platform layer share: the counters, the test-injected faults
// and the read loop, which each system serves with one read attempt and a buffered reopen.
// Internal to src/platform.
#ifndef QB_PLATFORM_PLATFORM_INTERNAL_H
#define QB_PLATFORM_PLATFORM_INTERNAL_H

#include <stdint.h>

#include <atomic>

#include "platform/platform.h"

namespace qb {
namespace platform_detail {

struct Counters {
    std::atomic<int32_t> openFiles{0};
    std::atomic<int32_t> runningThreads{0};
    std::atomic<int32_t> events{0};
    std::atomic<uint32_t> reads{0};
    std::atomic<uint32_t> bufferedReopens{0};
};

Counters& TheCounters();

// Called once per read: the read fault that strikes it, or None; *bytes gets a short read's size.
PlatformFault TakeReadFault(uint32_t* bytes);
// Called once per creation of an event (EventCreation) or a thread (ThreadCreation): whether it is
// to fail.
bool TakeCreationFault(PlatformFault kind);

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
