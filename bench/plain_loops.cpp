// Anchors for the conversion benchmarks: the plain per-pixel loop, built by the benchmark's
// CMakeLists with -O3 -mavx2 so that the compiler vectorises it for AVX2 (call only where the
// processor has AVX2).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace qb {

void PlainXrgb32Loop(uint32_t* __restrict destination, const uint16_t* __restrict source, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = source[i];
        destination[i] = ((p >> 11) << 19) | (((p >> 5) & 63) << 10) | ((p & 31) << 3);
    }
}

}  // namespace qb
