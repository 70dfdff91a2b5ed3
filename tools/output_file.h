// An output file that appears only when it is complete: it is written under a temporary name in
// the same directory and renamed into place by Commit. Destroying it uncommitted removes the
// temporary file, so an interrupted or failed export leaves no half-written file behind.
#ifndef QB_TOOLS_OUTPUT_FILE_H
#define QB_TOOLS_OUTPUT_FILE_H

#include <stdio.h>

#include <string>

namespace qb::tool {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for `path`. False, with `error` set to one line, when the
    // directory does not exist or cannot be written.
    bool Open(const std::string& path, std::string& error);
    FILE* Stream() { return stream_; }
    // Flushes, closes and renames the file into place. False, with `error` set, when any write
    // failed; the temporary file is then removed.
    bool Commit(std::string& error);
    // Removes the temporary file.
    void Discard();

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string temporary_;
    FILE* stream_ = nullptr;
};

// Creates `dir` if it does not exist (its parent must) and checks that files can be made in it.
bool PrepareDirectory(const std::string& dir, std::string& error);

}  // namespace qb::tool

#endif  // QB_TOOLS_OUTPUT_FILE_H
