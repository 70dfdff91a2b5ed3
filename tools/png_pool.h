// PNG files written by several threads while the caller decodes the next frames: the library
// decodes on one thread, and compressing a picture takes longer than decoding it.
#ifndef QB_TOOLS_PNG_POOL_H
#define QB_TOOLS_PNG_POOL_H

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::tool {

class PngPool {
public:
    // `threads` workers (at least 1). At most twice as many pictures wait at once, so memory stays
    // bounded however far decoding runs ahead.
    explicit PngPool(unsigned threads);
    ~PngPool();  // waits for the workers
    PngPool(const PngPool&) = delete;
    PngPool& operator=(const PngPool&) = delete;

    // Queues an Xrgb32 picture (width x height, rows width * 4 bytes) for `path`; waits while the
    // queue is full. False once a write has failed (see Finish).
    bool Add(const std::string& path, uint32_t width, uint32_t height, std::vector<uint8_t> pixels);
    // Waits for every queued picture. False, with `error` set to the first failure, when one could
    // not be written.
    bool Finish(std::string& error);
    // Stops the workers after the picture each is writing; queued pictures are dropped.
    void Stop();
    // The files written so far, each complete under its own name.
    std::vector<std::string> Written();

private:
    struct Job {
        std::string path;
        uint32_t width, height;
        std::vector<uint8_t> pixels;
    };
    void Work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    size_t busy_ = 0;
    size_t capacity_;
    bool stopping_ = false;
    std::string error_;
    std::vector<std::string> written_;
    std::vector<std::thread> workers_;
};

}  // namespace qb::tool

#endif  // QB_TOOLS_PNG_POOL_H
