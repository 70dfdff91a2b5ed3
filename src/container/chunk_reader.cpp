// The chunk reader: linear and ring walks over RIFF chunk trees, with checked byte access.
#include "container/chunk_reader.h"

#include <string.h>

#include <new>

#include "common/bytes.h"

namespace qb {

namespace {

// Walks nested RIFF chunks over a plain buffer or a ring, holding the place both as an absolute
// 64-bit offset, on which chunk ends are computed, and as an index for touching ring bytes.
// NextChunk moves to a chunk and has its header peeked, Enter pushes it on the stack and steps
// into its data, and Leave pops it and moves to its end. Attach keeps the stack, so LeaveAll must
// come before a new Attach.
constexpr uint32_t kStackGrowth = 8;

}  // namespace

ChunkReader::~ChunkReader() {
    // Leave reads stack_, so this has to run before the stack is deleted.
    LeaveAll();
    ReleaseCopy();
    delete[] stack_;
}

void ChunkReader::Attach(const uint8_t* data, uint32_t size, bool ring) {
    ReleaseCopy();
    data_ = data;
    size_ = data ? size : 0;
    ring_ = ring;
    position_ = 0;
    offset_ = 0;
    origin_ = 0;
    ClearCurrent();
}

void ChunkReader::SetOffset(uint64_t offset) {
    offset_ = offset;
    if (size_ == 0) {
        position_ = 0;
    } else if (ring_) {
        // With a 4096-byte ring, offset 5000 lies at position 904.
        position_ = static_cast<uint32_t>(offset % size_);
    } else {
        // Only the position is clamped; offset_ keeps the true value, so later reads past the end
        // are still refused.
        position_ = offset < size_ ? static_cast<uint32_t>(offset) : size_ - 1;
    }
}

bool ChunkReader::EnsureAvailable(uint64_t absoluteEnd) {
    if (!ring_) return absoluteEnd <= size_;
    if (feeder_) return feeder_->EnsureFilled(absoluteEnd);
    return absoluteEnd <= offset_ || absoluteEnd - offset_ <= size_;
}

int ChunkReader::Peek(void* destination, uint32_t n) {
    if (n == 0) return kOk;
    uint8_t* out = static_cast<uint8_t*>(destination);
    if (!ring_) {
        if (offset_ + n > size_) return kPastEnd;
        memcpy(out, data_ + offset_, n);
        return kOk;
    }
    // The size test comes first: a block no longer than the ring wraps at most once, so two copies
    // are enough. With size_ 4096 and position_ 4090, 8 bytes are copied as 6 and then 2.
    if (n > size_ || !EnsureAvailable(offset_ + n)) return kPastEnd;
    uint32_t first = size_ - position_;
    if (n <= first) {
        memcpy(out, data_ + position_, n);
    } else {
        memcpy(out, data_ + position_, first);
        memcpy(out + first, data_, n - first);
    }
    return kOk;
}

int ChunkReader::Read(void* destination, uint32_t n) {
    if (n == 0) return kOk;
    if (Peek(destination, n) != kOk) return kPastEnd;
    if (!ring_) {
        offset_ += n;
        position_ = static_cast<uint32_t>(offset_);  // may equal size_ after a read that ends there
    } else {
        SetOffset(offset_ + n);
    }
    return kOk;
}

// Moves the offset without reading bytes. current_ stays set, so NextChunk still steps from that
// chunk's own end, wherever Skip went.
void ChunkReader::Skip(int64_t d) {
    uint64_t target;
    if (d >= 0) {
        target = offset_ + static_cast<uint64_t>(d);
    } else {
        // For d = -3 this gives 2 + 1 = 3; negating the lowest int64_t directly would overflow.
        uint64_t back = static_cast<uint64_t>(-(d + 1)) + 1;  // |d| without overflow
        target = back > offset_ ? 0 : offset_ - back;
    }
    SetOffset(target);
}

void ChunkReader::ReadHeader() {
    // The header is looked at without moving: in ring mode the bytes from the current place on are
    // what the streaming keeps, so fetching the list type must not let it drop the tag and size.
    uint64_t start = offset_;
    uint8_t header[12];
    if (Peek(header, 8) != kOk) {
        ClearCurrent();
        return;
    }
    current_.tag = LoadLe32(header);
    current_.size = LoadLe32(header + 4);
    current_.listTag = 0;
    current_.start = start;
    if (current_.tag == FourCc("LIST") || current_.tag == FourCc("RIFF")) {
        current_.listTag = current_.tag;
        if (Peek(header, 12) != kOk) {
            ClearCurrent();
            SetOffset(start);
            return;
        }
        current_.tag = LoadLe32(header + 8);
    }
    SetOffset(start);
}

bool ChunkReader::NextChunk() {
    if (depth_ > 0) {
        const ChunkFrame& list = stack_[depth_ - 1];
        uint64_t next = offset_;
        if (current_.tag != 0) {
            next = ChunkEnd(current_);
        } else {
            // With no current chunk, only a pad byte may lie before the next header: origin 0 and
            // offset 21 give 22.
            next += (next - origin_) & 1;
        }
        ClearCurrent();
        SetOffset(next);
        // The list's end excludes its own pad byte: start 12 and size 20 end it at 40.
        if (offset_ >= list.start + 8 + list.size) return false;
    }
    ReadHeader();
    return current_.tag != 0;
}

uint32_t ChunkReader::FindChunk(uint32_t tag) {
    if (depth_ == 0) {
        NextChunk();
        return current_.tag;
    }
    uint32_t seen = 0;
    while (NextChunk()) {
        seen = current_.tag;
        if (seen == tag) return seen;
    }
    return seen;
}

bool ChunkReader::Enter() {
    if (current_.tag == 0 && !NextChunk()) return false;
    if (depth_ == capacity_) {
        uint32_t grown = capacity_ + kStackGrowth;
        ChunkFrame* stack = new (std::nothrow) ChunkFrame[grown];
        if (!stack) return false;
        // The old stack is freed only after the new one exists, so a failed allocation leaves the
        // entered chunks intact.
        for (uint32_t i = 0; i < depth_; ++i) stack[i] = stack_[i];
        delete[] stack_;
        stack_ = stack;
        capacity_ = grown;
    }
    stack_[depth_++] = current_;
    // List data begins after tag, size and list type (12 bytes), plain data after tag and size
    // (8).
    SetOffset(current_.start + (current_.listTag != 0 ? 12 : 8));
    ClearCurrent();
    return true;
}

void ChunkReader::Leave() {
    if (depth_ == 0) return;
    // A chunk at 100 with size 5 ends at 114, pad byte included.
    uint64_t end = ChunkEnd(stack_[depth_ - 1]);
    if (offset_ < end) SetOffset(end);
    --depth_;
    ClearCurrent();
}

void ChunkReader::LeaveAll() {
    while (depth_ > 0) Leave();
}

bool ChunkReader::Restore(const ChunkFrame* lists, uint32_t depth, uint64_t offset) {
    depth_ = 0;
    ClearCurrent();
    if (depth > capacity_) {
        ChunkFrame* stack = new (std::nothrow) ChunkFrame[depth];
        if (!stack) return false;
        delete[] stack_;
        stack_ = stack;
        capacity_ = depth;
    }
    for (uint32_t i = 0; i < depth; ++i) stack_[i] = lists[i];
    depth_ = depth;
    // The outermost list starts at the origin's parity, as every chunk does.
    if (depth > 0) origin_ = lists[0].start;
    SetOffset(offset);
    return true;
}

const uint8_t* ChunkReader::GetPointer(uint32_t n) {
    // Only one copied block exists at a time, so a further call invalidates the previous one.
    ReleaseCopy();
    if (!data_) return nullptr;
    if (!ring_) {
        if (offset_ + n > size_) return nullptr;
        const uint8_t* p = data_ + offset_;
        offset_ += n;
        position_ = static_cast<uint32_t>(offset_);
        return p;
    }
    if (n > size_ || !EnsureAvailable(offset_ + n)) return nullptr;
    // The sum is taken in 64 bits so it cannot wrap. A block in one piece is returned in place,
    // without a copy.
    if (position_ + static_cast<uint64_t>(n) <= size_) {
        const uint8_t* p = data_ + position_;
        SetOffset(offset_ + n);
        return p;
    }
    uint8_t* copy = new (std::nothrow) uint8_t[n];
    if (!copy) return nullptr;
    uint32_t first = size_ - position_;
    memcpy(copy, data_ + position_, first);
    memcpy(copy + first, data_, n - first);
    copy_ = copy;
    SetOffset(offset_ + n);
    return copy;
}

void ChunkReader::ReleasePointer(const uint8_t* p) {
    // Pointers straight into the buffer are not owned and are ignored here.
    if (p && p == copy_) ReleaseCopy();
}

void ChunkReader::ReleaseCopy() {
    delete[] copy_;
    copy_ = nullptr;
}

}  // namespace qb
