// PNG reading through libpng's simplified interface, and the numbered sequence
// around it.
#include "png_sequence_input.h"

#include <stdio.h>
#if QB_TOOL_STB_IMAGE
#include "stb_image.h"
#else
#include <png.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

namespace qb {
namespace {

constexpr uint32_t kMaxPngSide = 8192;

// The pattern is itself the format string, so it must hold exactly one conversion taking an int:
// "%04d" with 7 gives 0007.
std::string NumberedPath(const std::string& pattern, uint32_t n) {
    std::vector<char> buffer(pattern.size() + 32);
    snprintf(buffer.data(), buffer.size(), pattern.c_str(), static_cast<int>(n));
    return buffer.data();
}

// Opens the file for reading, so one that is present but unreadable counts as missing.
bool Exists(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

// Counts the files when constructed but decodes them one at a time in Next, so only the caller's
// image holds pixels. The count is a hint: Next checks again that each file exists.
class PngSequence : public FrameSource {
public:
    PngSequence(const std::string& pattern, uint32_t first) : pattern_(pattern), next_(first) {
        while (Exists(NumberedPath(pattern_, first + count_)) && count_ < 10000000) ++count_;
    }
    // Returns 1 with an image, 0 at the end and -1 with a message on failure. next_ advances only
    // on success, so a call after a failure tries the same number again.
    int Next(RgbImage& image, std::string* error) override {
        const std::string path = NumberedPath(pattern_, next_);
        if (!Exists(path)) {
            NoteGap();
            return 0;
        }
        bool alpha = false;
        if (!ReadPngFile(path, image, error, &alpha)) return -1;
        if (alpha) ++withAlpha_;
        // Width 0 means no image has been read yet; ReadPngFile refuses empty pictures, so a real
        // width cannot be mistaken for it.
        if (width_ == 0) {
            width_ = image.width;
            height_ = image.height;
        } else if (image.width != width_ || image.height != height_) {
            *error = path + " is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                     ", the sequence started at " + std::to_string(width_) + "x" + std::to_string(height_);
            return -1;
        }
        ++next_;
        return 1;
    }
    FrameRate Rate() const override { return {0, 1}; }
    uint64_t FrameCountHint() const override { return count_; }
    // Complete only once Next has returned 0: the gap is found there, and transparency is counted
    // as images are read.
    std::string EndNotice() const override {
        std::string notice = gap_;
        if (withAlpha_) {
            if (!notice.empty()) notice += "; ";
            notice += std::to_string(withAlpha_) + " image(s) had transparency, which was dropped";
        }
        return notice;
    }

private:
    // The sequence ends at the first missing number; files a little further on mean a gap.
    void NoteGap() {
        // With 12 missing, this looks at 13 to 112 and names the first file found. The n > next_
        // test ends the loop if n wraps to 0, which the upper bound alone would miss when next_ +
        // 100 is UINT32_MAX.
        for (uint32_t n = next_ + 1; n <= next_ + kGapLookAhead && n > next_; ++n) {
            if (!Exists(NumberedPath(pattern_, n))) continue;
            gap_ = NumberedPath(pattern_, next_) + " is missing: the sequence ends there, and " +
                   NumberedPath(pattern_, n) + " and any after it are left out";
            return;
        }
    }
    static constexpr uint32_t kGapLookAhead = 100;
    std::string gap_;
    uint64_t withAlpha_ = 0;
    std::string pattern_;
    uint32_t next_;
    uint64_t count_ = 0;
    uint32_t width_ = 0, height_ = 0;
};

}  // namespace

#if QB_TOOL_STB_IMAGE
// The Windows build reads PNG through stb's single-header reader, which drops alpha as asked.
bool ReadPngFile(const std::string& path, RgbImage& image, std::string* error, bool* hadAlpha) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    int width = 0, height = 0, channels = 0;
    // Reads only the header, so an oversized picture is refused before its pixels are decoded. stb
    // puts the file position back, which lets the load below start from the beginning.
    const bool known = stbi_info_from_file(f, &width, &height, &channels) != 0;
    if (known && (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxPngSide ||
                  static_cast<uint32_t>(height) > kMaxPngSide)) {
        *error = path + ": unsupported picture size " + std::to_string(width) + "x" + std::to_string(height);
        fclose(f);
        return false;
    }
    // Two channels are grey with alpha, four are RGB with alpha.
    if (hadAlpha) *hadAlpha = known && (channels == 2 || channels == 4);
    stbi_uc* rgb = known ? stbi_load_from_file(f, &width, &height, &channels, 3) : nullptr;
    fclose(f);
    if (!rgb) {
        *error = path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "not a PNG file");
        return false;
    }
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgb.assign(rgb, rgb + static_cast<size_t>(width) * height * 3);
    stbi_image_free(rgb);
    return true;
}
#else
bool ReadPngFile(const std::string& path, RgbImage& image, std::string* error, bool* hadAlpha) {
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    // When this fails, Exists decides whose message to use: if its own fopen fails too, errno
    // holds the reason; otherwise libpng's message describes the bad file.
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        *error = path + ": " + (Exists(path) ? png.message : std::string("cannot open: ") + std::strerror(errno));
        png_image_free(&png);
        return false;
    }
    if (png.width == 0 || png.height == 0 || png.width > kMaxPngSide || png.height > kMaxPngSide) {
        *error = path + ": unsupported picture size " + std::to_string(png.width) + "x" + std::to_string(png.height);
        png_image_free(&png);
        return false;
    }
    // Must come before the next assignment, which replaces the file's format with the requested
    // one. PNG_IMAGE_SIZE depends on that request too: 64x32 in RGB needs 6144 bytes.
    if (hadAlpha) *hadAlpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = PNG_FORMAT_RGB;
    image.width = png.width;
    image.height = png.height;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        *error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    // No png_image_free here: a successful finish has already released libpng's read state.
    return true;
}

#endif

std::unique_ptr<FrameSource> OpenPngSequence(const std::string& pattern, uint32_t first, std::string* error) {
    // UINT32_MAX stands for an unspecified start. If neither 0 nor 1 exists, the error below names
    // number 1.
    if (first == UINT32_MAX) first = Exists(NumberedPath(pattern, 0)) ? 0 : 1;
    if (!Exists(NumberedPath(pattern, first))) {
        *error = "no image " + NumberedPath(pattern, first) + " to start the sequence " + pattern;
        return nullptr;
    }
    return std::unique_ptr<FrameSource>(new PngSequence(pattern, first));
}

}  // namespace qb
