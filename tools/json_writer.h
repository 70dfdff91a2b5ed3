// A small JSON writer for the tool's machine-readable output, indented two spaces per level.
//
// Strings are arbitrary bytes (movie names and infos are not required to be text). Valid UTF-8 is
// written as it is; every byte that is not part of a valid UTF-8 sequence (a stray continuation
// byte, a truncated or overlong sequence, an encoded surrogate, a value above U+10FFFF) is written
// as the escape \udcXX, XX being the byte in hex: a lone low surrogate, U+DC80..U+DCFF, which no
// valid UTF-8 text can produce. A reader recovers the original bytes exactly by mapping those code
// points back to single bytes (Python: s.encode("utf-8", "surrogateescape")). Control characters,
// the quote and the backslash use the usual JSON escapes.
#ifndef QB_TOOLS_JSON_WRITER_H
#define QB_TOOLS_JSON_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qb::tool {

// Appends the JSON string literal (quotes included) for `size` bytes at `bytes`.
void AppendJsonString(std::string& out, const void* bytes, size_t size);

class JsonWriter {
public:
    JsonWriter() = default;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the innermost object.
    void Key(const char* name);

    void String(const void* bytes, size_t size);
    void String(const std::string& text) { String(text.data(), text.size()); }
    // A NUL-terminated byte string, or null when the pointer is null.
    void CString(const char* text);
    void Null();
    void Bool(bool value);
    void Int(int64_t value);
    void Uint(uint64_t value);
    // Finite numbers as people write them (30, 0.1, 1e+300), in the shortest form that reads back
    // as the same double; NaN and the
    // infinities, which JSON cannot express, are written as null.
    void Number(double value);
    // The same for a single-precision value, shortest as a float: 29.97f is 29.97, not
    // 29.969999313354492.
    void Float(float value);

    // The document so far, ended by a newline once the outermost value is closed.
    const std::string& Text() const { return out_; }

private:
    void BeforeValue();
    void Newline();

    std::string out_;
    std::vector<bool> hasMembers_;  // one entry per open object or array
    bool afterKey_ = false;
};

}  // namespace qb::tool

#endif  // QB_TOOLS_JSON_WRITER_H
