/*
 * Builds the instruction-set masks the equality tests run through and names a mask by its highest
 * bit. Destroying a scoped mask sets all bits rather than the previous mask, so scopes must not be
 * nested.
 */
#include "video/fast_path_support.h"

#include "platform/cpu_features.h"
#include "platform/platform_testing.h"
#include "video/video_kernels.h"

namespace qb {

std::vector<uint32_t> SupportedLevels() {
    std::vector<uint32_t> levels{0};
    uint32_t mask = 0;
#if defined(__aarch64__)
    const uint32_t climb[] = {kCpuPortable, kCpuNeon};
#else
    const uint32_t climb[] = {kCpuPortable, kCpuSse2, kCpuSse41, kCpuAvx2};
#endif
    for (uint32_t bit : climb) {
        // Stopping at the first missing bit keeps every mask cumulative: each includes all lower
        // steps.
        if (!(CpuFlags() & bit)) break;
        mask |= bit;
        levels.push_back(mask);
    }
    return levels;
}

std::string LevelName(uint32_t mask) {
    if (mask & kCpuNeon) return "neon";
    if (mask & kCpuAvx2) return "avx2";
    if (mask & kCpuSse41) return "sse4.1";
    if (mask & kCpuSse2) return "sse2";
    if (mask & kCpuPortable) return "portable";
    return "reference";
}

ScopedCpuMask::ScopedCpuMask(uint32_t mask) { SetCpuMask(mask); }
ScopedCpuMask::~ScopedCpuMask() { SetCpuMask(~0u); }

}  // namespace qb
