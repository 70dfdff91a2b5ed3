// Worker threads for PNG export.
#include "png_pool.h"

#include <unistd.h>

#include <new>
#include <system_error>

#include "output_file.h"
#include "png_writer.h"

namespace qb::tool {

// Pictures queued by a caller are compressed and written by worker threads, with one mutex over
// the queue, the busy count, the first error and the list of finished files. Add hands a picture
// over, Work takes it out and writes it with the mutex released, and Finish waits for both the
// queue and the workers to run dry. One condition variable serves all the waits, so changes are
// announced with notify_all. With 4 threads, 8 pictures may wait while 4 more are being written; 0
// threads count as 1.
PngPool::PngPool(unsigned threads) : capacity_(2 * static_cast<size_t>(threads < 1 ? 1 : threads)) {
    const unsigned wanted = threads < 1 ? 1 : threads;
    // Space is taken before a thread starts, because an allocation failure later would unwind past
    // running threads, and destroying a joinable std::thread ends the process.
    workers_.reserve(wanted);
    // Workers the system cannot start leave the pictures to fewer; with none, the failure goes to
    // the caller.
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            if (workers_.empty()) throw;
            break;
        }
    }
}

// Pictures still queued are dropped here; a caller that wants them written calls Finish first.
PngPool::~PngPool() {
    Stop();
    for (std::thread& t : workers_) t.join();
}

bool PngPool::Add(const std::string& path, uint32_t width, uint32_t height, std::vector<uint8_t> pixels) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < capacity_ || stopping_ || !error_.empty(); });
    if (stopping_ || !error_.empty()) return false;
    queue_.push_back(Job{path, width, height, std::move(pixels)});
    changed_.notify_all();
    return true;
}

bool PngPool::Finish(std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A picture leaves the queue and raises busy_ under one lock, so it cannot slip between the
    // two tests. An error ends the wait at once, even while other workers are still writing.
    changed_.wait(lock, [&] { return (queue_.empty() && busy_ == 0) || !error_.empty(); });
    if (error_.empty()) return true;
    error = error_;
    return false;
}

void PngPool::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    changed_.notify_all();
}

std::vector<std::string> PngPool::Written() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The queue is not looked at, so the list is final only after Stop or a successful Finish.
    changed_.wait(lock, [&] { return busy_ == 0; });
    return written_;
}

void PngPool::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (stopping_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        changed_.notify_all();
        lock.unlock();
        std::string error;
        bool ok = false;
        try {
            OutputFile png;
            ok = png.Open(job.path, error);
            if (ok && !WritePng(png.Stream(), job.width, job.height, job.pixels.data(), job.width * 4u, error)) {
                ok = false;
                error = "cannot write '" + job.path + "': " + error;
            }
            ok = ok && png.Commit(error);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
        lock.lock();
        --busy_;
        if (ok) {
            try {
                written_.push_back(job.path);
            } catch (const std::bad_alloc&) {
                // Not listed, the file could not be removed after a failure: remove it now.
                unlink(job.path.c_str());
                ok = false;
                error = "out of memory";
            }
        }
        if (!ok && error_.empty()) error_ = std::move(error);
        changed_.notify_all();
    }
}

}  // namespace qb::tool
