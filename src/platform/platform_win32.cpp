// Windows implementation of the platform layer: unbuffered files through CreateFile and ReadFile,
// threads through CreateThread, auto-reset events through CreateEventA, the performance counter.
#include <windows.h>

#include <string.h>

#include <new>

#include "common/qb_assert.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace qb {

namespace {

// Sharing write access lets the open succeed while another handle holds the file open for writing.
// The same mode on each open lets ReopenBuffered hold two handles to one file for a moment.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

struct PlatformFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool direct = false;          // opened with FILE_FLAG_NO_BUFFERING
    char* path = nullptr;         // owned copy, for reopening buffered
    wchar_t* widePath = nullptr;  // owned; set when only the UTF-16 name opened the file
};

// StartThread allocates this block, the new thread reads it through RunThread, and JoinThread
// frees it. A started thread therefore has to be joined exactly once, or the handle and the block
// leak.
struct PlatformThread {
    HANDLE handle;
    ThreadMain main;
    void* context;
};

struct PlatformEvent {
    HANDLE handle;
};

// Seconds as a quotient of ticks and ticks per second: 25,000,000 ticks at 10,000,000 per second
// give 2.5. The zero point is arbitrary, so only differences between two calls carry meaning.
double Now() {
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

namespace {

HANDLE OpenNarrow(const char* path, DWORD flags) {
    return CreateFileA(path, GENERIC_READ, kShare, nullptr, OPEN_EXISTING, flags, nullptr);
}

HANDLE OpenWide(const wchar_t* path, DWORD flags) {
    return CreateFileW(path, GENERIC_READ, kShare, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The path as UTF-16 when it is valid UTF-8 holding at least one non-ASCII character, else null.
wchar_t* WidePathFromUtf8(const char* path) {
    bool ascii = true;
    for (const char* c = path; *c; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return nullptr;
    // The length -1 makes the count include the terminating null, so the buffer needs no extra
    // place: the bytes C3 A9 2E 71 00 give 4 units. Malformed UTF-8 yields 0 here instead of
    // replacement characters that would name a different file.
    int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (count <= 0) return nullptr;
    wchar_t* wide = new (std::nothrow) wchar_t[static_cast<size_t>(count)];
    if (!wide) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, count) != count) {
        delete[] wide;
        return nullptr;
    }
    return wide;
}

// Frees memory only. The caller closes the handle first, or never obtained one; a null widePath is
// fine for delete[].
void ReleaseFile(PlatformFile* file) {
    delete[] file->path;
    delete[] file->widePath;
    delete file;
}

}  // namespace

PlatformFile* OpenFileForReading(const char* path) {
    if (!path) return nullptr;
    size_t length = strlen(path);
    PlatformFile* file = new (std::nothrow) PlatformFile;
    char* copy = new (std::nothrow) char[length + 1];
    // Both allocations are tried before either is tested, so one may have succeeded; deleting the
    // null one does nothing.
    if (!file || !copy) {
        delete file;
        delete[] copy;
        return nullptr;
    }
    memcpy(copy, path, length + 1);
    file->path = copy;

    const DWORD unbuffered = FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL;
    HANDLE handle = OpenNarrow(path, unbuffered);
    // Any failure of the narrow open leads here, a missing file included. When no wide name
    // results, the handle stays invalid and the common failure exit below releases everything.
    if (handle == INVALID_HANDLE_VALUE) {
        // The system code page cannot name every file; a host may pass the name as UTF-8.
        file->widePath = WidePathFromUtf8(path);
        if (file->widePath) handle = OpenWide(file->widePath, unbuffered);
    }
    // CreateFile also opens devices and pipes, for example under the name NUL; only disk files are
    // accepted.
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        ReleaseFile(file);
        return nullptr;
    }
    file->handle = handle;
    file->direct = true;
    platform_detail::Count(platform_detail::Tally::OpenFiles, 1);
    return file;
}

namespace platform_detail {

// Swaps the unbuffered handle for a buffered one at the same position. The old handle is closed
// only after the new one is open and positioned, so on false the file keeps its handle, position
// and mode.
bool ReopenBuffered(PlatformFile* file) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    // Moving by zero from the current place reports the position without changing it.
    if (!SetFilePointerEx(file->handle, zero, &position, FILE_CURRENT)) return false;
    HANDLE handle = file->widePath ? OpenWide(file->widePath, FILE_ATTRIBUTE_NORMAL)
                                   : OpenNarrow(file->path, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) {
        CloseHandle(handle);
        return false;
    }
    CloseHandle(file->handle);
    file->handle = handle;
    file->direct = false;
    return true;
}

// Writes *got only when the outcome is Bytes. Fewer bytes than asked still count as success: with
// 1000 left and 4096 requested, *got becomes 1000.
ReadOutcome ReadOnce(PlatformFile* file, uint8_t* destination, uint32_t size, uint32_t* got) {
    DWORD n = 0;
    if (ReadFile(file->handle, destination, size, &n, nullptr)) {
        if (n == 0) return ReadOutcome::End;
        *got = n;
        return ReadOutcome::Bytes;
    }
    // Unbuffered reads of a size or at a place the disk's sectors do not divide.
    if (GetLastError() == ERROR_INVALID_PARAMETER) return ReadOutcome::Refused;
    return ReadOutcome::Failed;
}

}  // namespace platform_detail

bool SeekFile(PlatformFile* file, uint64_t offset) {
    // A larger offset would turn negative in the signed QuadPart.
    if (!file || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file->handle, position, nullptr, FILE_BEGIN) != 0;
}

bool QueryFileSize(PlatformFile* file, uint64_t* size) {
    LARGE_INTEGER length;
    if (!file || !size || !GetFileSizeEx(file->handle, &length) || length.QuadPart < 0) return false;
    *size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

void CloseFile(PlatformFile* file) {
    if (!file) return;
    CloseHandle(file->handle);
    ReleaseFile(file);
    platform_detail::Count(platform_detail::Tally::OpenFiles, -1);
}

namespace {

// A 32-bit host may start threads with a stack aligned to 4 bytes only.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
DWORD WINAPI
RunThread(LPVOID argument) {
    PlatformThread* thread = static_cast<PlatformThread*>(argument);
    thread->main(thread->context);
    return 0;
}

}  // namespace

PlatformThread* StartThread(ThreadMain main, void* context) {
    // A null main returns before the fault is consulted, so it uses up neither a waiting fault nor
    // its skip count.
    if (!main || platform_detail::TakeCreationFault(PlatformFault::ThreadCreation)) return nullptr;
    PlatformThread* thread = new (std::nothrow) PlatformThread;
    if (!thread) return nullptr;
    thread->main = main;
    thread->context = context;
    // The new thread may run before this assignment completes, so main and context are filled in
    // beforehand and RunThread must not read handle.
    thread->handle = CreateThread(nullptr, 0, RunThread, thread, 0, nullptr);
    if (!thread->handle) {
        delete thread;
        return nullptr;
    }
    platform_detail::Count(platform_detail::Tally::RunningThreads, 1);
    return thread;
}

// Blocks until the thread ends, so a thread joining itself would wait forever. The block is
// deleted only after the wait, because RunThread reads from it.
void JoinThread(PlatformThread* thread) {
    if (!thread) return;
    // The handle is signalled once the thread has ended; its exit code (RunThread returns 0) is then
    // no longer STILL_ACTIVE.
    WaitForSingleObject(thread->handle, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread->handle, &code);
    QB_ASSERT(code != STILL_ACTIVE);
    CloseHandle(thread->handle);
    delete thread;
    platform_detail::Count(platform_detail::Tally::RunningThreads, -1);
}

PlatformEvent* CreateAutoResetEvent() {
    if (platform_detail::TakeCreationFault(PlatformFault::EventCreation)) return nullptr;
    // The first FALSE selects automatic reset, the second starts the event unset. Failure is
    // reported as null, not as INVALID_HANDLE_VALUE.
    HANDLE handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!handle) return nullptr;
    PlatformEvent* event = new (std::nothrow) PlatformEvent;
    if (!event) {
        CloseHandle(handle);
        return nullptr;
    }
    event->handle = handle;
    platform_detail::Count(platform_detail::Tally::Events, 1);
    return event;
}

void SetEvent(PlatformEvent* event) {
    // Without the leading :: the name would find this function instead of the system's. Setting an
    // event that is already set changes nothing, so two calls before a wait release just one wait.
    if (event) ::SetEvent(event->handle);
}

void WaitEvent(PlatformEvent* event) {
    // Returns at once if the event was set earlier; a satisfied wait also resets it.
    if (event) WaitForSingleObject(event->handle, INFINITE);
}

// No thread may still be waiting on the event or about to set it, since both the handle and the
// block go away here.
void DestroyEvent(PlatformEvent* event) {
    if (!event) return;
    CloseHandle(event->handle);
    delete event;
    platform_detail::Count(platform_detail::Tally::Events, -1);
}

}  // namespace qb
