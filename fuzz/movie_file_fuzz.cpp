// The whole interface over a movie streamed from a file: the input less its last kControlBytes
// bytes is written to a scratch file and opened with OpenFile. The trailing bytes choose, besides
// the host's behaviour, the ring size (down to the smallest and just outside the allowed range),
// whether a reader thread refills the ring or NextFrame does, and whether the file lies where it
// is read unbuffered (the temporary directory) or in memory, where unbuffered opening is refused
// and the buffered fallback reads it, many times faster.
//
// Inputs are far smaller than the smallest ring, so when the last control byte is odd a padding
// chunk of about one ring (a little less or more, by that byte) is put in front of the MOVI list's
// first chunk and the sizes of the form and of MOVI grow to match: the frames after it then run
// around the end of the ring, and frames straddle it.
#include <string.h>

#include <vector>

#include "common/bytes.h"
#include "fuzz_support.h"
#include "movie_driver.h"

namespace {

constexpr uint32_t kSmallestRingBytes = 128 * 2048;

int32_t OpenFromFile(MovieInterface& movie, const OpenOptions* options, void* context) {
    // Paths that name nothing fail without disturbing the object.
    movie.OpenFile(nullptr, options);
    movie.OpenFile("", options);
    return movie.OpenFile(qb::fuzz::ScratchPath(*static_cast<bool*>(context)).c_str(), options);
}

void AddToSize(std::vector<uint8_t>& bytes, size_t at, uint32_t n) {
    qb::StoreLe32(&bytes[at], qb::LoadLe32(&bytes[at]) + n);
}

// The movie with a padding chunk of `pad` bytes of data inserted after the MOVI list type, or the
// movie unchanged when it has no MOVI list header.
std::vector<uint8_t> Stretched(const uint8_t* movie, size_t size, uint32_t pad) {
    std::vector<uint8_t> bytes(movie, movie + size);
    for (size_t i = 8; i + 4 <= size; ++i) {
        if (memcmp(movie + i, "MOVI", 4) != 0 || memcmp(movie + i - 8, "LIST", 4) != 0) continue;
        std::vector<uint8_t> chunk(8 + pad, 0);
        memcpy(chunk.data(), "JUNK", 4);
        qb::StoreLe32(&chunk[4], pad);
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(i + 4), chunk.begin(), chunk.end());
        AddToSize(bytes, i - 4, static_cast<uint32_t>(chunk.size()));
        if (size >= 8 && memcmp(movie, "RIFF", 4) == 0) AddToSize(bytes, 4, static_cast<uint32_t>(chunk.size()));
        break;
    }
    return bytes;
}

}  // namespace

QB_FUZZ_TARGET(movie_file) {
    size_t movieSize = 0;
    qb::fuzz::HostPlan plan = qb::fuzz::ReadHostPlan(data, size, &movieSize);
    // Small rings are the interesting ones here, so options are always given.
    plan.passOptions = true;
    bool inMemory = !plan.onDisk;
    bool written = false;
    if (plan.stretch & 1) {
        const uint32_t pad = kSmallestRingBytes - 4096 + (plan.stretch >> 1) * 67u;
        const std::vector<uint8_t> file = Stretched(data, movieSize, pad);
        written = qb::fuzz::WriteScratchFile(file.data(), file.size(), inMemory);
    } else {
        written = qb::fuzz::WriteScratchFile(data, movieSize, inMemory);
    }
    if (!written) return 0;
    qb::fuzz::Checksum sum;
    qb::fuzz::DriveMovie(plan, OpenFromFile, &inMemory, sum);
    sum.Finish();
    return 0;
}
