// Which instruction sets the processor and the operating system let the library use, found once at
// run time. Kernel tables climb these levels; a level is only reported with every level below it.
#ifndef QB_PLATFORM_CPU_FEATURES_H
#define QB_PLATFORM_CPU_FEATURES_H

#include <stdint.h>

namespace qb {

constexpr uint32_t kCpuPortable = 1u << 0;  // every processor: the fast paths in plain C++
constexpr uint32_t kCpuSse2 = 1u << 1;
constexpr uint32_t kCpuSse41 = 1u << 2;
constexpr uint32_t kCpuAvx2 = 1u << 3;  // with the AVX register state saved by the system
constexpr uint32_t kCpuNeon = 1u << 4;  // 64-bit Arm's Advanced SIMD, directly above the portable level

// The levels this processor offers, as a set of the bits above. Never 0.
uint32_t CpuFlags();

// What the kernel tables may use: CpuFlags(), limited in the internal test library by the mask of
// SetCpuMask (platform_testing.h).
uint32_t EnabledCpuFlags();
// Rises with every SetCpuMask, so kernel tables know to rebuild themselves; 0 in the shipped library.
uint32_t CpuMaskGeneration();

}  // namespace qb

#endif  // QB_PLATFORM_CPU_FEATURES_H
