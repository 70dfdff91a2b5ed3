// PNG output through libpng.
#include "png_writer.h"

#include <png.h>
#include <setjmp.h>

#include <vector>

#include "pixel_expand.h"

namespace qb::tool {

namespace {

void OnPngError(png_structp png, png_const_charp message) {
    std::string* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Measured on 640x480 frames of the sample: libpng's defaults (level 6, every filter tried per
// row) write about 16 frames/s on one core; level 3 with the Up filter is several times faster for
// files a few percent larger.
#ifndef QB_PNG_LEVEL
#define QB_PNG_LEVEL 3
#endif
#ifndef QB_PNG_FILTER
#define QB_PNG_FILTER PNG_FILTER_UP
#endif
constexpr int kCompressionLevel = QB_PNG_LEVEL;
constexpr int kRowFilter = QB_PNG_FILTER;

}  // namespace

bool WritePng(FILE* file, uint32_t width, uint32_t height, const uint8_t* pixels, size_t pitch, std::string& error) {
    // Everything the error path must release lives outside the setjmp frame.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    if (png == nullptr) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        if (error.empty()) error = "out of memory";
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color_8 significant{};
    significant.red = 5;
    significant.green = 6;
    significant.blue = 5;
    png_set_sBIT(png, info, &significant);
    png_set_compression_level(png, kCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kRowFilter);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixels + y * pitch;
        for (uint32_t x = 0; x < width; ++x) ExpandXrgbPixel(src + 4 * x, &row[3 * x]);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace qb::tool
