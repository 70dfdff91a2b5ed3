// The shared pieces of the fuzz entry points; see fuzz_support.h.
#include "fuzz_support.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace qb {
namespace fuzz {
namespace {

// The vector is built on first use, because registrars in other source files run during static
// initialisation in no fixed order and may call this first.
std::vector<Target>& Registry() {
    static std::vector<Target> registry;
    return registry;
}

// Removes the scratch file when the process ends normally.
struct ScratchFile {
    std::string path;
    ~ScratchFile() {
        if (!path.empty()) {
            // The error_code overload reports failure without throwing, which a destructor must
            // not do.
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
};

}  // namespace

bool RegisterTarget(const char* name, EntryPoint run) {
    Registry().push_back(Target{name, run});
    return true;
}

// The pointer reaches into the vector's own storage, so a later RegisterTarget can leave it
// dangling.
const Target* Targets(size_t* count) {
    *count = Registry().size();
    return Registry().data();
}

const Target* FindTarget(const std::string& name) {
    for (const Target& target : Registry()) {
        if (name == target.name) return &target;
    }
    return nullptr;
}

ExactBlock::ExactBlock(const uint8_t* data, size_t size) : data_(new uint8_t[size]), size_(size) {
    // A zero size skips the copy, since memcpy may not be given a null source even for no bytes.
    if (size) memcpy(data_, data, size);
}

ExactBlock::ExactBlock(size_t size, uint8_t fill) : data_(new uint8_t[size]), size_(size) {
    if (size) memset(data_, fill, size);
}

ExactBlock::~ExactBlock() { delete[] data_; }

// Folding is bookkeeping, not code under test: coverage tracing here would only slow the search.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void Checksum::Fold(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t sum = sum_;
    size_t i = 0;
    // Whole 8-byte words go first, then the tail byte by byte: 11 bytes make one word and three
    // single steps. memcpy allows unaligned input.
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, sizeof word);
        sum = (sum ^ word) * 0x100000001B3ull;
        // Multiplication carries changes only upwards, so the shift brings high bits back down.
        sum ^= sum >> 29;
    }
    for (; i < size; ++i) sum = (sum ^ bytes[i]) * 0x100000001B3ull;
    sum_ = sum;
}

void Checksum::FoldValue(uint64_t value) { Fold(&value, sizeof value); }

void Checksum::FoldString(const char* text) {
    if (!text) {
        FoldValue(0x6E756C6Cu);
        return;
    }
    // Including the terminator keeps "ab" then "c" distinct from "a" then "bc".
    Fold(text, strlen(text) + 1);
}

void Checksum::Finish() {
    // The branch makes the sum's definedness matter; the store keeps it from being optimised away.
    static volatile uint64_t sink;
    if (sum_ == 0) {
        sink = sink + 1;
    } else {
        sink = sum_;
    }
}

uint8_t ControlBytes::U8() { return position_ < size_ ? data_[position_++] : 0; }

uint16_t ControlBytes::U16() {
    // Reading the low byte in its own statement fixes the order, which the operands of | would
    // not. Bytes 34 12 give 0x1234; a lone 34 gives 0x0034.
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
}

uint32_t ControlBytes::U32() {
    const uint32_t low = U16();
    return low | (static_cast<uint32_t>(U16()) << 16);
}

const std::string& ScratchPath(bool inMemory) {
    // Each slot keeps the path chosen on its first call, so later writes reuse one file.
    static ScratchFile files[2];
    ScratchFile& file = files[inMemory ? 1 : 0];
    if (file.path.empty()) {
        std::random_device random;
        const uint64_t tag = (static_cast<uint64_t>(random()) << 32) ^ random();
        char name[48];
        snprintf(name, sizeof name, "qobz-fuzz-%016llx.qbz", static_cast<unsigned long long>(tag));
        std::error_code error;
        std::filesystem::path directory = std::filesystem::temp_directory_path(error);
        if (error) directory = ".";
        if (inMemory && std::filesystem::is_directory("/dev/shm", error)) directory = "/dev/shm";
        file.path = (directory / name).string();
    }
    return file.path;
}

bool WriteScratchFile(const uint8_t* data, size_t size, bool inMemory) {
    FILE* file = fopen(ScratchPath(inMemory).c_str(), "wb");
    if (!file) return false;
    const bool written = size == 0 || fwrite(data, 1, size, file) == size;
    // fclose runs first so the file is closed even after a short write, and its result catches
    // buffered data that fails to reach the file.
    return fclose(file) == 0 && written;
}

}  // namespace fuzz
}  // namespace qb
