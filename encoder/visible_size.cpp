// The visible-size line of a video track's info text; see visible_size.h.
#include "visible_size.h"

#include <string.h>

namespace qb {
namespace {

// A decimal number of at most five digits at text[at..], which stops at `stop` or at the end.
bool ReadNumber(const std::string& text, size_t& at, char stop, uint32_t& value) {
    value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // A sixth digit fails the read, leading zeros included, so value never passes 99999 and
        // cannot overflow.
        if (++digits > 5) return false;
        value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
    }
    if (!digits) return false;
    // On success with a stop character, at is left on it for the caller to step over. With stop 0
    // the number must end the line, though a '\r' is accepted so that CRLF text reads too.
    return stop ? at < text.size() && text[at] == stop : at == text.size() || text[at] == '\r';
}

}  // namespace

std::string VisibleSizeLine(uint32_t width, uint32_t height) {
    return "visible=" + std::to_string(width) + "x" + std::to_string(height);
}

bool ReadVisibleSize(const char* info, size_t length, uint32_t codedWidth, uint32_t codedHeight, uint32_t& width,
                     uint32_t& height) {
    // Set before any check, so a false return still leaves the caller the coded size.
    width = codedWidth;
    height = codedHeight;
    if (!info) return false;
    const void* zero = memchr(info, 0, length);
    const std::string text(info, zero ? static_cast<const char*>(zero) - info : length);
    static const char kKey[] = "visible=";
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // The first line that begins with the key decides: if its numbers are bad, later lines are
        // not tried.
        if (line.compare(0, sizeof kKey - 1, kKey) == 0) {
            size_t at = sizeof kKey - 1;
            uint32_t w = 0, h = 0;
            if (!ReadNumber(line, at, 'x', w)) return false;
            ++at;
            if (!ReadNumber(line, at, 0, h)) return false;
            // The visible size may only crop: with a coded 1920x1088, 1920x1080 is accepted and
            // 1920x1090 refused.
            if (w == 0 || h == 0 || w > codedWidth || h > codedHeight) return false;
            width = w;
            height = h;
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace qb
