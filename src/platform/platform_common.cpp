// The counters, the test-injected faults and the read loop of the platform layer, the same on every
// system.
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
    return Take([](PlatformFault fault, PlatformFault) { return IsReadFault(fault); }, PlatformFault::None, bytes);
}

bool TakeCreationFault(PlatformFault kind) {
    return Take([](PlatformFault fault, PlatformFault wanted) { return fault == wanted; }, kind, nullptr) == kind;
}

}  // namespace platform_detail

uint32_t ReadSectors(PlatformFile* file, void* destination, uint32_t size) {
    using platform_detail::ReadOutcome;
    if (!file || !destination) return 0;
    platform_detail::TheCounters().reads.fetch_add(1);
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t shortBytes = 0;
    bool refusedOnce = false;
    switch (platform_detail::TakeReadFault(&shortBytes)) {
        case PlatformFault::ReadFailed:
            return 0;
        case PlatformFault::ReadShort:
            if (shortBytes < size) size = shortBytes;
            break;
        case PlatformFault::ReadRefusedUnbuffered:
            refusedOnce = true;
            break;
        default:
            break;
    }
    uint32_t done = 0;
    bool reopened = false;
    while (done < size) {
        uint32_t got = 0;
        ReadOutcome outcome =
            refusedOnce ? ReadOutcome::Refused : platform_detail::ReadOnce(file, out + done, size - done, &got);
        refusedOnce = false;
        if (outcome == ReadOutcome::Bytes) {
            done += got;
            continue;
        }
        if (outcome == ReadOutcome::Interrupted) continue;
        // A disk whose sectors are larger than the read size refuses the unbuffered read; that is
        // not the end of the file. Reopen once per read: a buffered file never refuses for this.
        if (outcome == ReadOutcome::Refused && !reopened) {
            reopened = true;
            if (platform_detail::ReopenBuffered(file)) {
                platform_detail::TheCounters().bufferedReopens.fetch_add(1);
                continue;
            }
        }
        break;
    }
    return done;
}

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
