// An output file that appears only when it is complete: it is written under a temporary name in
// the same directory and renamed into place by Commit. Destroying it uncommitted removes the
// temporary file, so an interrupted or failed export leaves no half-written file behind.
#ifndef QB_TOOLS_OUTPUT_FILE_H
#define QB_TOOLS_OUTPUT_FILE_H

#include <stdio.h>

#include <string>
#include <vector>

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

// Creates `dir` and its missing parents, as mkdir -p does, and checks that files can be made in
// it. The directories it made are appended to `made`, outermost first, so that a command that
// fails or is interrupted can remove them again (RemoveDirectories).
bool PrepareDirectory(const std::string& dir, std::vector<std::string>& made, std::string& error);
// The same for the directory that holds the file `path`.
bool PrepareParentDirectory(const std::string& path, std::vector<std::string>& made, std::string& error);
// Removes the directories in `made`, innermost first, as far as they are empty.
void RemoveDirectories(const std::vector<std::string>& made);

}  // namespace qb::tool

#endif  // QB_TOOLS_OUTPUT_FILE_H
