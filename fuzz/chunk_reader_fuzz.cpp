// The chunk reader's walk over any bytes, in linear mode and in ring mode.
//
// Input: the bytes to walk, then 4 control bytes: mode (bit 0 ring), ring size choice, and a seed
// for the walk's choices. The walk finds the form at the top level, enters every list down to a
// depth past the stack's first growth, and in each plain chunk does one of: pass over it, read a
// few bytes, read more than the chunk holds, take the whole payload with GetPointer, step back and
// forth with Skip, or search the level for a tag. A bounded number of steps keeps it short.
// In ring mode a feeder plays the file streaming: it copies the input's bytes into the ring as the
// reader asks for them and refuses what lies past the input's end.
#include <string.h>

#include "common/bytes.h"
#include "container/chunk_reader.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kWalkControlBytes = 4;
constexpr uint32_t kMaxDepth = 12;
constexpr uint32_t kMaxSteps = 1024;
const uint32_t kRingSizes[8] = {0, 16, 64, 2048, 4096, 6144, 8192, 16 * 2048};  // 0: the input's size

// Streams `size` bytes of `file` through a ring of ringSize bytes.
class InputFeeder final : public qb::RingFeeder {
public:
    InputFeeder(const uint8_t* file, uint64_t size, uint8_t* ring, uint32_t ringSize)
        : file_(file), size_(size), ring_(ring), ringSize_(ringSize) {}

    bool EnsureFilled(uint64_t absoluteEnd) override {
        if (absoluteEnd > size_) return false;
        for (; filled_ < absoluteEnd; ++filled_) ring_[filled_ % ringSize_] = file_[filled_];
        return true;
    }

private:
    const uint8_t* file_;
    uint64_t size_;
    uint8_t* ring_;
    uint32_t ringSize_;
    uint64_t filled_ = 0;
};

struct Walk {
    qb::ChunkReader& reader;
    qb::fuzz::Checksum& sum;
    uint32_t seed;
    uint32_t steps;

    uint32_t Choice() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    }
};

void FoldCurrent(Walk& w) {
    const qb::ChunkFrame& current = w.reader.Current();
    w.sum.FoldValue(current.tag);
    w.sum.FoldValue(current.size);
    w.sum.FoldValue(current.listTag);
    w.sum.FoldValue(current.start);
    w.sum.FoldValue(w.reader.Offset());
    w.sum.FoldValue(w.reader.Position());
}

void VisitPlainChunk(Walk& w) {
    const uint32_t size = w.reader.CurrentSize();
    switch (w.Choice() % 6) {
        case 0:  // passed over by the next NextChunk
            return;
        case 1: {
            if (!w.reader.Enter()) return;
            uint8_t bytes[8];
            if (w.reader.Read(bytes, 4) == qb::ChunkReader::kOk) w.sum.Fold(bytes, 4);
            if (w.reader.Read(bytes, 8) == qb::ChunkReader::kOk) w.sum.Fold(bytes, 8);
            break;
        }
        case 2: {
            if (!w.reader.Enter()) return;
            uint8_t bytes[96];
            const uint32_t n = size + 1 + w.Choice() % 16;  // beyond the chunk's end
            if (n <= sizeof bytes && w.reader.Read(bytes, n) == qb::ChunkReader::kOk) w.sum.Fold(bytes, n);
            break;
        }
        case 3: {
            if (!w.reader.Enter()) return;
            const uint8_t* p = w.reader.GetPointer(size);
            if (p) w.sum.Fold(p, size);
            w.reader.ReleasePointer(p);
            break;
        }
        case 4: {
            if (!w.reader.Enter()) return;
            const int64_t d = w.Choice() % 64;
            w.reader.Skip(d);
            w.reader.Skip(-d - static_cast<int64_t>(w.Choice() % 4));
            uint8_t bytes[4];
            if (w.reader.Read(bytes, 4) == qb::ChunkReader::kOk) w.sum.Fold(bytes, 4);
            break;
        }
        default: {
            // GetPointer in pieces, as the gathering of frame pieces reads.
            if (!w.reader.Enter()) return;
            for (uint32_t taken = 0; taken < size && w.steps < kMaxSteps; ++w.steps) {
                const uint32_t n = 1 + w.Choice() % 300;
                const uint8_t* p = w.reader.GetPointer(n);
                if (!p) break;
                w.sum.Fold(p, n);
                w.reader.ReleasePointer(p);
                taken += n;
            }
            break;
        }
    }
    w.reader.Leave();
}

void WalkLevel(Walk& w, uint32_t depth) {
    while (w.steps++ < kMaxSteps) {
        if (w.Choice() % 16 == 0) {
            const uint32_t tags[3] = {qb::FourCc("FRAM"), qb::FourCc("pfrm"), qb::FourCc("zzzz")};
            w.sum.FoldValue(w.reader.FindChunk(tags[w.Choice() % 3]));
        } else if (!w.reader.NextChunk()) {
            break;
        }
        if (w.reader.CurrentTag() == 0) break;
        FoldCurrent(w);
        if (w.reader.CurrentListTag() != 0 && depth < kMaxDepth) {
            if (!w.reader.Enter()) continue;
            WalkLevel(w, depth + 1);
            w.reader.Leave();
            FoldCurrent(w);
        } else {
            VisitPlainChunk(w);
        }
    }
}

void WalkAll(qb::ChunkReader& reader, const uint8_t* bytes, uint32_t size, bool ring, uint32_t seed,
             qb::fuzz::Checksum& sum) {
    reader.Attach(bytes, size, ring);
    Walk w{reader, sum, seed, 0};
    sum.FoldValue(reader.FindChunk(qb::FourCc("QOBZ")));
    if (reader.CurrentTag() != 0 && reader.Enter()) WalkLevel(w, 1);
    FoldCurrent(w);
    reader.LeaveAll();
}

}  // namespace

QB_FUZZ_TARGET(chunk_reader) {
    const size_t tail = size < kWalkControlBytes ? size : kWalkControlBytes;
    const size_t bytesSize = size - tail;
    qb::fuzz::ControlBytes control(data + bytesSize, tail);
    const bool ring = control.U8() & 1;
    uint32_t ringSize = kRingSizes[control.U8() % 8];
    const uint32_t seed = control.U16();
    qb::fuzz::Checksum sum;
    qb::ChunkReader reader;

    qb::fuzz::ExactBlock bytes(data, bytesSize);
    WalkAll(reader, bytes.data(), static_cast<uint32_t>(bytes.size()), false, seed, sum);
    if (ring && bytesSize > 0) {
        if (ringSize == 0) ringSize = static_cast<uint32_t>(bytesSize);
        qb::fuzz::ExactBlock ringBytes(ringSize);
        InputFeeder feeder(bytes.data(), bytes.size(), ringBytes.data(), ringSize);
        reader.SetFeeder(&feeder);
        WalkAll(reader, ringBytes.data(), ringSize, true, seed, sum);
        reader.SetFeeder(nullptr);
    }
    sum.Finish();
    return 0;
}
