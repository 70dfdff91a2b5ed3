// The chunk reader over linear buffers and rings: pad bytes, entering and leaving, finding chunks,
// refused reads past the end, sizes near 4 GiB, headers and blocks that run around the ring, the
// feeder asked for every byte, and the growth of the stack.
#include "container/chunk_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "encoder/chunk_writer.h"
#include "support/test_movie.h"

namespace qb {
namespace {

std::vector<uint8_t> Header(const char* tag, uint32_t size) {
    ByteBuilder b;
    b.Bytes(tag, 4).U32(size);
    return b.Data();
}

TEST(ChunkReader, WalksChunksWithPadBytesAndEntersAtTheRightPlace) {
    ChunkWriter w;
    w.BeginList("RIFF", "QOBZ");
    w.Chunk("odd_", "ABCDE", 5);
    w.Chunk("even", "xy", 2);
    w.EndList();
    ExactBytes bytes(w.Finish());

    ChunkReader r;
    r.Attach(bytes.data(), bytes.size(), false);
    ASSERT_EQ(r.FindChunk(FourCc("QOBZ")), FourCc("QOBZ"));
    EXPECT_EQ(r.CurrentListTag(), FourCc("RIFF"));
    ASSERT_TRUE(r.Enter());
    EXPECT_EQ(r.Offset(), 12u);  // after tag, size and list type

    ASSERT_TRUE(r.NextChunk());
    EXPECT_EQ(r.CurrentTag(), FourCc("odd_"));
    EXPECT_EQ(r.Current().start, 12u);
    EXPECT_EQ(r.Offset(), 12u);  // finding a chunk does not consume its header
    ASSERT_TRUE(r.NextChunk());
    EXPECT_EQ(r.CurrentTag(), FourCc("even"));
    EXPECT_EQ(r.Current().start, 12u + 14u);  // 8 + 5 + one pad byte

    ASSERT_TRUE(r.Enter());  // a plain chunk: at its first data byte
    char data[2];
    ASSERT_EQ(r.Read(data, 2), ChunkReader::kOk);
    EXPECT_EQ(data[0], 'x');
    r.Leave();
    EXPECT_FALSE(r.NextChunk());
    EXPECT_EQ(r.CurrentTag(), 0u);
    EXPECT_FALSE(r.NextChunk());
}

TEST(ChunkReader, LeaveStandsAtTheChunkEndButNeverStepsBack) {
    struct Case {
        uint32_t chunkSize;
        uint32_t bytesRead;
        uint64_t offsetAfterLeave;  // from the chunk's start
    } cases[] = {
        {68, 4, 8 + 68},   // partly read: on to the end
        {5, 1, 8 + 6},     // odd size: the pad byte too
        {40, 68, 8 + 68},  // read beyond a short chunk: not stepped back
    };
    for (const Case& c : cases) {
        ChunkWriter w;
        w.BeginList("RIFF", "QOBZ");
        std::vector<uint8_t> payload(c.chunkSize, 7);
        w.Chunk("data", payload);
        std::vector<uint8_t> filler(80, 0);
        w.Chunk("fill", filler);
        ExactBytes bytes(w.Finish());
        ChunkReader r;
        r.Attach(bytes.data(), bytes.size(), false);
        ASSERT_EQ(r.FindChunk(FourCc("QOBZ")), FourCc("QOBZ"));
        ASSERT_TRUE(r.Enter());
        ASSERT_TRUE(r.NextChunk());
        ASSERT_TRUE(r.Enter());
        uint8_t sink[68];
        ASSERT_EQ(r.Read(sink, c.bytesRead), ChunkReader::kOk);
        r.Leave();
        EXPECT_EQ(r.Offset(), 12 + c.offsetAfterLeave) << c.chunkSize << "/" << c.bytesRead;
        EXPECT_EQ(r.CurrentTag(), 0u);
    }
}

TEST(ChunkReader, FindChunkResultsAndZeroTags) {
    ChunkWriter w;
    w.BeginList("RIFF", "QOBZ");
    w.Chunk("aaaa", "1", 1);
    w.Chunk("bbbb", "2", 1);
    w.BeginList("LIST", "EMPT");
    w.EndList();
    w.BeginList("LIST", "ZERO");
    w.Chunk("cccc", "3", 1);
    w.Raw(Header("\0\0\0\0", 0).data(), 8);
    w.Chunk("dddd", "4", 1);
    w.EndList();
    ExactBytes bytes(w.Finish());

    ChunkReader r;
    r.Attach(bytes.data(), bytes.size(), false);
    // At the top level only the chunk at the current place counts.
    EXPECT_EQ(r.FindChunk(FourCc("HEAD")), FourCc("QOBZ"));
    ASSERT_TRUE(r.Enter());
    EXPECT_EQ(r.FindChunk(FourCc("bbbb")), FourCc("bbbb"));
    EXPECT_EQ(r.FindChunk(FourCc("EMPT")), FourCc("EMPT"));
    ASSERT_TRUE(r.Enter());
    EXPECT_EQ(r.FindChunk(FourCc("aaaa")), 0u);  // empty list
    r.Leave();
    ASSERT_EQ(r.FindChunk(FourCc("ZERO")), FourCc("ZERO"));
    ASSERT_TRUE(r.Enter());
    // The zero tag ends the walk at this level: dddd behind it is never reached.
    EXPECT_EQ(r.FindChunk(FourCc("dddd")), FourCc("cccc"));
    EXPECT_FALSE(r.NextChunk());
    EXPECT_EQ(r.CurrentTag(), 0u);
    r.Leave();

    // A tag that is not there: the last tag seen.
    r.LeaveAll();
    r.Attach(bytes.data(), bytes.size(), false);
    ASSERT_EQ(r.FindChunk(FourCc("QOBZ")), FourCc("QOBZ"));
    ASSERT_TRUE(r.Enter());
    EXPECT_EQ(r.FindChunk(FourCc("none")), FourCc("ZERO"));
    EXPECT_EQ(r.CurrentTag(), 0u);
}

TEST(ChunkReader, LinearBufferRefusesBytesPastItsEnd) {
    std::vector<uint8_t> raw(100);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
    ExactBytes bytes(raw);
    ChunkReader r;
    r.Attach(bytes.data(), bytes.size(), false);

    r.Skip(96);
    uint8_t out[8] = {};
    EXPECT_EQ(r.Read(out, 8), ChunkReader::kPastEnd);
    EXPECT_EQ(r.Position(), 96u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(r.GetPointer(5), nullptr);
    EXPECT_EQ(r.Offset(), 96u);
    const uint8_t* p = r.GetPointer(4);  // exactly up to the end
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 99);
    r.ReleasePointer(p);

    r.Skip(-10);
    EXPECT_EQ(r.Offset(), 90u);
    r.Skip(20);
    EXPECT_EQ(r.Position(), 99u);
    EXPECT_EQ(r.Offset(), 110u);
    EXPECT_EQ(r.Read(out, 1), ChunkReader::kPastEnd);  // not the last byte again
    EXPECT_FALSE(r.NextChunk());
}

TEST(ChunkReader, SizeFieldsNearFourGigabytesDoNotWrap) {
    ChunkWriter w;
    w.BeginList("RIFF", "QOBZ");
    w.Raw(Header("huge", 0xFFFFFFFFu).data(), 8);
    w.Chunk("afte", "x", 1);
    ExactBytes bytes(w.Finish());

    ChunkReader r;
    r.Attach(bytes.data(), bytes.size(), false);
    ASSERT_EQ(r.FindChunk(FourCc("QOBZ")), FourCc("QOBZ"));
    ASSERT_TRUE(r.Enter());
    ASSERT_TRUE(r.NextChunk());
    EXPECT_EQ(r.CurrentTag(), FourCc("huge"));
    ASSERT_TRUE(r.Enter());
    EXPECT_EQ(r.GetPointer(0xFFFFFFFFu), nullptr);
    EXPECT_FALSE(r.EnsureAvailable(r.Offset() + 0xFFFFFFFFu));
    r.Leave();
    EXPECT_EQ(r.Offset(), 12u + 8u + 0x100000000u);  // size + 8, rounded up to even
    EXPECT_FALSE(r.NextChunk());
}

TEST(ChunkReader, RingWrapsHeadersAndCopiesBlocksThatRunAround) {
    std::vector<uint8_t> ring(4096);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<uint8_t>(i * 7);
    ring[4092] = 'a';
    ring[4093] = 'b';
    ring[4094] = 'c';
    ring[4095] = 'd';
    StoreLe32(ring.data(), 20);
    ExactBytes bytes(ring);
    ChunkReader r;
    r.Attach(bytes.data(), bytes.size(), true);

    r.Skip(4092);
    ASSERT_TRUE(r.NextChunk());  // 4 header bytes at the end, 4 at the start
    EXPECT_EQ(r.CurrentTag(), FourCc("abcd"));
    EXPECT_EQ(r.CurrentSize(), 20u);
    EXPECT_EQ(r.Position(), 4092u);

    const uint8_t* p = r.GetPointer(10);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(r.Copied());
    EXPECT_EQ(p[0], 'a');
    EXPECT_EQ(p[4], bytes.data()[0]);
    EXPECT_EQ(p[9], bytes.data()[5]);
    EXPECT_EQ(r.Position(), 6u);
    EXPECT_EQ(r.Offset(), 4102u);
    r.ReleasePointer(p);
    EXPECT_FALSE(r.Copied());

    r.Skip(4086);  // position 4092 again, one lap later
    EXPECT_EQ(r.Position(), 4092u);
    p = r.GetPointer(4);
    EXPECT_EQ(p, bytes.data() + 4092);
    EXPECT_FALSE(r.Copied());
    EXPECT_EQ(r.Position(), 0u);
    r.ReleasePointer(p);

    uint8_t big[1];
    EXPECT_EQ(r.GetPointer(4097), nullptr);  // more than the ring holds
    EXPECT_EQ(r.Read(big, 4097), ChunkReader::kPastEnd);
    EXPECT_EQ(r.Position(), 0u);
}

class LimitFeeder : public RingFeeder {
public:
    explicit LimitFeeder(uint64_t limit) : limit_(limit) {}
    bool EnsureFilled(uint64_t absoluteEnd) override {
        asked.push_back(absoluteEnd);
        return absoluteEnd <= limit_;
    }
    std::vector<uint64_t> asked;

private:
    uint64_t limit_;
};

TEST(ChunkReader, RingAsksTheFeederForEveryByteItTouches) {
    std::vector<uint8_t> ring(4096, 0);
    memcpy(ring.data(), "RIFF", 4);
    StoreLe32(ring.data() + 4, 5000);
    memcpy(ring.data() + 8, "QOBZ", 4);
    ExactBytes bytes(ring);
    LimitFeeder feeder(104);
    ChunkReader r;
    r.Attach(bytes.data(), bytes.size(), true);
    r.SetFeeder(&feeder);

    EXPECT_EQ(r.FindChunk(FourCc("QOBZ")), FourCc("QOBZ"));
    EXPECT_EQ(feeder.asked, (std::vector<uint64_t>{8, 12}));
    r.Skip(96);
    uint8_t out[16];
    EXPECT_EQ(r.Read(out, 8), ChunkReader::kOk);
    EXPECT_EQ(r.Read(out, 1), ChunkReader::kPastEnd);  // refused: nothing moves
    EXPECT_EQ(r.Offset(), 104u);
    EXPECT_EQ(r.GetPointer(1), nullptr);
    EXPECT_FALSE(r.NextChunk());
    EXPECT_FALSE(r.EnsureAvailable(105));
}

// Feeds a small ring from a longer source as the reader asks, as file streaming does: bytes up to
// the end asked for are copied in, and nothing more than the ring holds ahead of the reader.
class StreamFeeder : public RingFeeder {
public:
    StreamFeeder(const std::vector<uint8_t>& source, std::vector<uint8_t>& ring, const ChunkReader& reader)
        : source_(source), ring_(ring), reader_(reader) {}
    bool EnsureFilled(uint64_t absoluteEnd) override {
        if (absoluteEnd > source_.size() || absoluteEnd - reader_.Offset() > ring_.size()) return false;
        for (; filled_ < absoluteEnd; ++filled_) ring_[filled_ % ring_.size()] = source_[filled_];
        return true;
    }

private:
    const std::vector<uint8_t>& source_;
    std::vector<uint8_t>& ring_;
    const ChunkReader& reader_;
    uint64_t filled_ = 0;
};

// Every chunk of the tree with its place and payload, lists entered.
void Walk(ChunkReader& r, std::vector<std::string>& out) {
    while (r.NextChunk()) {
        ChunkFrame c = r.Current();
        std::string line = std::to_string(c.tag) + "/" + std::to_string(c.size) + "@" + std::to_string(c.start);
        if (c.listTag != 0) {
            out.push_back(line + " list");
            ASSERT_TRUE(r.Enter());
            Walk(r, out);
            r.Leave();
            continue;
        }
        ASSERT_TRUE(r.Enter());
        const uint8_t* p = r.GetPointer(c.size);
        out.push_back(line + (p ? " " + std::string(reinterpret_cast<const char*>(p), c.size) : " missing"));
        r.ReleasePointer(p);
        r.Leave();
    }
}

TEST(ChunkReader, RingWalkMatchesLinearWalk) {
    ChunkWriter w;
    w.BeginList("RIFF", "QOBZ");
    for (int list = 0; list < 6; ++list) {
        w.BeginList("LIST", "FRAM");
        for (int chunk = 0; chunk < 5; ++chunk) {
            std::string payload(static_cast<size_t>(3 + 17 * chunk + list), static_cast<char>('a' + chunk + list));
            w.Chunk("data", payload.data(), payload.size());
        }
        w.EndList();
    }
    std::vector<uint8_t> movie = w.Finish();
    ASSERT_GT(movie.size(), 4 * 256u);

    std::vector<std::string> linear, ringed;
    ExactBytes bytes(movie);
    ChunkReader l;
    l.Attach(bytes.data(), bytes.size(), false);
    Walk(l, linear);

    std::vector<uint8_t> ring(256);
    ChunkReader r;
    StreamFeeder feeder(movie, ring, r);
    r.Attach(ring.data(), static_cast<uint32_t>(ring.size()), true);
    r.SetFeeder(&feeder);
    Walk(r, ringed);
    EXPECT_EQ(ringed, linear);
    EXPECT_EQ(linear.size(), 1u + 6u * 6u);
    // The walk has lapped the ring several times and ended at the end of the movie.
    EXPECT_EQ(r.Offset(), movie.size());
    EXPECT_EQ(r.Position(), movie.size() % ring.size());
}

TEST(ChunkReader, StackGrowsByEightEntries) {
    ChunkWriter w;
    for (int i = 0; i < 9; ++i) w.BeginList(i == 0 ? "RIFF" : "LIST", "NEST");
    ExactBytes bytes(w.Finish());
    ChunkReader r;
    r.Attach(bytes.data(), bytes.size(), false);
    EXPECT_EQ(r.StackCapacity(), 0u);
    for (uint32_t depth = 1; depth <= 9; ++depth) {
        ASSERT_TRUE(r.Enter()) << depth;
        EXPECT_EQ(r.Depth(), depth);
        EXPECT_EQ(r.StackCapacity(), depth <= 8 ? 8u : 16u);
    }
    r.LeaveAll();
    EXPECT_EQ(r.Depth(), 0u);
    EXPECT_EQ(r.StackCapacity(), 16u);  // kept for the next walk
}

}  // namespace
}  // namespace qb
