// Argument helpers shared by the tool's commands.
#include "command_line.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace qb::tool {

void PrintError(const std::string& message) { fprintf(stderr, "qobz: %s\n", message.c_str()); }

void PrintWarning(const std::string& message) { fprintf(stderr, "qobz: warning: %s\n", message.c_str()); }

std::string Plural(uint64_t count, const char* noun, const char* plural) {
    std::string out = std::to_string(count) + " ";
    if (count == 1) return out + noun;
    return out + (plural != nullptr ? std::string(plural) : std::string(noun) + "s");
}

bool ParseUnsigned(const char* text, uint64_t limit, uint64_t& value) {
    if (text == nullptr || *text == 0) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests the limit before multiplying, so v cannot overflow. With limit 4294967295, v =
        // 429496729 accepts a 5 but refuses a 6, since (limit - 6) / 10 is 429496728.
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool ParsePositive(const char* text, double& value) {
    if (text == nullptr || *text == 0) return false;
    char* end = nullptr;
    const double v = strtod(text, &end);
    // strtod stops at the first character it cannot use, so trailing text such as the s in "5s"
    // fails here, as do zero, infinity and NaN.
    if (*end != 0 || !isfinite(v) || !(v > 0)) return false;
    value = v;
    return true;
}

bool ParseTime(const char* text, double& seconds) {
    // The character set keeps out what strtod would otherwise accept: signs, spaces, exponents,
    // hex and inf.
    if (text == nullptr || *text == 0 || text[strspn(text, "0123456789:.")] != 0) return false;
    double total = 0;
    int fields = 0;
    for (const char* p = text;; ++fields) {
        // Each field: digits, and in the last one a fraction; whole fields below 60 after the first.
        if (*p < '0' || *p > '9' || fields > 2) return false;
        char* end = nullptr;
        const double v = strtod(p, &end);
        const bool last = *end != ':';
        if (!last && memchr(p, '.', static_cast<size_t>(end - p)) != nullptr) return false;
        if (fields > 0 && !(v < 60)) return false;
        // Earlier fields move up one unit: "1:02:03" goes 1, 62, 3723.
        total = total * 60 + v;
        if (last) {
            if (*end != 0 || !isfinite(total)) return false;
            break;
        }
        // After a trailing colon this points at the terminator, which the digit test then refuses.
        p = end + 1;
    }
    seconds = total;
    return true;
}

// Unlike the parsers above, this can change first or end even when it returns false: "3:x" leaves
// first at 3.
bool ParseFrameRange(const char* text, uint64_t& first, uint64_t& end) {
    constexpr uint64_t kLimit = 0xFFFFFFFFu;
    if (text == nullptr) return false;
    const char* colon = strchr(text, ':');
    if (colon == nullptr) {
        if (!ParseUnsigned(text, kLimit, first)) return false;
        end = first + 1;
        return true;
    }
    const std::string left(text, colon), right(colon + 1);
    first = 0;
    // One past the largest frame number, so "A:" includes frame 4294967295.
    end = kLimit + 1;
    if (!left.empty() && !ParseUnsigned(left.c_str(), kLimit, first)) return false;
    if (!right.empty() && !ParseUnsigned(right.c_str(), kLimit, end)) return false;
    return first < end;
}

}  // namespace qb::tool
