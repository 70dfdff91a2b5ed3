// What the two implementations of the platform layer share: the counters and the test-injected
// faults. Internal to src/platform.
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

}  // namespace platform_detail
}  // namespace qb

#endif  // QB_PLATFORM_PLATFORM_INTERNAL_H
