// The platform layer: auto-reset events, threads, injected creation faults, missing and irregular
// files, UTF-8 names, and whole-sector reads that survive a refused unbuffered read.
#include "platform/platform.h"
#include "platform/platform_testing.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/scratch_file.h"

namespace qb {
namespace {

// A buffer aligned as the streaming ring is.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t size) : storage(size + kReadAlignment) {
        uintptr_t start = reinterpret_cast<uintptr_t>(storage.data());
        data = storage.data() + ((kReadAlignment - start % kReadAlignment) % kReadAlignment);
    }
    std::vector<uint8_t> storage;
    uint8_t* data;
};

struct Waiter {
    PlatformEvent* event;
    std::atomic<bool> passed{false};
};

TEST(PlatformEvent, SetStaysUntilOneWaiterTakesIt) {
    PlatformEvent* event = CreateAutoResetEvent();
    ASSERT_NE(event, nullptr);
    // A set event lets the next wait through at once, even when set twice: the second set adds
    // nothing, so after one wait the event is unsignalled again.
    SetEvent(event);
    SetEvent(event);
    WaitEvent(event);

    Waiter waiter{event};
    PlatformThread* thread = StartThread(
        [](void* context) {
            Waiter* w = static_cast<Waiter*>(context);
            WaitEvent(w->event);
            w->passed = true;
        },
        &waiter);
    ASSERT_NE(thread, nullptr);
    // A correct event holds the waiter however long this lasts; a counting or manual-reset one lets
    // it through well within it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waiter.passed.load());
    SetEvent(event);
    JoinThread(thread);
    EXPECT_TRUE(waiter.passed.load());
    DestroyEvent(event);
}

// Two threads taking turns through two events; the counter is a plain integer, so any turn that the
// events fail to order is a data race that ThreadSanitizer reports, and a turn that runs ahead shows
// in the counts.
struct PingPong {
    PlatformEvent* go;
    PlatformEvent* done;
    int counter = 0;
    bool stop = false;
};

TEST(PlatformEvent, OrdersTwoThreadsTakingTurns) {
    PingPong game{CreateAutoResetEvent(), CreateAutoResetEvent()};
    ASSERT_NE(game.go, nullptr);
    ASSERT_NE(game.done, nullptr);
    PlatformThread* thread = StartThread(
        [](void* context) {
            PingPong* g = static_cast<PingPong*>(context);
            for (;;) {
                WaitEvent(g->go);
                if (g->stop) break;
                ++g->counter;
                SetEvent(g->done);
            }
            SetEvent(g->done);
        },
        &game);
    ASSERT_NE(thread, nullptr);
    constexpr int kTurns = 2000;
    for (int turn = 1; turn <= kTurns; ++turn) {
        SetEvent(game.go);
        WaitEvent(game.done);
        ASSERT_EQ(game.counter, turn);
    }
    game.stop = true;
    SetEvent(game.go);
    JoinThread(thread);
    EXPECT_EQ(game.counter, kTurns);
    DestroyEvent(game.go);
    DestroyEvent(game.done);
}

TEST(PlatformThread, RunsItsMainAndIsCounted) {
    int32_t before = GetPlatformCounters().runningThreads;
    int value = 0;
    PlatformThread* thread = StartThread([](void* context) { *static_cast<int*>(context) = 42; }, &value);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(GetPlatformCounters().runningThreads, before + 1);
    JoinThread(thread);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(GetPlatformCounters().runningThreads, before);
    JoinThread(nullptr);
}

TEST(PlatformFaults, CreationFailsWhenInjected) {
    PlatformCounters before = GetPlatformCounters();
    // The fault strikes after `skip` creations of its kind and only once.
    InjectPlatformFault(PlatformFault::EventCreation, 1);
    PlatformEvent* first = CreateAutoResetEvent();
    PlatformEvent* second = CreateAutoResetEvent();
    PlatformEvent* third = CreateAutoResetEvent();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(GetPlatformCounters().events, before.events + 2);
    DestroyEvent(first);
    DestroyEvent(third);

    InjectPlatformFault(PlatformFault::ThreadCreation);
    int ran = 0;
    EXPECT_EQ(StartThread([](void* context) { *static_cast<int*>(context) = 1; }, &ran), nullptr);
    EXPECT_EQ(ran, 0);
    PlatformCounters after = GetPlatformCounters();
    EXPECT_EQ(after.events, before.events);
    EXPECT_EQ(after.runningThreads, before.runningThreads);
}

TEST(PlatformFile, MissingOrIrregularFilesDoNotOpen) {
    int32_t before = GetPlatformCounters().openFiles;
    EXPECT_EQ(OpenFileForReading("no_such_file_here.qbz"), nullptr);
    EXPECT_EQ(OpenFileForReading(""), nullptr);
    EXPECT_EQ(OpenFileForReading("."), nullptr);  // a directory
    EXPECT_EQ(OpenFileForReading(nullptr), nullptr);
    EXPECT_EQ(GetPlatformCounters().openFiles, before);
    EXPECT_EQ(ReadSectors(nullptr, nullptr, kSectorSize), 0u);
    CloseFile(nullptr);
}

// A host may name a file in UTF-8 whatever the system's code page is.
TEST(PlatformFile, OpensUtf8NamesWithCharactersBeyondAscii) {
    const char* name = "platform_\xC3\xA9t\xC3\xA9_\xE6\x98\xA0.bin";
    const std::filesystem::path path = std::filesystem::u8path(name);
    {
        std::ofstream out(path, std::ios::binary);
        out << "qobz";
    }
    PlatformFile* file = OpenFileForReading(name);
    ASSERT_NE(file, nullptr);
    AlignedBuffer buffer(kSectorSize);
    EXPECT_EQ(ReadSectors(file, buffer.data, kSectorSize), 4u);
    EXPECT_EQ(memcmp(buffer.data, "qobz", 4), 0);
    CloseFile(file);
    std::filesystem::remove(path);
    // Not valid UTF-8 and not there: refused like any missing file.
    EXPECT_EQ(OpenFileForReading("platform_\xC3\x28.bin"), nullptr);
}

// A file of 5 sectors and 100 bytes read in reads of 2 sectors, with a fault on one read.
struct ReadCase {
    const char* name;
    PlatformFault fault;
    uint32_t skip;
    uint32_t bytes;
    std::vector<uint32_t> expected;  // bytes each read returns, up to the first short one
    bool reopened;
};

TEST(PlatformFile, ReadsWholeSectorsAndSurvivesRefusedUnbufferedReads) {
    constexpr uint32_t kFileSize = 5 * kSectorSize + 100;
    constexpr uint32_t kRead = 2 * kSectorSize;
    const std::vector<uint8_t> bytes = OffsetPattern(kFileSize);
    ScratchFile scratch("platform_read.bin", bytes);
    const ReadCase cases[] = {
        {"plain", PlatformFault::None, 0, 0, {kRead, kRead, 2148}, false},
        // A refused unbuffered read is no end of file: the file is reopened buffered at the same
        // place and the same bytes arrive.
        {"refused first", PlatformFault::ReadRefusedUnbuffered, 0, 0, {kRead, kRead, 2148}, true},
        {"refused second", PlatformFault::ReadRefusedUnbuffered, 1, 0, {kRead, kRead, 2148}, true},
        {"short", PlatformFault::ReadShort, 1, kSectorSize, {kRead, kSectorSize}, false},
        {"failed", PlatformFault::ReadFailed, 1, 0, {kRead, 0}, false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformCounters before = GetPlatformCounters();
        PlatformFile* file = OpenFileForReading(scratch.Path());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(GetPlatformCounters().openFiles, before.openFiles + 1);
        InjectPlatformFault(c.fault, c.skip, c.bytes);
        AlignedBuffer buffer(kRead);
        uint64_t offset = 0;
        for (uint32_t want : c.expected) {
            memset(buffer.data, 0xEE, kRead);
            uint32_t got = ReadSectors(file, buffer.data, kRead);
            ASSERT_EQ(got, want) << "at offset " << offset;
            EXPECT_EQ(memcmp(buffer.data, bytes.data() + offset, got), 0) << "at offset " << offset;
            offset += got;
        }
        if (c.fault == PlatformFault::None || c.fault == PlatformFault::ReadRefusedUnbuffered) {
            EXPECT_EQ(ReadSectors(file, buffer.data, kRead), 0u);  // at the end: nothing more
        }
        PlatformCounters after = GetPlatformCounters();
        EXPECT_EQ(after.bufferedReopens - before.bufferedReopens, c.reopened ? 1u : 0u);
        EXPECT_GE(after.reads - before.reads, static_cast<uint32_t>(c.expected.size()));
        CloseFile(file);
        EXPECT_EQ(GetPlatformCounters().openFiles, before.openFiles);
        InjectPlatformFault(PlatformFault::None);
    }
}

}  // namespace
}  // namespace qb
