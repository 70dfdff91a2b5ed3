/*
 * Checks pixel conversion and rectangle clipping against a slow model that builds each destination
 * pixel byte by byte. Buffers start out filled with a guard byte, and whole buffers are compared,
 * so a stray write shows up as well as a wrong pixel. The clipping test feeds the result of
 * ClipPictureRect into ConvertPixels, as the two must agree on where a row starts. Random pictures
 * use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video/convert_pixels.h"

namespace qb {
namespace {

constexpr uint32_t kRgb555 = 1, kRgb565 = 2, kXrgb32 = 3;
constexpr uint8_t kGuardByte = 0xAB;

// Any format other than kXrgb32 counts as two bytes, so this must not be used to size a buffer for
// an unknown format.
uint32_t PixelBytes(uint32_t format) { return format == kXrgb32 ? 4 : 2; }

// The destination bytes of one source pixel, written out from the format definitions.
std::vector<uint8_t> Converted(uint32_t format, uint16_t p) {
    uint32_t v = p;
    // The mask drops green's lowest bit, then red and green move down one place while blue stays:
    // 0x07E0 becomes 0x03E0, and 0x0020 becomes 0.
    if (format == kRgb555) v = ((p & 0xFFC0) >> 1) | (p & 0x001F);
    // Each channel is shifted up to 8 bits with zeros below, not with its high bits repeated, so
    // white 0xFFFF gives 0x00F8FCF8.
    if (format == kXrgb32) v = ((p >> 11) << 3) << 16 | (((p >> 5) & 63) << 2) << 8 | (p & 31) << 3;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < PixelBytes(format); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

TEST(ConvertPixels, PixelValues) {
    const struct {
        uint32_t format;
        uint16_t source;
        uint32_t expected;
    } cases[] = {
        {kRgb555, 0xFFFF, 0x7FFF},     {kRgb555, 0xF800, 0x7C00},     {kRgb555, 0x07E0, 0x03E0},
        {kRgb555, 0x0020, 0x0000},     {kRgb555, 0x001F, 0x001F},     {kRgb565, 0xABCD, 0xABCD},
        {kXrgb32, 0xF800, 0x00F80000}, {kXrgb32, 0x07E0, 0x0000FC00}, {kXrgb32, 0x001F, 0x000000F8},
        {kXrgb32, 0xFFFF, 0x00F8FCF8},
    };
    for (const auto& c : cases) {
        // Two pixels in a row, so the paired Rgb555 path sees the value in both halves.
        const uint16_t source[2] = {c.source, c.source};
        // In the 16-bit formats both pixels land in out[0] and out[1] is left alone; in Xrgb32
        // each pixel has its own element.
        uint32_t out[2] = {0xDEADBEEF, 0xDEADBEEF};
        ConvertPixels(out, 8, source, 4, 2, 1, c.format);
        const uint32_t got = c.format == kXrgb32 ? out[0] : out[0] & 0xFFFF;
        EXPECT_EQ(got, c.expected) << "format " << c.format << " pixel " << std::hex << c.source;
        EXPECT_EQ(c.format == kXrgb32 ? out[1] : out[0] >> 16, c.expected);
    }
}

// Converts a width x height rectangle of a random picture into a guarded buffer and checks that
// every row lands `step` bytes after the previous one and that no other byte changes.
void CheckRows(uint32_t format, uint32_t width, uint32_t height, int32_t pitch, int32_t step) {
    // Wider than the rectangles tested, so the source pitch of 80 bytes has to skip pixels at the
    // end of each row. A case wider than 40 would read into the next row.
    constexpr uint32_t kPictureWidth = 40;
    std::mt19937 random(width * 131 + height);
    std::vector<uint16_t> picture(kPictureWidth * height);
    for (uint16_t& p : picture) p = static_cast<uint16_t>(random());
    const size_t rowBytes = size_t(width) * PixelBytes(format);
    // Bytes from the start of the lowest row to the end of the highest: 8x4 in Rgb565 with step 16
    // gives 3 * 16 + 16 = 64. The height must be at least 1, since the unsigned height - 1 would
    // wrap.
    const size_t reach = (height - 1) * size_t(step < 0 ? -step : step) + rowBytes;
    std::vector<uint8_t> buffer(2 * reach + 64, kGuardByte);
    // With a negative step row 0 sits near the buffer's end and later rows go down. In the 64-byte
    // example the buffer has 192 bytes, row 0 starts at 192 - 32 - 16 = 144 and row 3 at 96.
    const size_t origin = step < 0 ? buffer.size() - 32 - rowBytes : 32;
    ConvertPixels(&buffer[origin], pitch, picture.data(), 2 * kPictureWidth, width, height, format);

    std::vector<uint8_t> expected(buffer.size(), kGuardByte);
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t i = 0; i < width; ++i) {
            const std::vector<uint8_t> bytes = Converted(format, picture[r * kPictureWidth + i]);
            // Rows are placed by `step`, not `pitch`, so a pitch whose low bits are not cleared as
            // expected fails the comparison.
            std::copy(bytes.begin(), bytes.end(),
                      expected.begin() + origin + int64_t(r) * step + i * PixelBytes(format));
        }
    }
    EXPECT_EQ(buffer, expected) << "format " << format << ", " << width << "x" << height << ", pitch " << pitch;
}

// The low bits are dropped from the pitch's size, whatever its sign: Rgb565 turns 17 into 16 and
// -17 into -16, not -18. Rgb555 keeps odd pitches such as 11. Widths 5 and 17 leave a single pixel
// after the pairs, and the 1x1 case shows that pitch 0 is fine for one row.
TEST(ConvertPixels, RowSteps) {
    const struct {
        uint32_t format, width, height;
        int32_t pitch, step;
    } cases[] = {
        {kRgb565, 8, 4, 17, 16},   {kRgb565, 8, 4, -17, -16},  {kRgb565, 8, 4, -16, -16}, {kXrgb32, 5, 3, 23, 20},
        {kXrgb32, 5, 3, -23, -20}, {kXrgb32, 4, 3, -16, -16},  {kRgb555, 16, 3, 34, 34},  {kRgb555, 16, 3, -32, -32},
        {kRgb555, 5, 4, 11, 11},   {kRgb555, 17, 2, -35, -35}, {kRgb565, 1, 1, 0, 0},
    };
    for (const auto& c : cases) CheckRows(c.format, c.width, c.height, c.pitch, c.step);
}

// Unknown formats and an empty width or height must leave the destination untouched.
TEST(ConvertPixels, NothingToWrite) {
    const uint16_t source[4] = {1, 2, 3, 4};
    const struct {
        uint32_t format, width, height;
    } cases[] = {{0, 2, 2}, {4, 2, 2}, {0xFFFFFFFF, 2, 2}, {kRgb565, 0, 2}, {kXrgb32, 2, 0}, {kRgb555, 0, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(32, kGuardByte);
        ConvertPixels(buffer.data(), 8, source, 4, c.width, c.height, c.format);
        EXPECT_EQ(buffer, std::vector<uint8_t>(32, kGuardByte)) << "format " << c.format;
    }
}

// A host rectangle partly or wholly outside the picture converts only the part inside, each pixel
// at the place it has in the unclipped destination.
TEST(ConvertPixels, ClipsToThePicture) {
    constexpr uint32_t kW = 20, kH = 12;
    std::vector<uint16_t> picture(kW * kH);
    std::mt19937 random(7);
    for (uint16_t& p : picture) p = static_cast<uint16_t>(random());
    const struct {
        int32_t x, y;
        uint32_t width, height;
        // Whether any pixel falls within the picture, which is also what ClipPictureRect must
        // return. Touching an edge is not enough: x = 20 starts just past the last column, and x =
        // -8 with width 8 ends just before the first.
        bool inside;
    } rects[] = {
        {-3, -2, 8, 5, true},
        {15, 9, 10, 10, true},
        {-5, 3, 30, 4, true},
        {4, -20, 3, 40, true},
        {0, 0, kW, kH, true},
        {20, 0, 4, 4, false},
        {-8, 0, 8, 4, false},
        {0, -5, 4, 5, false},
        {0, 12, 4, 4, false},
        {3, 3, 0, 4, false},
        {-2147483647 - 1, -2147483647 - 1, 0xFFFFFFFF, 0xFFFFFFFF, true},
    };
    for (const auto& r : rects) {
        for (uint32_t format : {kRgb555, kRgb565, kXrgb32}) {
            for (int sign : {1, -1}) {
                SCOPED_TRACE(testing::Message() << "rect " << r.x << "," << r.y << " " << r.width << "x" << r.height
                                                << " format " << format << " sign " << sign);
                // Lay the destination out for the clipped part only (huge rectangles have no room
                // for the rest) and place it where the unclipped rectangle would.
                const int64_t left = std::max<int64_t>(r.x, 0), top = std::max<int64_t>(r.y, 0);
                // Added in 64 bits because the last rectangle would wrap in 32: -2147483648 +
                // 4294967295 is 2147483647, which is then cut to 20.
                const int64_t right = std::min<int64_t>(int64_t(r.x) + r.width, kW);
                const int64_t bottom = std::min<int64_t>(int64_t(r.y) + r.height, kH);
                // Row steps: Rgb555 uses an odd pitch as it is; the others get pitches whose low
                // bits the format clears.
                const int32_t step = sign * int32_t(kW * PixelBytes(format) + (format == kRgb555 ? 7 : 8));
                // For Rgb565 a step of 48 is passed as pitch 49, for Xrgb32 88 as 91.
                const int32_t pitch = step + sign * (format == kRgb565 ? 1 : format == kXrgb32 ? 3 : 0);
                std::vector<uint8_t> buffer(kH * (kW * 4 + 8) + 64, kGuardByte);
                const size_t clippedOrigin = sign > 0 ? 32 : buffer.size() - 32 - kW * PixelBytes(format);
                // Distance from the unclipped origin to the first visible pixel. For the rectangle
                // at -3,-2 in Rgb565 with step 48 it is 2 * 48 + 3 * 2 = 102, and with step -48 it
                // is -90.
                const int64_t skipped = (top - r.y) * step + (left - r.x) * int64_t(PixelBytes(format));
                // The unclipped origin may lie far outside the buffer, where pointer arithmetic is
                // undefined, so the subtraction is done on integers.
                uint8_t* const destination = reinterpret_cast<uint8_t*>(
                    reinterpret_cast<uintptr_t>(&buffer[clippedOrigin]) - static_cast<uintptr_t>(skipped));

                ClippedRect out;
                const bool any = ClipPictureRect(picture.data(), kW, kH, r.x, r.y, r.width, r.height, pitch,
                                                 destination, format, &out);
                ASSERT_EQ(any, r.inside);
                std::vector<uint8_t> expected(buffer.size(), kGuardByte);
                if (any) {
                    EXPECT_EQ(out.source, picture.data() + top * kW + left);
                    EXPECT_EQ(out.sourcePitch, int32_t(2 * kW));
                    // Clipping must skip rows by the same step as the conversion: using pitch 49
                    // instead of 48 for two skipped rows would put everything 2 bytes off.
                    ConvertPixels(out.destination, pitch, out.source, out.sourcePitch, out.width, out.height, format);
                    for (int64_t y = top; y < bottom; ++y) {
                        for (int64_t x = left; x < right; ++x) {
                            const std::vector<uint8_t> bytes = Converted(format, picture[y * kW + x]);
                            std::copy(
                                bytes.begin(), bytes.end(),
                                expected.begin() + clippedOrigin + (y - top) * step + (x - left) * PixelBytes(format));
                        }
                    }
                }
                EXPECT_EQ(buffer, expected);
            }
        }
    }
    ClippedRect out;
    // The null destination is never written to, as these two calls only clip.
    EXPECT_FALSE(ClipPictureRect(picture.data(), kW, kH, 0, 0, 4, 4, 8, nullptr, 4, &out)) << "unknown format";
    EXPECT_FALSE(ClipPictureRect(nullptr, kW, kH, 0, 0, 4, 4, 8, nullptr, kRgb565, &out)) << "no picture";
}

}  // namespace
}  // namespace qb
