// The visible-size line of a video track's info text; see visible_size.h.
#include "visible_size.h"

#include <string.h>

namespace qb {
namespace {

constexpr char kKey[] = "visible=";
constexpr size_t kKeyLength = sizeof kKey - 1;

// A decimal number of at most five digits at text[at..], which stops at `stop` or at the end.
bool ReadNumber(const std::string& text, size_t& at, char stop, uint32_t& value) {
    value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (++digits > 5) return false;
        value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
    }
    if (!digits) return false;
    return stop ? at < text.size() && text[at] == stop : at == text.size() || text[at] == '\r';
}

// The rest of the first line of the info text (up to its first zero, or `length`) that begins with
// the key; false when no line does.
bool FindVisibleLine(const char* info, size_t length, std::string& value) {
    if (!info) return false;
    const void* zero = memchr(info, 0, length);
    const std::string text(info, zero ? static_cast<const char*>(zero) - info : length);
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end - start >= kKeyLength && text.compare(start, kKeyLength, kKey) == 0) {
            value = text.substr(start + kKeyLength, end - start - kKeyLength);
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string VisibleSizeLine(uint32_t width, uint32_t height) {
    return kKey + std::to_string(width) + "x" + std::to_string(height);
}

bool ReadVisibleSize(const char* info, size_t length, uint32_t codedWidth, uint32_t codedHeight, uint32_t& width,
                     uint32_t& height) {
    width = codedWidth;
    height = codedHeight;
    std::string value;
    if (!FindVisibleLine(info, length, value)) return false;
    size_t at = 0;
    uint32_t w = 0, h = 0;
    if (!ReadNumber(value, at, 'x', w)) return false;
    ++at;
    if (!ReadNumber(value, at, 0, h)) return false;
    if (w == 0 || h == 0 || w > codedWidth || h > codedHeight) return false;
    width = w;
    height = h;
    return true;
}

bool HasVisibleSizeLine(const char* info, size_t length) {
    std::string value;
    return FindVisibleLine(info, length, value);
}

}  // namespace qb
