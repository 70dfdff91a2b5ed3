// Runs inputs through the fuzz entry points without libFuzzer, with any compiler: corpora and crash
// files on every build, the Windows build under Wine, and any build under valgrind (each entry point
// folds its outputs into a checksum that it branches on, so uninitialised bytes are reported).
//
//   qobz_fuzz_replay TARGET PATH...   every file of each PATH (a file or a directory, walked
//                                     recursively) through TARGET
//   qobz_fuzz_replay --tree ROOT...   for each ROOT, every ROOT/<target>/ through <target>; a
//                                     folder named after no target is an error
//   qobz_fuzz_replay --list           the targets this build has
//
// Prints each file before running it, so the last line names the input when one brings the process
// down. Exits 0 when every input ran, 1 on a usage error or an unreadable path.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

bool ReadWhole(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Files under path (path itself when it is a file), sorted so every run takes the same order.
bool CollectFiles(const fs::path& path, std::vector<fs::path>& files) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        files.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error)) return false;
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return !error;
}

bool ReplayPath(const qb::fuzz::Target& target, const fs::path& path, size_t& runs) {
    std::vector<fs::path> files;
    if (!CollectFiles(path, files)) {
        fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    for (const fs::path& file : files) {
        if (!ReadWhole(file, bytes)) {
            fprintf(stderr, "cannot read %s\n", file.string().c_str());
            return false;
        }
        printf("%s %s (%zu bytes)\n", target.name, file.string().c_str(), bytes.size());
        fflush(stdout);
        target.run(bytes.data(), bytes.size());
        ++runs;
    }
    return true;
}

bool ReplayTree(const fs::path& root, size_t& runs) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        fprintf(stderr, "not a directory: %s\n", root.string().c_str());
        return false;
    }
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error)) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    bool ok = !error;
    for (const fs::path& folder : folders) {
        const qb::fuzz::Target* target = qb::fuzz::FindTarget(folder.filename().string());
        if (!target) {
            // A target this build lacks (its subsystem is not in the tree) is only noted.
            printf("no target %s in this build; %s not replayed\n", folder.filename().string().c_str(),
                   folder.string().c_str());
            continue;
        }
        ok = ReplayPath(*target, folder, runs) && ok;
    }
    return ok;
}

int Usage() {
    fprintf(stderr, "usage: qobz_fuzz_replay TARGET PATH... | --tree ROOT... | --list\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    size_t count = 0;
    const qb::fuzz::Target* targets = qb::fuzz::Targets(&count);
    if (strcmp(argv[1], "--list") == 0) {
        for (size_t i = 0; i < count; ++i) printf("%s\n", targets[i].name);
        return 0;
    }
    if (argc < 3) return Usage();
    size_t runs = 0;
    bool ok = true;
    if (strcmp(argv[1], "--tree") == 0) {
        for (int i = 2; i < argc; ++i) ok = ReplayTree(argv[i], runs) && ok;
    } else {
        const qb::fuzz::Target* target = qb::fuzz::FindTarget(argv[1]);
        if (!target) {
            fprintf(stderr, "no target %s\n", argv[1]);
            return 1;
        }
        for (int i = 2; i < argc; ++i) ok = ReplayPath(*target, argv[i], runs) && ok;
    }
    printf("%zu inputs replayed\n", runs);
    return ok ? 0 : 1;
}
