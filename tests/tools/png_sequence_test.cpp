// `qobz encode` on numbered PNG images: what it says about a sequence with a gap and about images
// with transparency, whose alpha it drops.
#include <gtest/gtest.h>
#include <png.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/tool_support.h"

namespace qb::test {
namespace {

// A 32x16 PNG, RGBA when `alpha`, else RGB.
bool WritePng(const std::string& path, bool alpha) {
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = 32;
    png.height = 16;
    png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // A smooth picture, which codes cleanly at once (so no other warning comes).
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = &pixels[static_cast<size_t>(y * 32 + x) * channels];
            p[0] = static_cast<uint8_t>(64 + 4 * x);
            p[1] = static_cast<uint8_t>(64 + 8 * y);
            p[2] = 128;
            if (alpha) p[3] = static_cast<uint8_t>(8 * x);
        }
    return png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

TEST(PngSequence, GapsAndDroppedTransparencyAreTold) {
    struct Case {
        const char* name;
        std::vector<int> numbers;  // files present
        bool alpha;
        const char* notice;  // null: no warning
        int frames;
    } cases[] = {
        {"whole", {0, 1, 2}, false, nullptr, 3},
        {"gap", {0, 1, 3, 4}, false, "2.png is missing: the sequence ends there, and ", 2},
        {"transparent", {0, 1}, true, "2 image(s) had transparency, which was dropped", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (int n : c.numbers) ASSERT_TRUE(WritePng(dir.File(std::to_string(n) + ".png"), c.alpha));
        const ToolResult r = RunTool({"encode", dir.File("%d.png"), "-o", dir.File("out.qobz")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(std::to_string(c.frames) + " frames"), std::string::npos) << r.out;
        if (c.notice)
            EXPECT_NE(r.err.find(c.notice), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace qb::test
