/*
 * Checks the 256 motion offsets, dy * width + dx counted in pixels, against displacements worked
 * out by hand, and how they change with the width.
 */
#include <gtest/gtest.h>

#include <set>

#include "video/video_decoder_state.h"

namespace qb {
namespace {

TEST(MotionTable, EntriesForWidth320) {
    MotionTable table;
    BuildMotionTable(320, table);
    const struct {
        int index;
        int32_t offset;
    } cases[] = {
        {0, 0},        // (0, 0)
        {1, -320},     // (0, -1)
        {2, -1},       // (-1, 0)
        {3, 1},        // (1, 0)
        {4, 320},      // (0, 1)
        {5, -321},     // (-1, -1): distance 2, then dy, then dx
        {52, -316},    // (4, -1)
        {53, 324},     // (4, 1): position 54, (-4, 1), is passed over
        {255, -10272}  // (-32, -32), the last candidate
    };
    for (const auto& c : cases) EXPECT_EQ(table.offset[c.index], c.offset) << "entry " << c.index;

    // The set drops duplicates, so 256 members mean that no two entries coincide.
    const std::set<int32_t> entries(table.offset, table.offset + 256);
    EXPECT_EQ(entries.size(), 256u) << "every entry is a different displacement";
    EXPECT_EQ(entries.count(-4 + 320), 0u) << "(-4, 1) is not taken";
}

TEST(MotionTable, DependsOnWidth) {
    MotionTable a, b;
    BuildMotionTable(320, a);
    BuildMotionTable(640, b);
    EXPECT_EQ(b.offset[1], -640);
    EXPECT_EQ(b.offset[255], -32 - 32 * 640);
    int differing = 0;
    // Candidates in the same row (dy = 0) have no width in their offset, -1 and 1 for example, so
    // the two tables agree there and fewer than 256 entries differ.
    for (int i = 0; i < 256; ++i) differing += a.offset[i] != b.offset[i];
    EXPECT_GT(differing, 200);
}

}  // namespace
}  // namespace qb
