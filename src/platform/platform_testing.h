// The platform layer's test instruments: counters of what it holds and has done, injected faults and
// the limit on the processor levels the kernel tables use. They are part of the internal test
// library only (qobz_internal); the shipped library is built without them, and its platform code
// then counts nothing and fails only where the system does.
#ifndef QB_PLATFORM_PLATFORM_TESTING_H
#define QB_PLATFORM_PLATFORM_TESTING_H

#include <stdint.h>

namespace qb {

// What the layer holds and has done since the program started, for tests and soak runs.
struct PlatformCounters {
    int32_t openFiles;
    int32_t runningThreads;  // started and not yet joined
    int32_t events;
    uint32_t reads;            // ReadSectors calls that reached the system or an injected fault
    uint32_t bufferedReopens;  // files reopened buffered after an unbuffered read was refused
};
PlatformCounters GetPlatformCounters();

// Faults. The fault strikes the operation of its kind that comes after `skip` more such
// operations have gone through normally, once; injecting replaces a fault still waiting.
enum class PlatformFault : uint8_t {
    None,
    ReadRefusedUnbuffered,  // the read fails as an unbuffered read of a refused size does
    ReadShort,              // the read delivers `bytes` bytes (at most the size asked for)
    ReadFailed,             // the read fails as a device error does: nothing arrives
    EventCreation,          // CreateAutoResetEvent fails
    ThreadCreation,         // StartThread fails
};
void InjectPlatformFault(PlatformFault fault, uint32_t skip = 0, uint32_t bytes = 0);

// Never while anything is being decoded: limits the levels the kernel tables use to
// CpuFlags() & mask (0: reference only; ~0u: everything the processor offers; cpu_features.h).
void SetCpuMask(uint32_t mask);

}  // namespace qb

#endif  // QB_PLATFORM_PLATFORM_TESTING_H
