// A movie file read through a ring of 2048-byte sectors: the first filling at opening, refills in
// large pieces after decoded frames (on a reader thread of its own, or synchronously), and the
// answers to a chunk reader in ring mode that asks whether the bytes it is about to touch are there.
//
// The ring holds the file's bytes in file order, wrapping at its end: the byte at absolute file
// offset a lives at a modulo the ring size. Everything is tracked as absolute offsets: the ring holds
// the bytes from filledEnd - ringSize up to filledEnd, and a refill given the consumer's read offset
// p reads on from filledEnd up to the start of p's sector plus the ring size, never touching the
// sector that holds p or anything after it. No ring byte is handed to the consumer while it is
// unfilled or being refilled: EnsureFilled waits for a running refill and refills synchronously
// where the bytes asked for are not in yet.
//
// Threads. Every member function is called from one host thread. The reader thread and the host take
// turns through two auto-reset events: the host sets `go` and waits for `done`; the reader takes the
// request, records what it starts from, sets `done` and only then reads. A `go` set while a refill
// runs stays set, so each request returns only after the previous refill has completed and at most
// one refill runs at a time. A host that finds the reader idle (an atomic flag the reader sets after
// completing a refill) posts the next refill instead: it records where the refill starts itself,
// sets `go` and goes on without waiting for `done`. The reader thread alone touches the file,
// filledEnd and endOfFile while its refill runs; the host touches them only when no refill runs
// (the events and the flag order the two).
#ifndef QB_CONTAINER_FILE_STREAMING_H
#define QB_CONTAINER_FILE_STREAMING_H

#include <stdint.h>

#include <atomic>

#include "container/movie_limits.h"
#include "container/ring_feeder.h"
#include "container/stream_source.h"
#include "platform/platform.h"

namespace qb {

// The ring size in sectors for a requested value: taken within 128..4096, otherwise 1024.
uint32_t ChooseRingSectors(uint32_t requested);

// The reads of one refill: firstSize bytes into the ring at firstOffset (which is where filledEnd
// falls), then secondSize bytes at the ring's start. Both 0: nothing to read.
struct RefillPlan {
    uint32_t firstOffset;
    uint32_t firstSize;
    uint32_t secondSize;
};

// The refill for a ring of ringSize bytes (a multiple of the sector) filled up to filledEnd (a
// multiple of the sector) whose consumer reads next at readOffset: the bytes from filledEnd up to the
// start of readOffset's sector plus ringSize, at most one ring's worth, wrapping at the ring's end.
// A ring consumed completely (readOffset == filledEnd) is read again whole, the end part first; a
// ring of which nothing is consumed yet (readOffset == filledEnd - ringSize) reads nothing.
RefillPlan PlanRefill(uint64_t filledEnd, uint64_t readOffset, uint32_t ringSize);

// Where the consumer of the ring stands: the absolute offset of the next byte it reads. Bytes before
// it are never asked for again.
class RingCursor {
public:
    virtual uint64_t ReadOffset() const = 0;

protected:
    ~RingCursor() = default;
};

class FileStreaming final : public RingFeeder {
public:
    explicit FileStreaming(const RingCursor& cursor) : cursor_(cursor) {}
    // Closes as Close does: no reader thread outlives the object.
    ~FileStreaming();
    FileStreaming(const FileStreaming&) = delete;
    FileStreaming& operator=(const FileStreaming&) = delete;

    // Where the seconds every refill takes go: sink(context, seconds), called on the thread that
    // refilled. Null: not recorded. Set while no reader thread runs.
    using ReadTimeSink = void (*)(void* context, double seconds);
    void SetReadTimeSink(ReadTimeSink sink, void* context) {
        readTimeSink_ = sink;
        readTimeContext_ = context;
    }

    // Copies the path, opens the file, makes a ring of ringSectors sectors (ChooseRingSectors first)
    // aligned to kReadAlignment and reads the first ring's worth of the file into it. False when the
    // path cannot be copied, the file opened or the ring allocated; what was acquired stays for Close.
    // Refills stay off until StartPlayback, so the consumer sees only the first filling.
    bool Open(const char* path, uint32_t ringSectors);
    // The same over any source, which the streaming owns from here on (also when this fails).
    bool OpenFrom(StreamSource* source, uint32_t ringSectors);
    // Stops, opens the same path again and reads the first filling into the same ring, as Open does.
    // False when there is no ring or the file cannot be opened (nothing is read then).
    bool Restart() { return RestartAt(0); }
    // As Restart, but the filling starts at absolute offset (a multiple of kSectorSize): the ring
    // then holds the bytes from there on, each at its offset modulo the ring size.
    bool RestartAt(uint64_t offset);
    // For the index: reads up to n bytes at absolute offset through the source, after waiting for a
    // running refill, so that the source is never used by two threads at once. As
    // StreamSource::ReadAt; -1 also when there is no source.
    int64_t ReadAt(uint64_t offset, void* destination, uint32_t n);
    StreamSource* Source() const { return source_; }
    // Turns refills on. With threaded: creates the two events and the reader thread; when any of them
    // cannot be created, reading stays synchronous and nothing is left behind. Returns Threaded().
    bool StartPlayback(bool threaded);
    // Ends the reader thread (it finishes a running refill first), then releases the events and
    // closes the file. The ring and the path stay, for Restart.
    void Stop();
    // Stops and releases the path and the ring.
    void Close();

    // After a decoded frame: the next filled bytes asked into the caches (PrefetchAhead), then a
    // refill from the cursor's offset once half of the ring is free (RefillDue), handed to the
    // reader thread when it is idle (never waiting for a running one), or made on the spot without
    // a reader thread.
    void AfterFrame();
    // One synchronous refill from the cursor's offset; nothing at the end of the file or when refills
    // are off. With a reader thread, waits for its running refill first.
    void ReadAhead();

    // Makes sure the ring holds the bytes from the cursor's offset up to absoluteEnd, waiting for the
    // running refill and refilling synchronously as needed. False when they can never be there: past
    // the end of the file, more than the ring less one sector ahead of the cursor, bytes before the
    // cursor already overwritten, or beyond the first filling while refills are off.
    bool EnsureFilled(uint64_t absoluteEnd) override;

    bool HasFile() const { return reading_; }
    bool Threaded() const { return thread_ != nullptr; }
    const uint8_t* Ring() const { return ring_; }
    uint32_t RingSize() const { return ringSize_; }
    // Where the next bytes of the file go (an absolute offset; in the ring at that modulo the ring
    // size), and whether a read has come up short. Each waits for a running refill first.
    uint64_t FilledEnd();
    bool EndOfFile();
    // Seconds the host has spent waiting for the reader thread.
    double WaitSeconds() const { return waitSeconds_; }

private:
    enum class Request : uint8_t { Refill, Sync };

    static void ReaderThreadMain(void* self);
    void ReaderLoop();
    // Reads the ring's worth of the file from absolute offset into the ring.
    void FirstFilling(uint64_t offset);
    // The refill from readOffset, on whichever thread owns the file at the moment.
    void Refill(uint64_t readOffset);
    void TimedRefill(uint64_t readOffset);
    // Waits until no refill runs on the reader thread.
    void Sync();
    void Handshake(Request request, uint64_t readOffset);
    // With the reader idle: records the refill from readOffset as running and hands it to the reader
    // without waiting for an answer; nothing at the end of the file.
    void PostRefill(uint64_t readOffset);
    void AddReadTime(double seconds);
    // Whether a refill from readOffset is worth making now; by the host while no refill runs.
    bool RefillDue(uint64_t readOffset) const;
    // Asks the processor to bring the bytes from readOffset on into its caches, up to
    // kPrefetchBytes ahead and below stableEnd (bytes that are filled and stay so until the consumer
    // passes them); each line once. A prefetch reads nothing, but no unfilled byte is named even so.
    void PrefetchAhead(uint64_t readOffset, uint64_t stableEnd);

    const RingCursor& cursor_;
    ReadTimeSink readTimeSink_ = nullptr;
    void* readTimeContext_ = nullptr;

    StreamSource* source_ = nullptr;  // owned
    bool reading_ = false;            // the source has begun and not ended
    uint8_t* ringAllocation_ = nullptr;
    uint8_t* ring_ = nullptr;
    uint32_t ringSize_ = 0;
    PlatformThread* thread_ = nullptr;
    PlatformEvent* goEvent_ = nullptr;
    PlatformEvent* doneEvent_ = nullptr;
    bool refillsOn_ = false;

    // Owned by whoever refills: the reader thread while its refill runs, the host otherwise.
    uint64_t filledEnd_ = 0;
    bool endOfFile_ = false;

    // Written by the host before it sets handshake_ and go; read by the reader thread after it has
    // taken go and found handshake_ set. The host writes them again only after done.
    Request request_ = Request::Sync;
    uint64_t requestOffset_ = 0;
    std::atomic<bool> handshake_{false};
    // Written by the host, only while the reader is idle, before it sets posted_ and go.
    uint64_t postedOffset_ = 0;
    std::atomic<bool> posted_{false};
    std::atomic<bool> stopRequested_{false};

    // False from a refill's handing over until the reader has completed it; the reader sets it
    // (release) after its last touch of the file, filledEnd and endOfFile, so a host that reads it
    // true (acquire) owns them again without a handshake.
    std::atomic<bool> readerIdle_{true};

    // Written by the reader thread before it sets done; read by the host after it has taken done.
    bool ackRefilling_ = false;
    uint64_t ackFilledEnd_ = 0;

    // The host's alone.
    uint64_t prefetchedEnd_ = 0;  // the bytes below it have been prefetched
    bool refillRunning_ = false;
    uint64_t runningBase_ = 0;  // filledEnd when the running refill started
    uint64_t runningKeep_ = 0;  // start of the sector of the offset it was given
    double waitSeconds_ = 0;
};

}  // namespace qb

#endif  // QB_CONTAINER_FILE_STREAMING_H
