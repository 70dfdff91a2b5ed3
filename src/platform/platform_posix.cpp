// POSIX implementation of the platform layer: files through open/read (O_DIRECT where the file
// system accepts it), threads through pthreads, events on a mutex and a condition variable.
//
// Threads are made with pthread_create rather than std::thread: the library is built without
// exceptions, and std::thread reports a failed creation only by throwing, which would end the host.
#define _FILE_OFFSET_BITS 64

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace qb {

namespace {

#ifdef O_DIRECT
constexpr int kDirectFlag = O_DIRECT;
#else
constexpr int kDirectFlag = 0;
#endif

// O_NONBLOCK keeps open from waiting for a writer when the path names a FIFO; such a file is then
// refused as not regular. It has no effect on regular files.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

struct PlatformFile {
    int fd = -1;
    bool direct = false;   // opened unbuffered
    char* path = nullptr;  // owned copy, for reopening buffered
};

struct PlatformThread {
    pthread_t handle;
    ThreadMain main;
    void* context;
};

struct PlatformEvent {
    std::mutex lock;
    std::condition_variable changed;
    bool set = false;
};

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

PlatformFile* OpenFileForReading(const char* path) {
    if (!path) return nullptr;
    size_t length = strlen(path);
    char* copy = new (std::nothrow) char[length + 1];
    PlatformFile* file = new (std::nothrow) PlatformFile;
    if (!copy || !file) {
        delete[] copy;
        delete file;
        return nullptr;
    }
    memcpy(copy, path, length + 1);
    file->path = copy;

    int fd = -1;
    if (kDirectFlag != 0) {
        do {
            fd = open(path, kOpenFlags | kDirectFlag);
        } while (fd < 0 && errno == EINTR);
        file->direct = fd >= 0;
    }
    // File systems that cannot read unbuffered refuse O_DIRECT at open (EINVAL); others fail for
    // reasons a plain open shares, which then fails the same way.
    if (fd < 0) {
        do {
            fd = open(path, kOpenFlags);
        } while (fd < 0 && errno == EINTR);
    }
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        delete[] copy;
        delete file;
        return nullptr;
    }
    file->fd = fd;
    platform_detail::Count(platform_detail::Tally::OpenFiles, 1);
    return file;
}

namespace platform_detail {

bool ReopenBuffered(PlatformFile* file) {
    off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0) return false;
    int fd;
    do {
        fd = open(file->path, kOpenFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    if (lseek(fd, position, SEEK_SET) != position) {
        close(fd);
        return false;
    }
    close(file->fd);
    file->fd = fd;
    file->direct = false;
    return true;
}

ReadOutcome ReadOnce(PlatformFile* file, uint8_t* destination, uint32_t size, uint32_t* got) {
    ssize_t n = read(file->fd, destination, size);
    if (n > 0) {
        *got = static_cast<uint32_t>(n);
        return ReadOutcome::Bytes;
    }
    if (n == 0) return ReadOutcome::End;
    if (errno == EINTR) return ReadOutcome::Interrupted;
    // O_DIRECT reads of a size or at a place the disk's sectors do not divide.
    if (errno == EINVAL) return ReadOutcome::Refused;
    return ReadOutcome::Failed;
}

}  // namespace platform_detail

bool SeekFile(PlatformFile* file, uint64_t offset) {
    if (!file || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool QueryFileSize(PlatformFile* file, uint64_t* size) {
    struct stat info;
    if (!file || !size || fstat(file->fd, &info) != 0 || info.st_size < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

void CloseFile(PlatformFile* file) {
    if (!file) return;
    close(file->fd);
    delete[] file->path;
    delete file;
    platform_detail::Count(platform_detail::Tally::OpenFiles, -1);
}

namespace {

void* RunThread(void* argument) {
    PlatformThread* thread = static_cast<PlatformThread*>(argument);
    thread->main(thread->context);
    return nullptr;
}

}  // namespace

PlatformThread* StartThread(ThreadMain main, void* context) {
    if (!main || platform_detail::TakeCreationFault(PlatformFault::ThreadCreation)) return nullptr;
    PlatformThread* thread = new (std::nothrow) PlatformThread;
    if (!thread) return nullptr;
    thread->main = main;
    thread->context = context;
    if (pthread_create(&thread->handle, nullptr, RunThread, thread) != 0) {
        delete thread;
        return nullptr;
    }
    platform_detail::Count(platform_detail::Tally::RunningThreads, 1);
    return thread;
}

void JoinThread(PlatformThread* thread) {
    if (!thread) return;
    pthread_join(thread->handle, nullptr);
    delete thread;
    platform_detail::Count(platform_detail::Tally::RunningThreads, -1);
}

PlatformEvent* CreateAutoResetEvent() {
    if (platform_detail::TakeCreationFault(PlatformFault::EventCreation)) return nullptr;
    PlatformEvent* event = new (std::nothrow) PlatformEvent;
    if (event) platform_detail::Count(platform_detail::Tally::Events, 1);
    return event;
}

void SetEvent(PlatformEvent* event) {
    if (!event) return;
    {
        std::lock_guard<std::mutex> guard(event->lock);
        event->set = true;
    }
    event->changed.notify_one();
}

void WaitEvent(PlatformEvent* event) {
    if (!event) return;
    std::unique_lock<std::mutex> guard(event->lock);
    event->changed.wait(guard, [event] { return event->set; });
    event->set = false;
}

void DestroyEvent(PlatformEvent* event) {
    if (!event) return;
    delete event;
    platform_detail::Count(platform_detail::Tally::Events, -1);
}

}  // namespace qb
