// A frame source that reads one frame ahead on a thread of its own, see frame_source.h.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "frame_source.h"

namespace qb {
namespace {

class ReadAheadSource : public FrameSource {
public:
    // What the source says of itself is taken before its reader starts (Start).
    ReadAheadSource(std::unique_ptr<FrameSource> source, uint64_t limit)
        : source_(std::move(source)),
          limit_(limit),
          rate_(source_->Rate()),
          countHint_(source_->FrameCountHint()),
          notice_(source_->Notice()) {}

    ~ReadAheadSource() override {
        if (!reader_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }

    // Starts the reader; false when the system cannot start a thread.
    bool Start() {
        try {
            reader_ = std::thread([this] { Read(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    // The source, back from a reader that could not be started.
    std::unique_ptr<FrameSource> TakeSource() { return std::move(source_); }

    int Next(RgbImage& image, std::string* error) override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_; });
        if (failure_) std::rethrow_exception(failure_);  // and again on any later call
        ready_ = false;
        const int result = result_;
        if (result > 0) {
            std::swap(image, image_);
            wanted_ = true;  // the next frame, into what the caller held
            changed_.notify_all();
        } else if (result < 0 && error) {
            *error = error_;
        }
        if (result <= 0) ready_ = true;  // the end and errors stay as they are
        return result;
    }

    FrameRate Rate() const override { return rate_; }
    uint64_t FrameCountHint() const override { return countHint_; }
    std::string Notice() const override { return notice_; }
    std::string EndNotice() const override {
        // Only once the end has been read: the reader is then idle for good.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_; });
        return result_ == 0 && !limited_ ? source_->EndNotice() : std::string();
    }

private:
    void Read() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || wanted_; });
            if (stopping_) return;
            wanted_ = false;
            lock.unlock();
            int result = 0;  // past the limit: an end of its own, with no notice
            std::string error;
            std::exception_ptr failure;
            if (!limit_ || read_ < limit_) {
                try {
                    result = source_->Next(image_, &error);
                } catch (const std::bad_alloc&) {
                    failure = std::current_exception();
                }
                ++read_;
                limited_ = false;
            } else {
                limited_ = true;
            }
            lock.lock();
            result_ = result;
            error_ = std::move(error);
            failure_ = failure;
            ready_ = true;
            changed_.notify_all();
            if (result <= 0 || failure) return;
        }
    }

    std::unique_ptr<FrameSource> source_;
    const uint64_t limit_;  // most frames to read, 0: all
    uint64_t read_ = 0;     // the reader's
    bool limited_ = false;  // the end given is the limit's
    const FrameRate rate_;
    const uint64_t countHint_;
    const std::string notice_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    RgbImage image_;      // the frame read ahead, the reader's while it reads
    bool wanted_ = true;  // the reader is to read the next frame
    bool ready_ = false;  // a result waits for Next
    bool stopping_ = false;
    int result_ = 0;
    std::string error_;
    std::exception_ptr failure_;
    std::thread reader_;
};

}  // namespace

std::unique_ptr<FrameSource> ReadAhead(std::unique_ptr<FrameSource> source, uint64_t limit) {
    std::unique_ptr<ReadAheadSource> ahead(new ReadAheadSource(std::move(source), limit));
    if (!ahead->Start()) return ahead->TakeSource();  // read on the caller's thread as it is
    return ahead;
}

}  // namespace qb
