// Helpers of the fast-path equality tests: the processor levels to try, and a restorer of the
// kernel table in use.
#ifndef QB_TESTS_VIDEO_FAST_PATH_SUPPORT_H
#define QB_TESTS_VIDEO_FAST_PATH_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace qb {

// Every level this processor offers, from the reference alone (mask 0) up, each given as the
// CpuFlags() mask that selects exactly it.
std::vector<uint32_t> SupportedLevels();
std::string LevelName(uint32_t mask);

// Uses the given level while alive; the default table (everything offered) afterwards.
class ScopedCpuMask {
public:
    explicit ScopedCpuMask(uint32_t mask);
    ~ScopedCpuMask();
    ScopedCpuMask(const ScopedCpuMask&) = delete;
    ScopedCpuMask& operator=(const ScopedCpuMask&) = delete;
};

}  // namespace qb

#endif  // QB_TESTS_VIDEO_FAST_PATH_SUPPORT_H
