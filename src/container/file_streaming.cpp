// The streaming ring of a movie file: first filling, refills, the reader thread and the answers to
// the chunk reader's requests.
#include "container/file_streaming.h"

#include <string.h>

#include <new>

#include "common/qb_assert.h"

namespace qb {

namespace {

uint64_t SectorStart(uint64_t offset) { return offset - offset % kSectorSize; }

constexpr uint32_t kCacheLine = 64;
// How far ahead of the consumer the host asks for the ring's bytes to be brought into its caches:
// a frame list or two of the usual sizes. Bytes an unbuffered read has just put into memory are in
// none of the caches, and the decoder's first touch of each line would otherwise wait for it.
constexpr uint32_t kPrefetchBytes = 8192;

void PrefetchLine(const uint8_t* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 0, 3);
#else
    (void)p;
#endif
}

}  // namespace

uint32_t ChooseRingSectors(uint32_t requested) {
    return requested >= kMinRingSectors && requested <= kMaxRingSectors ? requested : kDefaultRingSectors;
}

RefillPlan PlanRefill(uint64_t filledEnd, uint64_t readOffset, uint32_t ringSize) {
    RefillPlan plan{0, 0, 0};
    if (ringSize == 0) return plan;
    // The sector holding readOffset, and everything after it up to filledEnd, stays: the refill may
    // run up to where that sector starts again one ring later.
    uint64_t target = SectorStart(readOffset) + ringSize;
    if (target <= filledEnd) return plan;
    uint64_t wanted = target - filledEnd;
    // A consumer that jumped past the filled end needs none of the ring's bytes: one ring's worth per
    // refill, so the reads always land on slots holding bytes before it.
    uint32_t n = wanted < ringSize ? static_cast<uint32_t>(wanted) : ringSize;
    plan.firstOffset = static_cast<uint32_t>(filledEnd % ringSize);
    uint32_t room = ringSize - plan.firstOffset;
    plan.firstSize = n < room ? n : room;
    plan.secondSize = n - plan.firstSize;
    return plan;
}

FileStreaming::~FileStreaming() { Close(); }

bool FileStreaming::Open(const char* path, uint32_t ringSectors) {
    Close();
    if (!path) return false;
    FileRangeSource* source = new (std::nothrow) FileRangeSource;
    if (!source) return false;
    if (source->Open(path, false, 0, 0) != QBX_OK) {
        delete source;
        return false;
    }
    return OpenFrom(source, ringSectors);
}

bool FileStreaming::OpenFrom(StreamSource* source, uint32_t ringSectors) {
    Close();
    source_ = source;
    if (!source_) return false;

    uint32_t sectors = ChooseRingSectors(ringSectors);
    uint64_t ringBytes = uint64_t{sectors} * kSectorSize;
    // Room for moving the ring's start up to the next multiple of kReadAlignment.
    ringAllocation_ = new (std::nothrow) uint8_t[static_cast<size_t>(ringBytes + kReadAlignment)];
    if (!ringAllocation_) return false;
    uintptr_t start = reinterpret_cast<uintptr_t>(ringAllocation_);
    uintptr_t aligned = (start + (kReadAlignment - 1)) & ~static_cast<uintptr_t>(kReadAlignment - 1);
    ring_ = ringAllocation_ + (aligned - start);
    ringSize_ = static_cast<uint32_t>(ringBytes);
    if (!source_->Begin(0)) return false;
    reading_ = true;
    FirstFilling(0);
    return true;
}

bool FileStreaming::RestartAt(uint64_t offset) {
    Stop();
    if (!ring_ || !source_) return false;
    if (!source_->Begin(offset - offset % kSectorSize)) {
        source_->End();
        return false;
    }
    reading_ = true;
    FirstFilling(offset - offset % kSectorSize);
    return true;
}

void FileStreaming::FirstFilling(uint64_t offset) {
    refillsOn_ = false;
    endOfFile_ = false;
    filledEnd_ = offset;
    prefetchedEnd_ = offset;
    // A refill of a ring of which nothing is kept: ringSize bytes from offset, each at its place.
    Refill(offset);
}

int64_t FileStreaming::ReadAt(uint64_t offset, void* destination, uint32_t n) {
    if (!source_) return -1;
    Sync();
    return source_->ReadAt(offset, destination, n);
}

bool FileStreaming::StartPlayback(bool threaded) {
    if (!reading_) return false;
    refillsOn_ = true;
    if (!threaded || thread_) return Threaded();
    goEvent_ = CreateAutoResetEvent();
    doneEvent_ = CreateAutoResetEvent();
    if (goEvent_ && doneEvent_) {
        stopRequested_.store(false, std::memory_order_relaxed);
        posted_.store(false, std::memory_order_relaxed);
        handshake_.store(false, std::memory_order_relaxed);
        refillRunning_ = false;
        readerIdle_.store(true, std::memory_order_relaxed);
        thread_ = StartThread(ReaderThreadMain, this);
    }
    if (!thread_) {
        // Never wait on something that does not exist: refills run in the decoding call instead.
        DestroyEvent(goEvent_);
        DestroyEvent(doneEvent_);
        goEvent_ = nullptr;
        doneEvent_ = nullptr;
    }
    return Threaded();
}

void FileStreaming::Stop() {
    if (thread_) {
        // The reader answers within one refill: a go set while it refills stays set.
        stopRequested_.store(true, std::memory_order_release);
        SetEvent(goEvent_);
        JoinThread(thread_);
        thread_ = nullptr;
    }
    refillRunning_ = false;
    DestroyEvent(goEvent_);
    DestroyEvent(doneEvent_);
    goEvent_ = nullptr;
    doneEvent_ = nullptr;
    if (reading_) source_->End();
    reading_ = false;
    refillsOn_ = false;
}

void FileStreaming::Close() {
    Stop();
    delete source_;
    source_ = nullptr;
    delete[] ringAllocation_;
    ringAllocation_ = nullptr;
    ring_ = nullptr;
    ringSize_ = 0;
    filledEnd_ = 0;
    endOfFile_ = false;
}

void FileStreaming::ReaderThreadMain(void* self) { static_cast<FileStreaming*>(self)->ReaderLoop(); }

void FileStreaming::ReaderLoop() {
    for (;;) {
        WaitEvent(goEvent_);
        // One go may stand for a posted refill and a handshake made after it: serve both, in order.
        if (posted_.exchange(false, std::memory_order_acquire)) {
            double start = Now();
            Refill(postedOffset_);
            AddReadTime(Now() - start);
            readerIdle_.store(true, std::memory_order_release);
        }
        if (stopRequested_.load(std::memory_order_acquire)) {
            SetEvent(doneEvent_);
            return;
        }
        if (!handshake_.exchange(false, std::memory_order_acquire)) continue;
        ackFilledEnd_ = filledEnd_;
        if (request_ == Request::Sync || endOfFile_) {
            ackRefilling_ = false;
            SetEvent(doneEvent_);
            continue;
        }
        double start = Now();
        uint64_t readOffset = requestOffset_;
        ackRefilling_ = true;
        readerIdle_.store(false, std::memory_order_relaxed);
        // From here the host goes on; it reads only bytes below ackFilledEnd_ from readOffset's sector
        // on, which this refill does not write.
        SetEvent(doneEvent_);
        Refill(readOffset);
        AddReadTime(Now() - start);
        readerIdle_.store(true, std::memory_order_release);
    }
}

void FileStreaming::Handshake(Request request, uint64_t readOffset) {
    request_ = request;
    requestOffset_ = readOffset;
    handshake_.store(true, std::memory_order_release);
    double start = Now();
    SetEvent(goEvent_);
    WaitEvent(doneEvent_);
    waitSeconds_ += Now() - start;
    refillRunning_ = ackRefilling_;
    runningBase_ = ackFilledEnd_;
    runningKeep_ = SectorStart(readOffset);
}

void FileStreaming::Sync() {
    if (!refillRunning_) return;
    // A reader that has finished its refill needs no answer: it touches nothing until the next go.
    if (readerIdle_.load(std::memory_order_acquire)) {
        refillRunning_ = false;
        return;
    }
    Handshake(Request::Sync, 0);
}

void FileStreaming::PostRefill(uint64_t readOffset) {
    refillRunning_ = false;
    if (endOfFile_) return;
    postedOffset_ = readOffset;
    refillRunning_ = true;
    runningBase_ = filledEnd_;
    runningKeep_ = SectorStart(readOffset);
    readerIdle_.store(false, std::memory_order_relaxed);
    posted_.store(true, std::memory_order_release);
    SetEvent(goEvent_);
}

void FileStreaming::Refill(uint64_t readOffset) {
    if (endOfFile_) return;
    RefillPlan plan = PlanRefill(filledEnd_, readOffset, ringSize_);
    if (plan.firstSize > 0) {
        uint32_t got = source_->Read(ring_ + plan.firstOffset, plan.firstSize);
        filledEnd_ += got;
        if (got < plan.firstSize) {
            endOfFile_ = true;
            return;
        }
    }
    if (plan.secondSize > 0) {
        uint32_t got = source_->Read(ring_, plan.secondSize);
        filledEnd_ += got;
        if (got < plan.secondSize) endOfFile_ = true;
    }
}

void FileStreaming::TimedRefill(uint64_t readOffset) {
    double start = Now();
    Refill(readOffset);
    AddReadTime(Now() - start);
}

void FileStreaming::AddReadTime(double seconds) {
    if (readTimeSink_) readTimeSink_(readTimeContext_, seconds);
}

bool FileStreaming::RefillDue(uint64_t readOffset) const {
    // Refills come in large pieces, once half of the ring is free behind the reader: without a
    // reader thread a read costs the host its whole time and larger pieces come faster; with one,
    // each refill costs the host the wake of the reader (a system call, and on an idle processor an
    // interrupt to another one), so fewer refills leave it more of its time for decoding, while
    // half a ring ahead still gives the reader many frames' time to read the other half. Whatever
    // a frame needs before then, EnsureFilled reads on the spot.
    const uint64_t keep = SectorStart(readOffset) + ringSize_;
    return !endOfFile_ && keep > filledEnd_ && keep - filledEnd_ >= ringSize_ / 2;
}

void FileStreaming::PrefetchAhead(uint64_t readOffset, uint64_t stableEnd) {
    uint64_t begin = readOffset - readOffset % kCacheLine;
    if (begin < prefetchedEnd_) begin = prefetchedEnd_;
    uint64_t end = readOffset + kPrefetchBytes;
    if (end > stableEnd) end = stableEnd;
    for (uint64_t a = begin; a < end; a += kCacheLine) PrefetchLine(ring_ + a % ringSize_);
    if (end > prefetchedEnd_) prefetchedEnd_ = end;
}

void FileStreaming::AfterFrame() {
    if (!reading_ || !refillsOn_) return;
    const uint64_t readOffset = cursor_.ReadOffset();
    if (thread_) {
        // A running refill is never waited for here: what the next frames need and is not in yet,
        // EnsureFilled waits for. Once it is complete, the host knows where the next one starts and
        // hands it over without waiting for the reader to wake and answer. While it runs, the bytes
        // below where it started are filled and stay; filledEnd is the reader's until it is done.
        if (refillRunning_ && !readerIdle_.load(std::memory_order_acquire)) {
            PrefetchAhead(readOffset, runningBase_);
            return;
        }
        refillRunning_ = false;
        PrefetchAhead(readOffset, filledEnd_);
        if (RefillDue(readOffset)) PostRefill(readOffset);
        return;
    }
    PrefetchAhead(readOffset, filledEnd_);
    if (RefillDue(readOffset)) TimedRefill(readOffset);
}

void FileStreaming::ReadAhead() {
    if (!reading_ || !refillsOn_) return;
    Sync();
    if (endOfFile_) return;
    TimedRefill(cursor_.ReadOffset());
}

bool FileStreaming::EnsureFilled(uint64_t absoluteEnd) {
    if (!ring_) return false;
    uint64_t cursor = cursor_.ReadOffset();
    if (absoluteEnd <= cursor) return true;
    // While playing, a request longer than the ring less one sector is refused wherever it starts,
    // so that whether a frame plays does not depend on where the refills happen to stand. Opening
    // may use the whole first filling.
    if (refillsOn_ && absoluteEnd - cursor > RingReachBytes(ringSize_)) return false;
    for (;;) {
        if (refillRunning_) {
            // The running refill reads the bytes from runningBase_ on into the slots of bytes before
            // runningKeep_; the bytes from runningKeep_ up to runningBase_ are there and stay.
            uint64_t low = runningBase_ > ringSize_ ? runningBase_ - ringSize_ : 0;
            if (low < runningKeep_) low = runningKeep_;
            if (cursor >= low && absoluteEnd <= runningBase_) return true;
            Sync();
            continue;
        }
        uint64_t low = filledEnd_ > ringSize_ ? filledEnd_ - ringSize_ : 0;
        if (cursor < low) return false;
        if (absoluteEnd <= filledEnd_) return true;
        if (!refillsOn_ || endOfFile_ || !reading_) return false;
        uint64_t before = filledEnd_;
        TimedRefill(cursor);
        // Each refill moves on by whole sectors until the end of the file; no progress means none
        // will come.
        if (filledEnd_ == before) return false;
    }
}

uint64_t FileStreaming::FilledEnd() {
    Sync();
    return filledEnd_;
}

bool FileStreaming::EndOfFile() {
    Sync();
    return endOfFile_;
}

}  // namespace qb
