// Threads kept for the whole of an encode, so that each picture's work is shared out without
// starting threads for it.
#ifndef QB_ENCODER_WORKER_POOL_H
#define QB_ENCODER_WORKER_POOL_H

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {

class WorkerPool {
public:
    // threads - 1 helpers beside the calling thread (threads 0 counts as 1). Helpers the system
    // cannot start leave their share to fewer threads: Size() tells how many take part.
    explicit WorkerPool(uint32_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    uint32_t Size() const { return static_cast<uint32_t>(helpers_.size()) + 1; }

    // Runs work(index, Size()) once on every thread of the pool, index 0 on the calling thread, and
    // returns when all have returned. A std::bad_alloc thrown by any of them is thrown here once
    // all are done (work should then let the others finish: they are not stopped). One Run at a
    // time, from the thread that made the pool.
    void Run(const std::function<void(uint32_t index, uint32_t count)>& work);

private:
    void Serve(uint32_t index);

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    const std::function<void(uint32_t, uint32_t)>* work_ = nullptr;
    uint64_t generation_ = 0;  // counts the Runs begun; a helper serves each once
    uint32_t running_ = 0;     // helpers still at the present Run's work
    bool outOfMemory_ = false;
    bool stopping_ = false;
};

// Runs work(index, count) on every thread of pool when there is one, else once on the calling
// thread as work(0, 1).
void RunOnPool(WorkerPool* pool, const std::function<void(uint32_t index, uint32_t count)>& work);

// Calls body(begin, end) over [0, count) in pieces of `grain` items (the last may be shorter),
// taken in turn by the threads of pool (or all by the calling thread when pool is null). For
// bodies whose items do not depend on one another: which thread takes which piece varies.
void ParallelFor(WorkerPool* pool, size_t count, size_t grain,
                 const std::function<void(size_t begin, size_t end)>& body);

}  // namespace qb

#endif  // QB_ENCODER_WORKER_POOL_H
