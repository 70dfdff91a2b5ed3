// Reading a whole file into memory, for the commands that look at a movie in memory.
#ifndef QB_TOOLS_FILE_BYTES_H
#define QB_TOOLS_FILE_BYTES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace qb::tool {

// Largest file read into memory: OpenMemory counts bytes in 32 bits.
constexpr uint64_t kLargestMovieBytes = 0xFFFFFFFFu;

// Reads the file at `path`. On failure returns false with `error` set to one line naming the
// path and the reason.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace qb::tool

#endif  // QB_TOOLS_FILE_BYTES_H
