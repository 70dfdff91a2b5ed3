// Test support shared by the container and interface tests: a movie object whose clock the test sets,
// and movie bytes held in an exact-size heap block so that any read beyond them traps under ASan.
#ifndef QB_TESTS_SUPPORT_TEST_MOVIE_H
#define QB_TESTS_SUPPORT_TEST_MOVIE_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "interface/controlled_clock_movie.h"

namespace qb {

// The library is built without run-time type information, so tests use its own subclass with a
// settable clock rather than deriving one of their own.
using TestMovie = ControlledClockMovie;

class ExactBytes {
public:
    explicit ExactBytes(const std::vector<uint8_t>& bytes) : ExactBytes(bytes.data(), bytes.size()) {}
    ExactBytes(const uint8_t* bytes, size_t size) : size_(size), data_(new uint8_t[size ? size : 1]) {
        if (size) memcpy(data_.get(), bytes, size);
    }
    const uint8_t* data() const { return data_.get(); }
    uint32_t size() const { return static_cast<uint32_t>(size_); }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

}  // namespace qb

#endif  // QB_TESTS_SUPPORT_TEST_MOVIE_H
