// Where a streamed movie's bytes come from: a file, a range of a file (a movie inside a pack file),
// or the host's own reading functions. The file streaming (file_streaming.h) fills its ring through
// one of these.
//
// Offsets are absolute, in the terms of the chunk reader that walks the ring: the byte at absolute
// offset a is in the ring at a modulo the ring size. A range whose start is not a multiple of the
// sector is read from the sector boundary before it, so that unbuffered reads stay aligned; the
// movie's first byte then lies Skew() bytes after absolute 0, and the reader starts there.
#ifndef QB_CONTAINER_STREAM_SOURCE_H
#define QB_CONTAINER_STREAM_SOURCE_H

#include <stdint.h>

#include "platform/platform.h"
#include "qobz/qobz_ext.h"

namespace qb {

class StreamSource {
public:
    virtual ~StreamSource() = default;

    // Makes the next Read start at absolute offset, a multiple of kSectorSize. False when the data
    // cannot be reached (the file cannot be opened again, or the seek is refused).
    virtual bool Begin(uint64_t offset) = 0;
    // Reads up to size bytes on from where the last Begin or Read left off, into memory as the ring
    // provides it (whole sectors, aligned). Returns the count: fewer than size only at the end of the
    // data or when reading fails, after which nothing more is read until the next Begin.
    virtual uint32_t Read(void* destination, uint32_t size) = 0;
    // Stops sequential reading (a file is closed); Begin may follow.
    virtual void End() = 0;
    // Reads up to n bytes at absolute offset, for the index, on the host's thread while no refill
    // runs: the count (fewer only at the end of the data), or -1 when reading fails.
    virtual int64_t ReadAt(uint64_t offset, void* destination, uint32_t n) = 0;

    // Absolute offset of the movie's first byte.
    virtual uint32_t Skew() const { return 0; }
    // Absolute offset where the movie's data ends as far as is known now; UINT64_MAX when unknown.
    virtual uint64_t DataEnd() = 0;
    // The movie's size in bytes as the host sees it (file size, range length, the stream's size),
    // or UINT64_MAX when unknown.
    virtual uint64_t ByteSize() = 0;
    // Whether a read has failed (rather than met the end of the data) since the last Begin.
    virtual bool ReadFailed() const = 0;
};

// A file, or the bytes [offset, offset + length) of it (length 0: to the end of the file). A plain
// file (Open with ranged false) is read until a read comes up short, as it may grow while it plays;
// a range never reads past its end.
class FileRangeSource final : public StreamSource {
public:
    ~FileRangeSource() override;

    // QBX_OK, or QBX_ERROR_MEMORY, QBX_ERROR_IO (the file cannot be opened) or QBX_ERROR_RANGE (the
    // range does not lie inside the file).
    int32_t Open(const char* path, bool ranged, uint64_t offset, uint64_t length);

    bool Begin(uint64_t offset) override;
    uint32_t Read(void* destination, uint32_t size) override;
    void End() override;
    int64_t ReadAt(uint64_t offset, void* destination, uint32_t n) override;
    uint32_t Skew() const override { return skew_; }
    uint64_t DataEnd() override;
    uint64_t ByteSize() override;
    bool ReadFailed() const override { return readFailed_; }

private:
    // The file's current size, or the size found at opening when the system cannot tell.
    uint64_t FileSize();

    char* path_ = nullptr;
    PlatformFile* file_ = nullptr;       // sequential reads into the ring
    PlatformFile* indexFile_ = nullptr;  // ReadAt's own handle, opened when first needed
    uint8_t* scratch_ = nullptr;         // ReadAt's aligned block
    uint8_t* scratchAllocation_ = nullptr;
    uint32_t scratchSize_ = 0;
    bool ranged_ = false;
    uint64_t base_ = 0;  // file offset of absolute 0
    uint32_t skew_ = 0;
    uint64_t length_ = 0;
    uint64_t openSize_ = 0;
    uint64_t position_ = 0;  // absolute offset of the next sequential read
    bool readFailed_ = false;
};

// The host's reading functions. read is called with absolute offsets less nothing: the movie's
// first byte is offset 0. close, when given, is called exactly once, by the destructor.
class CallbackSource final : public StreamSource {
public:
    CallbackSource(const QbStreamFunctions& functions, void* user);
    ~CallbackSource() override;

    bool Begin(uint64_t offset) override;
    uint32_t Read(void* destination, uint32_t size) override;
    void End() override {}
    int64_t ReadAt(uint64_t offset, void* destination, uint32_t n) override;
    uint64_t DataEnd() override { return size_; }
    uint64_t ByteSize() override { return size_; }
    bool ReadFailed() const override { return readFailed_; }

private:
    // One call of the host's read, its answer made safe: -1 for an error, at most n otherwise.
    int64_t Call(uint64_t offset, void* destination, uint32_t n);

    QbStreamFunctions functions_;
    void* user_;
    uint64_t size_ = UINT64_MAX;
    uint64_t position_ = 0;
    bool ended_ = false;  // a read came up short: nothing more until the next Begin
    bool readFailed_ = false;
};

}  // namespace qb

#endif  // QB_CONTAINER_STREAM_SOURCE_H
