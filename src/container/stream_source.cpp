// The sources of a streamed movie: files, ranges of files and the host's reading functions.
#include "container/stream_source.h"

#include <string.h>

#include <new>

namespace qb {

namespace {

uint64_t SectorStart(uint64_t offset) { return offset - offset % kSectorSize; }

}  // namespace

FileRangeSource::~FileRangeSource() {
    CloseFile(file_);
    CloseFile(indexFile_);
    delete[] scratchAllocation_;
    delete[] path_;
}

int32_t FileRangeSource::Open(const char* path, bool ranged, uint64_t offset, uint64_t length) {
    if (!path) return QBX_ERROR_ARGUMENT;
    size_t bytes = strlen(path);
    path_ = new (std::nothrow) char[bytes + 1];
    if (!path_) return QBX_ERROR_MEMORY;
    memcpy(path_, path, bytes + 1);
    file_ = OpenFileForReading(path_);
    if (!file_) return QBX_ERROR_IO;
    // UINT64_MAX marks an unknown size: ranges are then refused, and Read cannot tell a failure
    // from the end.
    if (!QueryFileSize(file_, &openSize_)) openSize_ = UINT64_MAX;
    ranged_ = ranged;
    if (ranged) {
        if (openSize_ == UINT64_MAX || offset > openSize_) return QBX_ERROR_RANGE;
        if (length == 0) length = openSize_ - offset;
        // Compared by subtraction, as offset + length could overflow; offset is already known not
        // to exceed openSize_.
        if (length > openSize_ - offset) return QBX_ERROR_RANGE;
        // With sectors of 4096 bytes, for example, offset 10000 gives base_ 8192 and skew_ 1808.
        base_ = SectorStart(offset);
        skew_ = static_cast<uint32_t>(offset - base_);
        length_ = length;
    }
    return QBX_OK;
}

bool FileRangeSource::Begin(uint64_t offset) {
    readFailed_ = false;
    // After End the file is opened again, as a rewound file is: one replaced meanwhile is read anew.
    if (!file_) file_ = OpenFileForReading(path_);
    if (!file_) return false;
    position_ = offset;
    return SeekFile(file_, base_ + offset);
}

uint32_t FileRangeSource::Read(void* destination, uint32_t size) {
    if (!file_) return 0;
    uint32_t got = ReadSectors(file_, destination, size);
    if (got < size) {
        // A short read before the size the file had when opened is a failure, not its end.
        uint64_t reached = base_ + position_ + got;
        if (openSize_ != UINT64_MAX && reached < openSize_) readFailed_ = true;
    }
    // Whole sectors may run past the range, so the count is cut at its end. With skew_ 100 and
    // length_ 1000, a first read that gets 4096 bytes returns 1100, and the next returns 0. The
    // failure test above needs the uncut count.
    if (ranged_) {
        uint64_t end = skew_ + length_;
        if (position_ >= end) {
            got = 0;
        } else if (position_ + got > end) {
            got = static_cast<uint32_t>(end - position_);
        }
    }
    position_ += got;
    return got;
}

void FileRangeSource::End() {
    CloseFile(file_);
    file_ = nullptr;
}

int64_t FileRangeSource::ReadAt(uint64_t offset, void* destination, uint32_t n) {
    uint64_t end = ranged_ ? skew_ + length_ : UINT64_MAX;
    if (offset >= end || n == 0) return 0;
    if (end - offset < n) n = static_cast<uint32_t>(end - offset);
    // A handle of its own keeps index seeks from moving the position of the sequential reads.
    if (!indexFile_) {
        indexFile_ = OpenFileForReading(path_);
        if (!indexFile_) return -1;
    }
    // Whole aligned sectors around the bytes asked for, into an aligned block of our own.
    uint64_t first = SectorStart(base_ + offset);
    // With 4096-byte sectors and base_ 0, offset 5000 and n 4000 give first 4096, span 4904 and
    // want 8192; the bytes asked for then start 904 into the block.
    uint64_t span = base_ + offset + n - first;
    uint64_t want = (span + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (want > UINT32_MAX - kReadAlignment) return -1;
    // The block is kept between calls and replaced only when a larger one is needed.
    if (want > scratchSize_) {
        delete[] scratchAllocation_;
        scratchAllocation_ = new (std::nothrow) uint8_t[static_cast<size_t>(want) + kReadAlignment];
        // Cleared before the allocation is checked, so that after a failure the next call
        // allocates again instead of using a released block.
        scratchSize_ = 0;
        scratch_ = nullptr;
        if (!scratchAllocation_) return -1;
        uintptr_t start = reinterpret_cast<uintptr_t>(scratchAllocation_);
        // Rounds up to the next multiple of kReadAlignment, which must be a power of two for this
        // mask. The extra kReadAlignment bytes allocated make room for the shift.
        uintptr_t aligned = (start + (kReadAlignment - 1)) & ~static_cast<uintptr_t>(kReadAlignment - 1);
        scratch_ = scratchAllocation_ + (aligned - start);
        scratchSize_ = static_cast<uint32_t>(want);
    }
    if (!SeekFile(indexFile_, first)) return -1;
    uint32_t got = ReadSectors(indexFile_, scratch_, static_cast<uint32_t>(want));
    uint64_t skip = base_ + offset - first;
    // Nothing arrived at the requested offset: that is an error if the file reaches beyond it or
    // its size is unknown, and otherwise the end of the data.
    if (got <= skip) {
        uint64_t size = FileSize();
        return base_ + offset < size ? -1 : 0;
    }
    uint64_t have = got - skip;
    uint32_t take = have < n ? static_cast<uint32_t>(have) : n;
    memcpy(destination, scratch_ + skip, take);
    return take;
}

// Asks an open handle first, so growth since opening is seen.
uint64_t FileRangeSource::FileSize() {
    uint64_t size = 0;
    if (file_ && QueryFileSize(file_, &size)) return size;
    if (indexFile_ && QueryFileSize(indexFile_, &size)) return size;
    return openSize_;
}

// For a range this counts the skew, which ByteSize leaves out: skew_ 1808 and length_ 5000 give
// 6808 here and 5000 there.
uint64_t FileRangeSource::DataEnd() {
    if (ranged_) return skew_ + length_;
    uint64_t size = FileSize();
    return size == UINT64_MAX ? size : size - base_;
}

uint64_t FileRangeSource::ByteSize() { return ranged_ ? length_ : FileSize(); }

// The size is asked for once, here; without a size function, or with a negative answer, it stays
// UINT64_MAX and Call leaves finding the end to the host's read.
CallbackSource::CallbackSource(const QbStreamFunctions& functions, void* user) : functions_(functions), user_(user) {
    if (functions_.size) {
        int64_t size = functions_.size(user_);
        if (size >= 0) size_ = static_cast<uint64_t>(size);
    }
}

CallbackSource::~CallbackSource() {
    if (functions_.close) functions_.close(user_);
}

int64_t CallbackSource::Call(uint64_t offset, void* destination, uint32_t n) {
    if (!functions_.read || n == 0) return 0;
    if (offset >= size_) return 0;
    if (size_ - offset < n) n = static_cast<uint32_t>(size_ - offset);
    int64_t got = functions_.read(user_, offset, destination, n);
    if (got < 0) return -1;
    // A host claiming more than n bytes is held to n, so callers never advance past their buffer.
    return got > n ? n : got;
}

bool CallbackSource::Begin(uint64_t offset) {
    position_ = offset;
    ended_ = false;
    readFailed_ = false;
    return true;
}

// A host error counts as zero bytes, so it also sets ended_, and the host is not called again for
// sequential data until Begin.
uint32_t CallbackSource::Read(void* destination, uint32_t size) {
    if (ended_) return 0;
    int64_t got = Call(position_, destination, size);
    if (got < 0) {
        readFailed_ = true;
        got = 0;
    }
    if (got < size) ended_ = true;
    position_ += static_cast<uint64_t>(got);
    return static_cast<uint32_t>(got);
}

int64_t CallbackSource::ReadAt(uint64_t offset, void* destination, uint32_t n) { return Call(offset, destination, n); }

}  // namespace qb
