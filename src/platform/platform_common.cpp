// The counters and the test-injected faults of the platform layer, the same on every system.
#include <mutex>

#include "platform/platform_internal.h"

namespace qb {
namespace platform_detail {

namespace {

// The fault waiting to strike, if any. Reads come from any thread, so it sits behind a lock;
// `armed` lets the common path pass without taking it.
struct FaultSlot {
    std::mutex lock;
    std::atomic<bool> armed{false};
    PlatformFault fault = PlatformFault::None;
    uint32_t skip = 0;
    uint32_t bytes = 0;
};

FaultSlot& TheFaultSlot() {
    static FaultSlot slot;
    return slot;
}

bool IsReadFault(PlatformFault fault) {
    return fault == PlatformFault::ReadRefusedUnbuffered || fault == PlatformFault::ReadShort ||
           fault == PlatformFault::ReadFailed;
}

// Counts one operation that the waiting fault may strike; returns the fault when it strikes.
PlatformFault Take(bool (*matches)(PlatformFault, PlatformFault), PlatformFault kind, uint32_t* bytes) {
    FaultSlot& slot = TheFaultSlot();
    if (!slot.armed.load(std::memory_order_acquire)) return PlatformFault::None;
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.fault == PlatformFault::None || !matches(slot.fault, kind)) return PlatformFault::None;
    if (slot.skip > 0) {
        --slot.skip;
        return PlatformFault::None;
    }
    PlatformFault fault = slot.fault;
    if (bytes) *bytes = slot.bytes;
    slot.fault = PlatformFault::None;
    slot.armed.store(false, std::memory_order_release);
    return fault;
}

}  // namespace

Counters& TheCounters() {
    static Counters counters;
    return counters;
}

PlatformFault TakeReadFault(uint32_t* bytes) {
    return Take([](PlatformFault fault, PlatformFault) { return IsReadFault(fault); }, PlatformFault::None,
                bytes);
}

bool TakeCreationFault(PlatformFault kind) {
    return Take([](PlatformFault fault, PlatformFault wanted) { return fault == wanted; }, kind, nullptr) ==
           kind;
}

}  // namespace platform_detail

PlatformCounters GetPlatformCounters() {
    platform_detail::Counters& c = platform_detail::TheCounters();
    PlatformCounters out;
    out.openFiles = c.openFiles.load();
    out.runningThreads = c.runningThreads.load();
    out.events = c.events.load();
    out.reads = c.reads.load();
    out.bufferedReopens = c.bufferedReopens.load();
    return out;
}

void InjectPlatformFault(PlatformFault fault, uint32_t skip, uint32_t bytes) {
    platform_detail::FaultSlot& slot = platform_detail::TheFaultSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.fault = fault;
    slot.skip = skip;
    slot.bytes = bytes;
    slot.armed.store(fault != PlatformFault::None, std::memory_order_release);
}

}  // namespace qb
