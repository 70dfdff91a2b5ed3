// A pool of helper threads that serve one Run at a time, see worker_pool.h.
#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

namespace qb {

WorkerPool::WorkerPool(uint32_t threads) {
    const uint32_t wanted = threads > 1 ? threads - 1 : 0;
    try {
        // Helpers sleep in Serve until the first Run, which comes after this loop, so none calls
        // Size() while helpers_ still grows.
        helpers_.reserve(wanted);
        for (uint32_t i = 0; i < wanted; ++i) helpers_.emplace_back([this, i] { Serve(i + 1); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {}
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a helper between testing its condition and going to sleep
        // cannot miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& h : helpers_) h.join();
}

void WorkerPool::Serve(uint32_t index) {
    uint64_t served = 0;
    for (;;) {
        const std::function<void(uint32_t, uint32_t)>* work;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations keeps a spurious wake-up from repeating a Run, and lets a
            // helper that was not yet waiting at the notify still see the new one.
            wake_.wait(lock, [&] { return stopping_ || generation_ != served; });
            if (stopping_) return;
            served = generation_;
            work = work_;
        }
        bool outOfMemory = false;
        try {
            (*work)(index, Size());
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        outOfMemory_ = outOfMemory_ || outOfMemory;
        if (--running_ == 0) finished_.notify_one();
    }
}

void WorkerPool::Run(const std::function<void(uint32_t, uint32_t)>& work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the address is kept; it stays valid because Run does not return until running_ is
        // 0.
        work_ = &work;
        running_ = static_cast<uint32_t>(helpers_.size());
        outOfMemory_ = false;
        ++generation_;
    }
    wake_.notify_all();
    bool outOfMemory = false;
    try {
        work(0, Size());
    } catch (const std::bad_alloc&) {
        // Held back until the helpers finish, since they still use work. With no helpers running_
        // starts at 0 and the wait below ends at once.
        outOfMemory = true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return running_ == 0; });
    work_ = nullptr;
    if (outOfMemory || outOfMemory_) throw std::bad_alloc();
}

void RunOnPool(WorkerPool* pool, const std::function<void(uint32_t, uint32_t)>& work) {
    if (pool)
        pool->Run(work);
    else
        work(0, 1);
}

void ParallelFor(WorkerPool* pool, size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
    if (grain == 0) grain = 1;
    if (!pool || pool->Size() == 1 || count <= grain) {
        if (count) body(0, count);
        return;
    }
    std::atomic<size_t> next{0};
    pool->Run([&](uint32_t, uint32_t) {
        for (;;) {
            // Each fetch_add claims a different piece: count 10 and grain 4 give [0, 4), [4, 8)
            // and [8, 10), and a thread that draws 12 stops. Relaxed order is enough because the
            // counter only hands out indexes; the mutex in Run orders the data.
            const size_t begin = next.fetch_add(grain, std::memory_order_relaxed);
            if (begin >= count) return;
            body(begin, std::min(count, begin + grain));
        }
    });
}

}  // namespace qb
