// QbX_ReadVisibleSize: the visible size of a padded track from its info text, with whether the text
// keeps one that fits, one that is passed over, or none.
#include <gtest/gtest.h>

#include "qobz/qobz_visible.h"

namespace qb::test {
namespace {

TEST(VisibleSizeFunction, TellsAFittingSizeFromARejectedOneAndFromNone) {
    const struct Case {
        const char* info;
        uint32_t flags, width, height;
    } cases[] = {
        {"visible=70x38", QBX_VISIBLE_FOUND, 70, 38},
        {"made by hand\nvisible=80x48\r", QBX_VISIBLE_FOUND, 80, 48},
        {"visible=81x48", QBX_VISIBLE_REJECTED, 80, 48},
        {"visible=70x0", QBX_VISIBLE_REJECTED, 80, 48},
        {"visible=70x38 ", QBX_VISIBLE_REJECTED, 80, 48},
        {"visible=", QBX_VISIBLE_REJECTED, 80, 48},
        {"made by hand", 0, 80, 48},
        {"", 0, 80, 48},
        {nullptr, 0, 80, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info ? c.info : "(null)");
        uint32_t width = 1, height = 1, flags = 99;
        ASSERT_EQ(QbX_ReadVisibleSize(c.info, 80, 48, &width, &height, &flags), QBX_OK);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    uint32_t value = 0;
    EXPECT_EQ(QbX_ReadVisibleSize("visible=1x1", 16, 16, nullptr, &value, &value), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_ReadVisibleSize("visible=1x1", 16, 16, &value, nullptr, &value), QBX_ERROR_ARGUMENT);
    EXPECT_EQ(QbX_ReadVisibleSize("visible=1x1", 16, 16, &value, &value, nullptr), QBX_ERROR_ARGUMENT);
}

}  // namespace
}  // namespace qb::test
