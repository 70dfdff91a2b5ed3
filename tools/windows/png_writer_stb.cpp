// PNG output through stb's single-header writer (the Windows build, which has no libpng). The
// picture's bytes are stored unchanged as 8-bit RGB; stb writes no sBIT chunk.
#include <stdio.h>

#include <vector>

#include "png_writer.h"
#include "stb_image_write.h"

namespace qb::tool {

namespace {

// Converts a picture of four-byte pixels to packed RGB and has stb encode it as PNG into a C
// stream. stb hands over its output through WriteToFile, which returns nothing, so a short write
// is remembered in this struct and WritePng looks at it after the encoder returns.
struct Sink {
    FILE* file;
    bool failed;
};

void WriteToFile(void* context, void* data, int size) {
    Sink* sink = static_cast<Sink*>(context);
    if (size > 0 && fwrite(data, 1, static_cast<size_t>(size), sink->file) != static_cast<size_t>(size))
        sink->failed = true;
}

}  // namespace

bool WritePng(FILE* file, uint32_t width, uint32_t height, const uint8_t* pixels, size_t pitch, std::string& error) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
        error = "a " + std::to_string(width) + "x" + std::to_string(height) + " picture cannot be written as PNG";
        return false;
    }
    // Widened to size_t before multiplying: at 65535 x 65535 the product does not fit in 32 bits.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixels + y * pitch;
        uint8_t* row = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            // The source holds blue first, so the three bytes are reversed; the fourth is not
            // read.
            row[3 * x + 0] = src[4 * x + 2];
            row[3 * x + 1] = src[4 * x + 1];
            row[3 * x + 2] = src[4 * x + 0];
        }
    }
    Sink sink{file, false};
    // A zero here means stb produced no image; a failed fwrite does not show in this result and is
    // tested separately below.
    if (!stbi_write_png_to_func(WriteToFile, &sink, static_cast<int>(width), static_cast<int>(height), 3, rgb.data(),
                                static_cast<int>(width * 3))) {
        error = "out of memory";
        return false;
    }
    if (sink.failed) {
        error = "write failed";
        return false;
    }
    return true;
}

}  // namespace qb::tool
