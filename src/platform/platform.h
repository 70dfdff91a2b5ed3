// The library's only window on the operating system: the clock, files, threads and events.
// platform_posix.cpp and platform_win32.cpp implement it; the build picks one, and no other code
// includes an OS header.
//
// Files are read unbuffered where the system allows it, in whole sectors into sector-aligned memory;
// where the system refuses an unbuffered read (a disk whose sectors are larger than the read size),
// the file is reopened buffered at the same position and the read retried, so that the caller only
// ever sees bytes or the end of the file. Every function here reports failure by its result.
#ifndef QB_PLATFORM_PLATFORM_H
#define QB_PLATFORM_PLATFORM_H

#include <stdint.h>

namespace qb {

// Monotonic seconds from an arbitrary origin, from a high-resolution counter.
double Now();

// The unit of file reads: read sizes are multiples of it.
constexpr uint32_t kSectorSize = 2048;
// Destinations of file reads start at a multiple of this, which also suits disks with 4096-byte
// sectors.
constexpr uint32_t kReadAlignment = 4096;

// An open file, read sequentially from its start.
struct PlatformFile;

// Opens an existing regular file for reading, allowing others to read and write it meanwhile. The
// path is a NUL-terminated byte string (UTF-8 on Windows when the system code page cannot name the
// file). Null when the file cannot be opened or is not a regular file.
PlatformFile* OpenFileForReading(const char* path);
// Reads up to size bytes from the file's current position into destination. For unbuffered reading
// the destination lies at a multiple of kSectorSize inside memory aligned to kReadAlignment, and size
// is a multiple of kSectorSize; other requests still work, through the buffered fallback. Returns the
// bytes read: fewer than size only at the end of the file or when the read fails. Null file: 0.
uint32_t ReadSectors(PlatformFile* file, void* destination, uint32_t size);
// Closes the file; null does nothing.
void CloseFile(PlatformFile* file);
// Moves the file's read position to offset, a multiple of kSectorSize (for unbuffered reading).
// False when the system refuses (the position is then unspecified) or the file is null.
bool SeekFile(PlatformFile* file, uint64_t offset);
// The file's size in bytes; false when the system cannot tell.
bool QueryFileSize(PlatformFile* file, uint64_t* size);

// A thread running main(context) from its creation.
struct PlatformThread;
using ThreadMain = void (*)(void* context);

// Null when the thread cannot be created (then main never runs).
PlatformThread* StartThread(ThreadMain main, void* context);
// Waits until the thread's main has returned, then releases the thread; null does nothing.
void JoinThread(PlatformThread* thread);

// An auto-reset event: created unsignalled; a set event stays set until one waiter takes it, which
// makes it unsignalled again. Setting a set event changes nothing.
struct PlatformEvent;

// Null when the event cannot be created.
PlatformEvent* CreateAutoResetEvent();
void SetEvent(PlatformEvent* event);
// Blocks without a time limit until the event is set, then takes it.
void WaitEvent(PlatformEvent* event);
// Null does nothing. No thread may wait on the event any more.
void DestroyEvent(PlatformEvent* event);

}  // namespace qb

#endif  // QB_PLATFORM_PLATFORM_H
