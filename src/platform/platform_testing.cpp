// The platform layer's test instruments (platform_testing.h): the counters and the injected faults,
// reached from the platform code built with QB_PLATFORM_TESTING=1, and the mask on the processor
// levels. Part of the internal test library only.
#include <atomic>
#include <mutex>

#include "platform/cpu_features.h"
#include "platform/platform_internal.h"

namespace qb {
namespace platform_detail {

namespace {

struct Counters {
    std::atomic<int32_t> openFiles{0};
    std::atomic<int32_t> runningThreads{0};
    std::atomic<int32_t> events{0};
    std::atomic<uint32_t> reads{0};
    std::atomic<uint32_t> bufferedReopens{0};
};

Counters& TheCounters() {
    static Counters counters;
    return counters;
}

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

void Count(Tally tally, int32_t delta) {
    Counters& c = TheCounters();
    switch (tally) {
        case Tally::OpenFiles:
            c.openFiles.fetch_add(delta);
            break;
        case Tally::RunningThreads:
            c.runningThreads.fetch_add(delta);
            break;
        case Tally::Events:
            c.events.fetch_add(delta);
            break;
        case Tally::Reads:
            c.reads.fetch_add(static_cast<uint32_t>(delta));
            break;
        case Tally::BufferedReopens:
            c.bufferedReopens.fetch_add(static_cast<uint32_t>(delta));
            break;
    }
}

PlatformFault TakeReadFault(uint32_t* bytes) {
    return Take([](PlatformFault fault, PlatformFault) { return IsReadFault(fault); }, PlatformFault::None, bytes);
}

bool TakeCreationFault(PlatformFault kind) {
    return Take([](PlatformFault fault, PlatformFault wanted) { return fault == wanted; }, kind, nullptr) == kind;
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

namespace {

std::atomic<uint32_t> gCpuMask{~0u};
std::atomic<uint32_t> gCpuMaskGeneration{0};

}  // namespace

uint32_t EnabledCpuFlags() {
    static const uint32_t flags = CpuFlags();
    return flags & gCpuMask.load(std::memory_order_relaxed);
}

uint32_t CpuMaskGeneration() { return gCpuMaskGeneration.load(std::memory_order_acquire); }

void SetCpuMask(uint32_t mask) {
    gCpuMask.store(mask, std::memory_order_relaxed);
    gCpuMaskGeneration.fetch_add(1, std::memory_order_release);
}

}  // namespace qb
