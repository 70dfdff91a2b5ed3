// Output files that are renamed into place once complete.
#include "output_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#endif

namespace qb::tool {

namespace {

// Renames `from` over `to`, replacing a file already there (which rename does not do on Windows).
bool ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // Commit reports failures through strerror(errno), so the Windows error is mapped onto errno
    // here.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Where a path's folder ends: Windows also takes backslashes, and a drive prefix ("C:name").
#ifdef _WIN32
const char kSeparators[] = "/\\:";
#else
const char kSeparators[] = "/";
#endif

int MakeDirectory(const std::string& dir) {
#ifdef _WIN32
    return _mkdir(dir.c_str());
#else
    return mkdir(dir.c_str(), 0777);
#endif
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string& error) {
    // Reopening drops a file still in progress, so one object holds at most one temporary file.
    Discard();
    path_ = path;
    const size_t slash = path.find_last_of(kSeparators);
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a separator, such as "out/", leaves no base name.
    if (base.empty()) {
        error = "cannot write '" + path + "': no file name";
        return false;
    }
    // Keeping the temporary file beside its target lets the final rename stay within one
    // directory. For "out/a.png" the pattern is "out/.a.png.part-XXXXXX"; without a separator it
    // has no folder prefix.
    std::string pattern = (slash == std::string::npos ? std::string() : dir) + "." + base + ".part-XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot write '" + path + "': " + strerror(errno);
        return false;
    }
#ifndef _WIN32
    // mkstemp makes the file private; give it the usual permissions the umask allows.
    const mode_t mask = umask(0);
    // The umask can only be read by setting it, so the old value is put back at once. With a umask
    // of 022 the file gets mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
#endif
    // Recorded before fdopen, so that Discard can remove the file if fdopen fails.
    temporary_ = name.data();
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        error = "cannot write '" + path + "': " + strerror(errno);
        // No stream owns the descriptor yet, and Discard closes only stream_.
        close(fd);
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string& error) {
    if (stream_ == nullptr) {
        error = "cannot write '" + path_ + "': not open";
        return false;
    }
    // ferror also catches a write that failed earlier, even when this last flush succeeds.
    const bool writeFailed = fflush(stream_) != 0 || ferror(stream_) != 0;
    // fclose may change errno, so the write's error is kept first.
    const int savedErrno = errno;
    const bool closeFailed = fclose(stream_) != 0;
    // The stream is gone even if fclose failed; null keeps Discard from closing it twice.
    stream_ = nullptr;
    if (writeFailed || closeFailed) {
        error = "cannot write '" + path_ + "': " + strerror(writeFailed ? savedErrno : errno);
        Discard();
        return false;
    }
    if (!ReplaceFile(temporary_, path_)) {
        error = "cannot write '" + path_ + "': " + strerror(errno);
        Discard();
        return false;
    }
    // The temporary name no longer exists, so a later Discard, including the destructor's, has
    // nothing to unlink.
    temporary_.clear();
    return true;
}

// Harmless to repeat, since both members are reset. The stream is closed before the unlink because
// Windows does not normally delete an open file.
void OutputFile::Discard() {
    if (stream_ != nullptr) {
        fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

namespace {

// Recurses to the parent before making `dir`, which is what puts `made` in outermost-first order.
// A directory that already exists ends the recursion and is not recorded.
bool MakeDirectories(const std::string& dir, std::vector<std::string>& made, std::string& error) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "cannot write into '" + dir + "': not a directory";
        return false;
    }
    if (errno != ENOENT) {
        error = "cannot make the directory '" + dir + "': " + strerror(errno);
        return false;
    }
    // Trailing slashes are skipped to find the real parent: "a/b/" gives "a". The recursion stops
    // at a relative name without a parent, or at a slash in position 0.
    const size_t end = dir.find_last_not_of('/');
    const size_t slash = end == std::string::npos ? std::string::npos : dir.find_last_of('/', end);
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash), made, error)) return false;
    if (MakeDirectory(dir) != 0 && errno != EEXIST) {
        error = "cannot make the directory '" + dir + "': " + strerror(errno);
        return false;
    }
    made.push_back(dir);
    return true;
}

}  // namespace

bool PrepareDirectory(const std::string& dir, std::vector<std::string>& made, std::string& error) {
    if (!MakeDirectories(dir, made, error)) return false;
    // The probe is never committed: its destructor removes the temporary file on return, and no
    // file named "probe" appears.
    OutputFile probe;
    if (!probe.Open(dir + "/probe", error)) {
        error = "cannot write into the directory '" + dir + "': " + strerror(errno);
        return false;
    }
    return true;
}

bool PrepareParentDirectory(const std::string& path, std::vector<std::string>& made, std::string& error) {
    const size_t slash = path.find_last_of('/');
    // The current directory or the root holds the file, so there is nothing to make.
    if (slash == std::string::npos || slash == 0) return true;
    return MakeDirectories(path.substr(0, slash), made, error);
}

void RemoveDirectories(const std::vector<std::string>& made) {
    // A parent becomes empty only after its children are gone. rmdir refuses a directory that
    // still has entries, and that failure is ignored.
    for (auto d = made.rbegin(); d != made.rend(); ++d) rmdir(d->c_str());
}

}  // namespace qb::tool
