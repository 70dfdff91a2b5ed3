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

// The plain 8x8 block gather the P-frame rows compare with: each 8x8 block of the target, in
// picture order, is copied from the recent picture at sources[block] (a pixel index that keeps the
// block inside the picture), eight 16-byte row moves.
void PlainBlockGather(uint16_t* target, const uint16_t* recent, const int32_t* sources, uint32_t width,
                      uint32_t height) {
    size_t block = 0;
    for (uint32_t y = 0; y + 8 <= height; y += 8) {
        for (uint32_t x = 0; x + 8 <= width; x += 8) {
            const uint16_t* s = recent + sources[block++];
            uint16_t* t = target + static_cast<size_t>(y) * width + x;
            for (uint32_t k = 0; k < 8; ++k) memcpy(t + k * width, s + k * width, 16);
        }
    }
}

}  // namespace qb
