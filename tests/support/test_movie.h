// Helpers shared by the container and interface tests: a movie object whose clock the test sets,
// and movie bytes held in an exact-size heap block so that any read beyond them traps under ASan.
#ifndef QB_TESTS_SUPPORT_TEST_MOVIE_H
#define QB_TESTS_SUPPORT_TEST_MOVIE_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "interface/streaming_movie_decoder.h"

namespace qb {

// Now returns `now`, then moves it on by `step` (0 by default, so time stands still unless the test
// moves it).
class TestMovie : public StreamingMovieDecoder {
public:
    double Now() override {
        double t = now;
        now += step;
        return t;
    }
    double now = 1000.0;
    double step = 0.0;
};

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
