// Whole-file reads with a size limit and one-line error messages.
#include "file_bytes.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace qb::tool {

// Checks that the path is a regular file within the size limit, then reads it in one call into a
// buffer sized beforehand, closing the file on every path out.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot open '" + path + "': " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read '" + path + "': not a regular file";
        fclose(f);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kLargestMovieBytes) {
        error = "cannot read '" + path + "': larger than 4 GiB, which no movie can be";
        fclose(f);
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    // An empty file skips the read and succeeds with no bytes. A file that grows meanwhile is read
    // only up to the size found by fstat.
    const size_t got = bytes.empty() ? 0 : fread(bytes.data(), 1, bytes.size(), f);
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        error = "cannot read '" + path + "': " + strerror(errno);
        return false;
    }
    bytes.resize(got);  // a file that shrank while being read
    return true;
}

}  // namespace qb::tool
