// The streaming ring on its own: ring sizes, the refill arithmetic, files longer and shorter than
// the ring, requests that can never be met, read faults, restarts, missing files and the fall-back
// to synchronous reading.
#include "container/file_streaming.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "support/scratch_file.h"

namespace qb {
namespace {

constexpr uint32_t kSector = kSectorSize;

TEST(FileStreaming, RingSizeIsTakenOnlyWithinItsRange) {
    const struct {
        uint32_t requested;
        uint32_t sectors;
    } cases[] = {{0, 1024}, {127, 1024}, {128, 128}, {1000, 1000}, {4096, 4096}, {4097, 1024}, {0xFFFFFFFF, 1024}};
    for (const auto& c : cases) EXPECT_EQ(ChooseRingSectors(c.requested), c.sectors) << c.requested;
}

TEST(FileStreaming, RefillArithmetic) {
    constexpr uint32_t S = 16 * kSector;
    constexpr uint64_t k = 3 * uint64_t{S};  // the ring has wrapped a few times
    const struct {
        const char* name;
        uint64_t filledEnd;
        uint64_t readOffset;
        RefillPlan plan;
    } cases[] = {
        // Write position 0, read position 5000: one read of 4096 bytes into 0..4095.
        {"up to the read sector", k, k - S + 5000, {0, 4096, 0}},
        // Write position S - 4096, read position 1000: the last two sectors, then nothing.
        {"to the ring's end", k - 4096, k - S + 1000, {S - 4096, 4096, 0}},
        // The free space runs around the end of the ring: end part first, then the start.
        {"wrap at the ring's end", k - 4096, k - S + 6000, {S - 4096, 4096, 4096}},
        // Write position equal to the read position. Ring consumed completely: read again whole,
        // the end part first.
        {"consumed completely", k + 8192, k + 8192, {8192, S - 8192, 8192}},
        // The same positions in the ring with nothing consumed: nothing may be overwritten.
        {"nothing consumed", k + 8192, k + 8192 - S, {8192 % S, 0, 0}},
        // The read position inside the oldest sector keeps that sector.
        {"oldest sector kept", k, k - S + 100, {0, 0, 0}},
        // A consumer that jumped far past the filled end gets one ring's worth per refill.
        {"jumped ahead", k, k + 10 * uint64_t{S} + 100, {0, S, 0}},
        // At the start of the file after a first filling that wrapped exactly.
        {"first refill", S, 4096 + 12, {0, 4096, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefillPlan plan = PlanRefill(c.filledEnd, c.readOffset, S);
        EXPECT_EQ(plan.firstSize, c.plan.firstSize);
        EXPECT_EQ(plan.secondSize, c.plan.secondSize);
        if (plan.firstSize > 0) {
            EXPECT_EQ(plan.firstOffset, c.plan.firstOffset);
        }
    }
}

struct Cursor : RingCursor {
    uint64_t offset = 0;
    uint64_t ReadOffset() const override { return offset; }
};

// A consumer walking the file through the ring as the chunk reader does: it asks for the bytes it
// is about to read, reads them from the ring and compares them with the file.
class Consumer {
public:
    Consumer(FileStreaming& streaming, Cursor& cursor, const std::vector<uint8_t>& file)
        : streaming_(streaming), cursor_(cursor), file_(file) {}

    // Reads n bytes at the cursor; false when the streaming refuses them (the cursor stays).
    bool Take(uint32_t n) {
        if (!streaming_.EnsureFilled(cursor_.offset + n)) return false;
        const uint8_t* ring = streaming_.Ring();
        uint32_t size = streaming_.RingSize();
        uint32_t position = static_cast<uint32_t>(cursor_.offset % size);
        uint32_t first = n < size - position ? n : size - position;
        bool same = cursor_.offset + n <= file_.size() &&
                    memcmp(ring + position, file_.data() + cursor_.offset, first) == 0 &&
                    memcmp(ring, file_.data() + cursor_.offset + first, n - first) == 0;
        EXPECT_TRUE(same) << n << " bytes at " << cursor_.offset;
        cursor_.offset += n;
        return true;
    }
    void Skip(uint64_t n) { cursor_.offset += n; }

private:
    FileStreaming& streaming_;
    Cursor& cursor_;
    const std::vector<uint8_t>& file_;
};

struct PlayCase {
    const char* name;
    uint32_t ringSectors;
    bool threaded;
};

// Frames of many sizes, up to the largest the ring takes, with jumps over unread bytes (some
// longer than the ring), played to the end of the file: every byte handed out is the file's, and a
// request is refused exactly when it runs past the end of the file or exceeds the ring less one
// sector.
TEST(FileStreaming, PlaysAFileManyTimesTheRingThroughTheRing) {
    const PlayCase cases[] = {
        {"128 threaded", 128, true},
        {"128 synchronous", 128, false},
        {"odd ring threaded", 131, true},
        {"odd ring synchronous", 131, false},
    };
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t S = c.ringSectors * kSector;
        const std::vector<uint8_t> bytes = OffsetPattern(7 * size_t{S} + 12345);
        ScratchFile scratch("streaming_play.bin", bytes);
        std::atomic<double> readTime{0};
        Cursor cursor;
        FileStreaming streaming(cursor);
        // Refills add their time on whichever thread ran them.
        streaming.SetReadTimeSink(
            [](void* context, double seconds) {
                std::atomic<double>* sum = static_cast<std::atomic<double>*>(context);
                double old = sum->load();
                while (!sum->compare_exchange_weak(old, old + seconds)) {}
            },
            &readTime);
        ASSERT_TRUE(streaming.Open(scratch.Path(), c.ringSectors));
        EXPECT_EQ(streaming.RingSize(), S);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(streaming.Ring()) % kReadAlignment, 0u);
        EXPECT_EQ(streaming.FilledEnd(), S);
        EXPECT_FALSE(streaming.EndOfFile());
        EXPECT_EQ(streaming.StartPlayback(c.threaded), c.threaded);

        Consumer consumer(streaming, cursor, bytes);
        const uint32_t frameSizes[] = {12, 3000, 70001, S - kSector, 5, S / 2 + 7, S - 3 * kSector + 1, 100};
        uint32_t frame = 0;
        uint32_t refused = 0;
        while (cursor.offset < bytes.size()) {
            uint32_t n = frameSizes[frame % 8];
            if (frame % 5 == 4) consumer.Skip(frame % 10 == 9 ? 2 * uint64_t{S} + 6000 : 777);
            // A frame a little too large for the ring is refused wherever it starts.
            EXPECT_FALSE(consumer.Take(S - kSector + 1));
            bool fits = cursor.offset + n <= bytes.size();
            // As the chunk reader does: a header first, then the rest.
            uint32_t head = n < 8 ? n : 8;
            ASSERT_EQ(consumer.Take(head), cursor.offset + head <= bytes.size());
            if (!fits) {
                ++refused;
                break;
            }
            ASSERT_TRUE(consumer.Take(n - head));
            streaming.AfterFrame();
            ++frame;
        }
        EXPECT_GT(frame, 8u);
        EXPECT_LE(refused, 1u);
        // Refills wait for a large piece of the ring to be free; a read-ahead reads on to the end.
        streaming.ReadAhead();
        EXPECT_TRUE(streaming.EndOfFile());
        EXPECT_EQ(streaming.FilledEnd(), bytes.size());
        EXPECT_FALSE(streaming.EnsureFilled(bytes.size() + 1));
        EXPECT_GT(readTime.load(), 0.0);
    }
}

// Refills come in large pieces: a frame that leaves less than half of the ring free behind the
// reader reads nothing, the first one that frees that much reads up to the reader's sector one ring
// later, and a frame that needs bytes not yet read gets them at once.
TEST(FileStreaming, RefillsWaitForALargePieceOfTheRing) {
    const uint32_t S = 128 * kSector;
    const uint32_t piece = S / 2;
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "synchronous");
        const std::vector<uint8_t> bytes = OffsetPattern(4 * size_t{S});
        ScratchFile scratch("streaming_piece.bin", bytes);
        Cursor cursor;
        FileStreaming streaming(cursor);
        ASSERT_TRUE(streaming.Open(scratch.Path(), 128));
        streaming.StartPlayback(threaded);
        Consumer consumer(streaming, cursor, bytes);
        ASSERT_TRUE(consumer.Take(piece - kSector));
        streaming.AfterFrame();
        EXPECT_EQ(streaming.FilledEnd(), S) << "a refill of less than the piece";
        ASSERT_TRUE(consumer.Take(kSector + 100));
        streaming.AfterFrame();
        EXPECT_EQ(streaming.FilledEnd(), piece + S);
        // Most of a ring ahead in one frame: what is missing is read when the frame asks for it.
        ASSERT_TRUE(consumer.Take(S - 2 * kSector));
        EXPECT_GE(streaming.FilledEnd(), cursor.offset);
    }
}

TEST(FileStreaming, FileShorterThanTheRingIsReadOnce) {
    const std::vector<uint8_t> bytes = OffsetPattern(100000);
    ScratchFile scratch("streaming_short.bin", bytes);
    for (bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "synchronous");
        Cursor cursor;
        FileStreaming streaming(cursor);
        ASSERT_TRUE(streaming.Open(scratch.Path(), 128));
        EXPECT_TRUE(streaming.EndOfFile());
        EXPECT_EQ(streaming.FilledEnd(), bytes.size());
        streaming.StartPlayback(threaded);
        uint32_t readsBefore = GetPlatformCounters().reads;
        Consumer consumer(streaming, cursor, bytes);
        for (int frame = 0; frame < 10; ++frame) {
            ASSERT_TRUE(consumer.Take(9000));
            streaming.AfterFrame();
        }
        EXPECT_FALSE(consumer.Take(10001));
        EXPECT_TRUE(consumer.Take(10000));
        streaming.ReadAhead();
        EXPECT_EQ(GetPlatformCounters().reads, readsBefore);
    }
}

TEST(FileStreaming, RefusesWhatCanNeverBeInTheRing) {
    const uint32_t S = 128 * kSector;
    const std::vector<uint8_t> bytes = OffsetPattern(3 * size_t{S});
    ScratchFile scratch("streaming_refuse.bin", bytes);
    Cursor cursor;
    FileStreaming streaming(cursor);
    ASSERT_TRUE(streaming.Open(scratch.Path(), 128));
    Consumer consumer(streaming, cursor, bytes);

    // Before playback starts only the first filling is there, all of it.
    EXPECT_TRUE(streaming.EnsureFilled(S));
    EXPECT_FALSE(streaming.EnsureFilled(S + 1));
    streaming.StartPlayback(false);

    cursor.offset = 10;
    EXPECT_TRUE(streaming.EnsureFilled(10 + S - kSector));
    EXPECT_FALSE(streaming.EnsureFilled(10 + S - kSector + 1));
    EXPECT_TRUE(streaming.EnsureFilled(5));  // nothing asked for
    // Moving on a long way and coming back: the bytes behind are gone.
    cursor.offset = 2 * uint64_t{S} + 100;
    EXPECT_TRUE(consumer.Take(100));
    cursor.offset = 50;
    EXPECT_FALSE(streaming.EnsureFilled(60));
    streaming.Close();
    EXPECT_EQ(streaming.Ring(), nullptr);
    EXPECT_FALSE(streaming.EnsureFilled(60));
}

// Read faults in the middle of playing: a refused unbuffered read changes nothing the consumer
// sees; a short or failed read ends the file where it stopped, and only bytes that arrived are
// handed out.
TEST(FileStreaming, ReadFaultsMidPlay) {
    const uint32_t S = 128 * kSector;
    const std::vector<uint8_t> bytes = OffsetPattern(6 * size_t{S});
    ScratchFile scratch("streaming_faults.bin", bytes);
    const struct {
        const char* name;
        PlatformFault fault;
        uint32_t shortBytes;
        bool threaded;
    } cases[] = {
        {"refused unbuffered, threaded", PlatformFault::ReadRefusedUnbuffered, 0, true},
        {"refused unbuffered, synchronous", PlatformFault::ReadRefusedUnbuffered, 0, false},
        {"short, threaded", PlatformFault::ReadShort, 3 * kSector, true},
        {"failed, synchronous", PlatformFault::ReadFailed, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cursor cursor;
        FileStreaming streaming(cursor);
        ASSERT_TRUE(streaming.Open(scratch.Path(), 128));
        streaming.StartPlayback(c.threaded);
        InjectPlatformFault(c.fault, 3, c.shortBytes);
        Consumer consumer(streaming, cursor, bytes);
        while (consumer.Take(40000)) streaming.AfterFrame();
        uint64_t end = streaming.FilledEnd();
        EXPECT_TRUE(streaming.EndOfFile());
        if (c.fault == PlatformFault::ReadRefusedUnbuffered) {
            EXPECT_EQ(end, bytes.size());
        } else {
            EXPECT_LT(end, bytes.size());
        }
        EXPECT_GT(cursor.offset + 40000, end);
        EXPECT_LE(cursor.offset, end);
        InjectPlatformFault(PlatformFault::None);
    }
}

TEST(FileStreaming, RestartReadsTheFileAgainFromItsStart) {
    const uint32_t S = 128 * kSector;
    const std::vector<uint8_t> bytes = OffsetPattern(4 * size_t{S} + 5);
    ScratchFile scratch("streaming_restart.bin", bytes);
    for (bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "synchronous");
        Cursor cursor;
        FileStreaming streaming(cursor);
        ASSERT_TRUE(streaming.Open(scratch.Path(), 128));
        const uint8_t* ring = streaming.Ring();
        Consumer consumer(streaming, cursor, bytes);
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_EQ(streaming.StartPlayback(threaded), threaded);
            while (consumer.Take(50000)) streaming.AfterFrame();
            EXPECT_TRUE(streaming.EndOfFile());
            ASSERT_TRUE(streaming.Restart());
            EXPECT_EQ(streaming.Ring(), ring);  // the ring is kept
            EXPECT_FALSE(streaming.Threaded());
            cursor.offset = 0;
        }
        EXPECT_TRUE(consumer.Take(S));
    }
    // The file gone: Restart fails and nothing is read. (Where an open file cannot be removed, as on
    // Windows, there is nothing to check.)
    Cursor cursor;
    FileStreaming streaming(cursor);
    ScratchFile doomed("streaming_doomed.bin", bytes);
    ASSERT_TRUE(streaming.Open(doomed.Path(), 128));
    if (remove(doomed.Path()) == 0) {
        EXPECT_FALSE(streaming.Restart());
        EXPECT_FALSE(streaming.HasFile());
        EXPECT_FALSE(streaming.StartPlayback(true));
    }
}

TEST(FileStreaming, MissingFileOpensNothing) {
    PlatformCounters before = GetPlatformCounters();
    Cursor cursor;
    FileStreaming streaming(cursor);
    EXPECT_FALSE(streaming.Open("streaming_no_such_file.bin", 128));
    EXPECT_FALSE(streaming.HasFile());
    EXPECT_EQ(streaming.Ring(), nullptr);
    EXPECT_FALSE(streaming.Open(nullptr, 128));
    EXPECT_EQ(GetPlatformCounters().openFiles, before.openFiles);
}

// When the events or the thread cannot be made, reading goes on synchronously and nothing is left
// behind; stopping releases every thread, event and file in all cases.
TEST(FileStreaming, FallsBackToSynchronousReadingAndReleasesEverything) {
    const uint32_t S = 128 * kSector;
    const std::vector<uint8_t> bytes = OffsetPattern(3 * size_t{S});
    ScratchFile scratch("streaming_fallback.bin", bytes);
    const struct {
        const char* name;
        PlatformFault fault;
        uint32_t skip;
        bool threaded;
    } cases[] = {
        {"no fault", PlatformFault::None, 0, true},
        {"first event", PlatformFault::EventCreation, 0, false},
        {"second event", PlatformFault::EventCreation, 1, false},
        {"thread", PlatformFault::ThreadCreation, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformCounters before = GetPlatformCounters();
        {
            Cursor cursor;
            FileStreaming streaming(cursor);
            ASSERT_TRUE(streaming.Open(scratch.Path(), 128));
            InjectPlatformFault(c.fault, c.skip);
            EXPECT_EQ(streaming.StartPlayback(true), c.threaded);
            InjectPlatformFault(PlatformFault::None);
            PlatformCounters during = GetPlatformCounters();
            EXPECT_EQ(during.runningThreads, before.runningThreads + (c.threaded ? 1 : 0));
            EXPECT_EQ(during.events, before.events + (c.threaded ? 2 : 0));
            EXPECT_EQ(during.openFiles, before.openFiles + 1);
            Consumer consumer(streaming, cursor, bytes);
            while (consumer.Take(30000)) streaming.AfterFrame();
            EXPECT_EQ(streaming.FilledEnd(), bytes.size());
            // Destroyed here, a refill perhaps still running.
        }
        PlatformCounters after = GetPlatformCounters();
        EXPECT_EQ(after.runningThreads, before.runningThreads);
        EXPECT_EQ(after.events, before.events);
        EXPECT_EQ(after.openFiles, before.openFiles);
    }
}

}  // namespace
}  // namespace qb
