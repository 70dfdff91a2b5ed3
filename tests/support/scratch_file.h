// Scratch files for tests that read from disk: written in the test's working directory and removed
// when the object goes.
#ifndef QB_TESTS_SUPPORT_SCRATCH_FILE_H
#define QB_TESTS_SUPPORT_SCRATCH_FILE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace qb {

class ScratchFile {
public:
    ScratchFile(const std::string& name, const std::vector<uint8_t>& bytes) : path_(name) { Write(bytes); }
    ~ScratchFile() { remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's contents.
    void Write(const std::vector<uint8_t>& bytes) {
        FILE* f = fopen(path_.c_str(), "wb");
        if (!f) return;
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    const char* Path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Bytes whose every 4-byte group holds its own offset, so any misplaced byte shows.
inline std::vector<uint8_t> OffsetPattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i & ~size_t{3}) >> (8 * (i & 3)));
    return bytes;
}

}  // namespace qb

#endif  // QB_TESTS_SUPPORT_SCRATCH_FILE_H
