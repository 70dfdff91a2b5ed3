// Every row-conversion variant against the reference, for every width up to a few vector steps
// (so each remainder is exercised) and a whole picture row, with guard bytes after the row.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video/fast_path_support.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

TEST(ConvertFast, RowsEqualTheReference) {
    std::vector<uint32_t> widths;
    for (uint32_t w = 0; w <= 70; ++w) widths.push_back(w);
    widths.push_back(640);
    const uint16_t edges[] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0020, 0xFFC0, 0x8410};
    for (const uint32_t level : SupportedLevels()) {
        VideoKernels k;
        InitVideoKernels(k, level);
        const uint32_t seed = 3000 + level;
        std::mt19937 random(seed);
        for (const uint32_t width : widths) {
            // One pixel of slack before the row, so unaligned starts are covered too.
            std::vector<uint8_t> source(2 * width + 2);
            for (size_t i = 0; i < source.size(); i += 2) {
                const uint16_t p = random() % 4 ? static_cast<uint16_t>(random()) : edges[random() % 8];
                source[i] = static_cast<uint8_t>(p);
                source[i + 1] = static_cast<uint8_t>(p >> 8);
            }
            const std::vector<uint8_t> original = source;
            for (const int format : {1, 3}) {
                const size_t rowBytes = (format == 3 ? 4 : 2) * static_cast<size_t>(width);
                std::vector<uint8_t> expected(rowBytes + 1 + 32, 0xC3), got(expected);
                auto reference = format == 1 ? ConvertRowRgb555 : ConvertRowXrgb32;
                auto fast = format == 1 ? k.convertRowRgb555 : k.convertRowXrgb32;
                reference(expected.data() + 1, source.data() + 2, width);
                fast(got.data() + 1, source.data() + 2, width);
                ASSERT_EQ(got, expected) << LevelName(level) << " format " << format << " width " << width << " seed "
                                         << seed;
                ASSERT_EQ(source, original);
            }
        }
    }
}

}  // namespace
}  // namespace qb
