// Resident memory from /proc/self/statm, threads from the entries of /proc/self/task.
#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include "soak_system.h"

namespace qb {

// Takes both figures afresh from the proc file system on each call and keeps nothing open between
// calls.
uint64_t ResidentBytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long total = 0, resident = 0;
    int fields = fscanf(f, "%llu %llu", &total, &resident);
    fclose(f);
    if (fields != 2) return 0;
    long page = sysconf(_SC_PAGESIZE);
    // statm counts pages, not bytes: 2560 resident pages of 4096 bytes give 10485760.
    return resident * static_cast<uint64_t>(page > 0 ? page : 4096);
}

int32_t ListedThreads() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    int32_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        // Skips the entries . and .., which are not threads.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace qb
