// JSON output with a lossless escape for bytes that are not UTF-8.
#include "json_writer.h"

#include <charconv>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace qb::tool {

namespace {

// The shortest text that reads back as the same value, written as std::to_chars writes it. Standard
// libraries without floating-point to_chars (the WebAssembly build's) get the same text from printf:
// the fewest significant digits that read back exactly, in fixed or scientific notation, whichever
// is shorter (fixed on a tie).
template <typename T>
void AppendShortest(std::string& out, T value) {
    // Both branches fit in 64 characters: a double in scientific form needs at most 24, as in a
    // sign, 17 digits, a point and e-308.
    char buf[64];
#if defined(__cpp_lib_to_chars)
    // The overload follows T, so a float gets the shortest digits for a float. to_chars writes no
    // terminating NUL, hence the append up to r.ptr.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
#else
    // Tries 1 to 16 digits and stops at the first text that converts back to the same T. If none
    // does, digits ends at 17, which is enough for every double, so that case needs no test.
    int digits = 1;
    for (; digits < 17; ++digits) {
        snprintf(buf, sizeof buf, "%.*e", digits - 1, static_cast<double>(value));
        if (static_cast<T>(strtod(buf, nullptr)) == value) break;
    }
    char scientific[64];
    snprintf(scientific, sizeof scientific, "%.*e", digits - 1, static_cast<double>(value));
    const char* e = strchr(scientific, 'e');
    const int exponent = e != nullptr ? atoi(e + 1) : 0;
    // Decimals needed for the same digits in fixed notation: 29.97 is 2.997e+01, 4 digits and
    // exponent 1, so 4 - 1 - 1 = 2. For 30, 3e+01 gives -1, raised to 0.
    const int decimals = digits - 1 - exponent > 0 ? digits - 1 - exponent : 0;
    // A value such as 1e+300 overflows buf and is cut to 63 characters. That is still longer than
    // any scientific form, so the cut text is not chosen below.
    snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(value));
    out += strlen(buf) <= strlen(scientific) ? buf : scientific;
#endif
}

void AppendEscape(std::string& out, unsigned value) {
    char buf[8];
    // The mask holds the value to four hex digits, so the escape is six characters and fits buf
    // with its NUL.
    snprintf(buf, sizeof buf, "\\u%04x", value & 0xFFFFu);
    out += buf;
}

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the bytes there are not one.
size_t Utf8SequenceLength(const uint8_t* p, size_t left) {
    // Reads a byte before looking at left, so the caller must pass at least one.
    const uint8_t b0 = p[0];
    if (b0 < 0x80) return 1;
    size_t n;
    uint32_t min, cp;
    // C0 and C1 are left out because they could only begin overlong forms, and F5 and up because
    // they lie beyond U+10FFFF. min is the smallest code point that needs n bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, min = 0x80, cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, min = 0x800, cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, min = 0x10000, cp = b0 & 0x07u;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below 0x800, and is overlong; ED A0 80 gives the surrogate D800; F4
    // 90 80 80 gives 0x110000, too large.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

void AppendJsonString(std::string& out, const void* bytes, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    out += '"';
    size_t i = 0;
    while (i < size) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        AppendEscape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const size_t n = Utf8SequenceLength(p + i, size - i);
        if (n == 0) {
            AppendEscape(out, 0xDC00u | c);
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(p + i), n);
            i += n;
        }
    }
    out += '"';
}

void JsonWriter::Newline() {
    out_ += '\n';
    // The depth is the number of open containers, so the End methods pop their entry first to line
    // the closing bracket up with the line that opened it.
    out_.append(2 * hasMembers_.size(), ' ');
}

void JsonWriter::BeforeValue() {
    // Key has already written the comma and the indentation for this member, so its value
    // continues on the same line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // The outermost value has no container around it and gets neither comma nor line break.
    if (!hasMembers_.empty()) {
        if (hasMembers_.back()) out_ += ',';
        hasMembers_.back() = true;
        Newline();
    }
}

void JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    hasMembers_.push_back(false);
}

void JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    hasMembers_.push_back(false);
}

void JsonWriter::EndObject() {
    // Needs a matching BeginObject, since back() on an empty stack is undefined. An object without
    // members closes on the same line, as {}.
    const bool any = hasMembers_.back();
    hasMembers_.pop_back();
    if (any) Newline();
    out_ += '}';
    if (hasMembers_.empty()) out_ += '\n';
}

void JsonWriter::EndArray() {
    const bool any = hasMembers_.back();
    hasMembers_.pop_back();
    if (any) Newline();
    out_ += ']';
    if (hasMembers_.empty()) out_ += '\n';
}

void JsonWriter::Key(const char* name) {
    // Separates this member from the one before; setting afterKey_ below then makes the next
    // BeforeValue skip that work. Exactly one value must follow each key.
    BeforeValue();
    AppendJsonString(out_, name, strlen(name));
    out_ += ": ";
    afterKey_ = true;
}

void JsonWriter::String(const void* bytes, size_t size) {
    BeforeValue();
    AppendJsonString(out_, bytes, size);
}

void JsonWriter::CString(const char* text) {
    if (text == nullptr) {
        Null();
    } else {
        String(text, strlen(text));
    }
}

void JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::Int(int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::Uint(uint64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::Number(double value) {
    // Tested before BeforeValue because Null calls it too; a second call would clear afterKey_
    // early or add a stray comma.
    if (!isfinite(value)) {
        Null();
        return;
    }
    BeforeValue();
    AppendShortest(out_, value);
}

void JsonWriter::Float(float value) {
    if (!isfinite(value)) {
        Null();
        return;
    }
    BeforeValue();
    // Passing the float unwidened selects the single-precision digits.
    AppendShortest(out_, value);
}

}  // namespace qb::tool
