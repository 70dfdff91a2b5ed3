// Walks the nested RIFF structure of a movie over one buffer: the whole movie in memory (linear
// mode) or the streaming ring (ring mode), where the file's bytes follow each other around the end
// of the buffer. The reader keeps a stack of the lists and chunks it has entered and counts an
// absolute offset from Attach that keeps growing while the place in a ring wraps; every chunk
// boundary is computed on that offset, in 64 bits, so no size field can make it wrap.
//
// Every access to bytes is checked: in linear mode nothing beyond the buffer is read; in ring mode
// a request larger than the ring is refused, and a RingFeeder (the file streaming) is asked first
// for the bytes the access touches. A refused access fails like a read past the end of a linear
// buffer: Read returns 2, GetPointer returns null, a header that cannot be read is no chunk.
#ifndef QB_CONTAINER_CHUNK_READER_H
#define QB_CONTAINER_CHUNK_READER_H

#include <stdint.h>

#include "container/ring_feeder.h"

namespace qb {

// One chunk: its tag (a list's list type), its size field, LIST or RIFF for a list (0 for a plain
// chunk) and the absolute offset of its first header byte. A tag of 0 stands for no chunk.
struct ChunkFrame {
    uint32_t tag;
    uint32_t size;
    uint32_t listTag;
    uint64_t start;
};

// Where the chunk described by frame ends (header, data and pad byte included). Chunks start at even
// distances from the walk's origin, so an odd size is followed by a pad byte.
inline uint64_t ChunkEnd(const ChunkFrame& frame) { return frame.start + 8 + frame.size + (frame.size & 1); }

class ChunkReader {
public:
    // Read and GetPointer status codes.
    static constexpr int kOk = 0;
    static constexpr int kPastEnd = 2;

    ChunkReader() = default;
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // Starts a walk over size bytes at data (not owned). Callers LeaveAll first. Keeps the feeder.
    void Attach(const uint8_t* data, uint32_t size, bool ring);
    // Moves to absolute offset and makes it the walk's origin, from which chunks lie at even
    // distances (the first byte of a movie that a ring holds after some bytes before it).
    void StartAt(uint64_t offset) {
        SetOffset(offset);
        origin_ = offset;
    }
    // The feeder asked before ring bytes are touched; null: the ring is taken as always filled.
    void SetFeeder(RingFeeder* feeder) { feeder_ = feeder; }

    // Whether the bytes up to absoluteEnd (exclusive) can be read. Linear mode: they lie inside the
    // buffer. Ring mode: the feeder's answer, or without a feeder, whether they fit in the ring.
    bool EnsureAvailable(uint64_t absoluteEnd);

    // Copies the next n bytes to destination and advances by n: kOk, or kPastEnd with nothing
    // copied and nothing moved.
    int Read(void* destination, uint32_t n);
    // Moves by the signed distance d (never before the start of the walk).
    void Skip(int64_t d);
    // Steps to the next chunk at the current level and makes it current; false when there is none.
    bool NextChunk();
    // Steps forward at the current level to the first chunk whose tag is tag. Returns tag when found,
    // else the last tag seen, or 0. At the top level only the chunk at the current place is examined.
    uint32_t FindChunk(uint32_t tag);
    // Descends into the current chunk (finding one first if there is none): the reader then stands at
    // a list's first chunk or a chunk's first data byte. False when there is no chunk or the stack
    // cannot grow; nothing changes then and there is nothing to Leave.
    bool Enter();
    // Leaves the innermost entered chunk: the reader stands at its end (rounded up to even), or stays
    // where it is when it has already read beyond it. Nothing entered: does nothing.
    void Leave();
    void LeaveAll();
    // Puts the reader, attached as before, inside the given lists (outermost first, as Innermost
    // reported them) at the absolute offset, with no current chunk, as if it had entered them and
    // walked there. False, with nothing entered, when the stack cannot grow.
    bool Restore(const ChunkFrame* lists, uint32_t depth, uint64_t offset);

    // The next n bytes as one block, valid until ReleasePointer, and advances by n. Null when the
    // bytes cannot be had (past the end, refused by the feeder, larger than the ring, or no memory
    // for a copy of a block that runs around the end of the ring); nothing moves then.
    const uint8_t* GetPointer(uint32_t n);
    void ReleasePointer(const uint8_t* p);

    const ChunkFrame& Current() const { return current_; }
    uint32_t CurrentTag() const { return current_.tag; }
    uint32_t CurrentSize() const { return current_.size; }
    uint32_t CurrentListTag() const { return current_.listTag; }
    // Offset in the buffer of the next byte. In linear mode it stays at size - 1 once a step has
    // reached or passed the end of the buffer.
    uint32_t Position() const { return position_; }
    // Absolute offset of the next byte, counted from Attach.
    uint64_t Offset() const { return offset_; }
    bool Ring() const { return ring_; }
    uint32_t Size() const { return size_; }
    bool Copied() const { return copy_ != nullptr; }
    // Entered chunks and lists, and the storage reserved for them.
    uint32_t Depth() const { return depth_; }
    uint32_t StackCapacity() const { return capacity_; }
    // The innermost entered chunk, or null.
    const ChunkFrame* Innermost() const { return depth_ ? &stack_[depth_ - 1] : nullptr; }

private:
    void SetOffset(uint64_t offset);
    // Copies the next n bytes to destination without moving: kOk, or kPastEnd with nothing copied.
    int Peek(void* destination, uint32_t n);
    // Reads the header at the current place into current_ without moving.
    void ReadHeader();
    void ClearCurrent() { current_ = ChunkFrame{}; }
    void ReleaseCopy();

    const uint8_t* data_ = nullptr;
    uint32_t position_ = 0;
    uint64_t offset_ = 0;
    uint64_t origin_ = 0;
    uint32_t size_ = 0;
    bool ring_ = false;
    ChunkFrame current_{};
    ChunkFrame* stack_ = nullptr;
    uint32_t depth_ = 0;
    uint32_t capacity_ = 0;
    uint8_t* copy_ = nullptr;  // owned temporary block handed out by GetPointer
    RingFeeder* feeder_ = nullptr;
};

}  // namespace qb

#endif  // QB_CONTAINER_CHUNK_READER_H
