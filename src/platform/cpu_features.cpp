// Processor feature detection. On x86 through the compiler's cpuid builtins; AVX2 also needs the
// system to save the wide registers, which the builtin checks. On 64-bit Arm, Advanced SIMD is part
// of the architecture every such processor implements (its procedure-call standard passes
// floating-point values in the vector registers), so it needs no run-time check.
#include "platform/cpu_features.h"

namespace qb {
uint32_t CpuFlags() {
    uint32_t flags = kCpuPortable;
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse2")) return flags;
    flags |= kCpuSse2;
    if (!__builtin_cpu_supports("sse4.1")) return flags;
    flags |= kCpuSse41;
    if (!__builtin_cpu_supports("avx2")) return flags;
    flags |= kCpuAvx2;
#elif defined(__aarch64__)
    flags |= kCpuNeon;
#endif
    return flags;
}

// The shipped library uses every level the processor offers; the internal test library defines these
// two with the mask of SetCpuMask instead (platform_testing.cpp).
#if !QB_PLATFORM_TESTING
uint32_t EnabledCpuFlags() {
    static const uint32_t flags = CpuFlags();
    return flags;
}

uint32_t CpuMaskGeneration() { return 0; }
#endif

}  // namespace qb
