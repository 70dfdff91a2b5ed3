// Shared pieces of the fuzz entry points: an exact-size copy of the input (so a read one byte past
// it traps under AddressSanitizer), a checksum every output byte is folded into (so a read of
// uninitialised memory shows when inputs are replayed under valgrind), a reader of control bytes
// that yields zeros past its end, and the registry through which the replay program finds every
// entry point.
//
// A target is written once:
//
//     QB_FUZZ_TARGET(pframe) { ... return 0; }
//
// which defines the entry point qb::fuzz::Run_pframe and registers it under its name. Built with
// QB_FUZZ_LIBFUZZER defined, the same file also provides LLVMFuzzerTestOneInput.
#ifndef QB_FUZZ_FUZZ_SUPPORT_H
#define QB_FUZZ_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qb {
namespace fuzz {

using EntryPoint = int (*)(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    EntryPoint run;
};

// Adds a target to the registry; called from the static registrars of QB_FUZZ_TARGET.
bool RegisterTarget(const char* name, EntryPoint run);
// The registered targets, in no particular order, and their number.
const Target* Targets(size_t* count);
// The target of that name, or null.
const Target* FindTarget(const std::string& name);

// A heap block of exactly `size` bytes holding a copy of `data` (size 0 gives a block no byte of
// which may be read). Never null unless memory runs out.
class ExactBlock {
public:
    ExactBlock(const uint8_t* data, size_t size);
    explicit ExactBlock(size_t size, uint8_t fill = 0xA5);
    ~ExactBlock();
    ExactBlock(const ExactBlock&) = delete;
    ExactBlock& operator=(const ExactBlock&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_;
    size_t size_;
};

// Folds bytes into a running sum. Finish() branches on the sum, which is where valgrind reports a
// value that came from uninitialised memory.
class Checksum {
public:
    void Fold(const void* data, size_t size);
    void FoldValue(uint64_t value);
    // A NUL-terminated string, terminator included; null folds a marker.
    void FoldString(const char* text);
    void Finish();

private:
    uint64_t sum_ = 0x9E3779B97F4A7C15ull;
};

// Control bytes read in order, little-endian; past the end every value is 0.
class ControlBytes {
public:
    ControlBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    size_t Remaining() const { return size_ - position_; }
    size_t Position() const { return position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// A file path unique to this process that WriteScratchFile fills, removed at exit: in the system's
// temporary directory, or with inMemory in a memory-backed directory where there is one (/dev/shm),
// which is much faster to rewrite for every input but refuses unbuffered reads.
const std::string& ScratchPath(bool inMemory = false);
// Writes size bytes to ScratchPath(inMemory), replacing what it held. False when it cannot.
bool WriteScratchFile(const uint8_t* data, size_t size, bool inMemory = false);

}  // namespace fuzz
}  // namespace qb

#if defined(QB_FUZZ_LIBFUZZER)
#define QB_FUZZ_LIBFUZZER_ENTRY(name) \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return qb::fuzz::Run_##name(data, size); }
#else
#define QB_FUZZ_LIBFUZZER_ENTRY(name)
#endif

#define QB_FUZZ_TARGET(name)                                                                  \
    namespace qb {                                                                            \
    namespace fuzz {                                                                          \
    int Run_##name(const uint8_t* data, size_t size);                                         \
    [[maybe_unused]] static const bool registered_##name = RegisterTarget(#name, Run_##name); \
    }                                                                                         \
    }                                                                                         \
    QB_FUZZ_LIBFUZZER_ENTRY(name)                                                             \
    int qb::fuzz::Run_##name(const uint8_t* data, size_t size)

#endif  // QB_FUZZ_FUZZ_SUPPORT_H
