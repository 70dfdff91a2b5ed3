// Little-endian loads, four-character tags and the wrapping integer operations.
#include "common/bytes.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Bytes, LittleEndianLoadsAndTags) {
    // The last byte has its top bit set, so the signed load must give a negative number.
    const uint8_t b[4] = {0x52, 0x49, 0x46, 0xF6};
    EXPECT_EQ(LoadLe16(b), 0x4952u);
    EXPECT_EQ(LoadLe32(b), 0xF6464952u);
    EXPECT_EQ(LoadLe32s(b), static_cast<int32_t>(0xF6464952u));
    EXPECT_EQ(FourCc("RIFF"), 0x46464952u);
    EXPECT_EQ(FourCc("std_"), 0x5F647473u);
}

TEST(Bytes, WrappingArithmetic) {
    EXPECT_EQ(WrapAdd32(INT32_MAX, 1), INT32_MIN);
    // The product is 2^32, whose low 32 bits are zero.
    EXPECT_EQ(WrapMul32(0x10000, 0x10000), 0);
    EXPECT_EQ(Sar32(-1, 16), -1);
    // The shift rounds down, where a division by 65536 would give -1.
    EXPECT_EQ(Sar32(-65537, 16), -2);
    EXPECT_EQ(WrapShl32(0x40000000, 1), INT32_MIN);
}

}  // namespace
}  // namespace qb
