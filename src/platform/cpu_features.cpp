// Processor feature detection through the compiler's cpuid builtins. Only x86 has levels above the
// portable one; AVX2 also needs the system to save the wide registers, which the builtin checks.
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
#endif
    return flags;
}

}  // namespace qb
