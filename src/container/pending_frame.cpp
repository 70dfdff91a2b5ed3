// Pending P-frame entries and their growing blocks.
#include "container/pending_frame.h"

#include <string.h>

#include <new>

namespace qb {

namespace {

// Smallest block an entry starts with, so that many small pieces do not copy the block every time.
constexpr uint32_t kMinimumBlock = 256;

// Obtains the new block before releasing the old one, so a failed allocation leaves the entry as
// it was. The capacity passed must be at least entry.received, and the caller must bring bytes_ up
// to date.
bool Reallocate(PendingFrame& entry, uint32_t capacity) {
    uint8_t* data = new (std::nothrow) uint8_t[capacity];
    if (!data) return false;
    // A new entry has null data, which memcpy must not be given even for zero bytes.
    if (entry.received) memcpy(data, entry.data, entry.received);
    delete[] entry.data;
    entry.data = data;
    entry.capacity = capacity;
    return true;
}

}  // namespace

PendingFrame* PendingFrameList::Find(uint32_t frameId) const {
    for (PendingFrame* e = head_; e; e = e->next) {
        if (e->frameId == frameId) return e;
    }
    return nullptr;
}

// Does not look for an entry with the same frameId; with duplicates, Find returns the newer. The
// entry starts without a block, so bytes_ stays unchanged.
PendingFrame* PendingFrameList::Create(uint32_t frameId, uint32_t totalSize) {
    PendingFrame* e = new (std::nothrow) PendingFrame{};
    if (!e) return nullptr;
    e->frameId = frameId;
    e->totalSize = totalSize;
    e->next = head_;
    if (head_) head_->prev = e;
    head_ = e;
    ++count_;
    return e;
}

bool PendingFrameList::Grow(PendingFrame& entry, uint32_t needed, uint64_t byteLimit) {
    if (needed <= entry.capacity) return true;
    if (needed > entry.totalSize) return false;
    // The entry's present block is left out of the sum because the new one replaces it.
    uint64_t others = bytes_ - entry.capacity;
    if (others + needed > byteLimit) return false;
    // Doubling keeps the copying linear in the bytes gathered; the cap and totalSize bound it.
    uint64_t want = static_cast<uint64_t>(entry.capacity) * 2;
    if (want < kMinimumBlock) want = kMinimumBlock;
    if (want < needed) want = needed;
    if (want > entry.totalSize) want = entry.totalSize;
    // Near the limit, only what is needed is taken. With capacity 256, needed 300, totalSize 1000,
    // others 600 and byteLimit 1000, doubling gives 512, which would make 1112; 300 makes 900 and
    // fits.
    if (others + want > byteLimit) want = needed;
    uint32_t old = entry.capacity;
    if (!Reallocate(entry, static_cast<uint32_t>(want))) {
        // When memory for the roomier block is lacking, the exact size is tried before giving up.
        if (want == needed || !Reallocate(entry, needed)) return false;
    }
    bytes_ = bytes_ - old + entry.capacity;
    return true;
}

void PendingFrameList::Remove(PendingFrame* entry) {
    if (!entry) return;
    if (entry->prev) {
        entry->prev->next = entry->next;
    } else {
        head_ = entry->next;
    }
    if (entry->next) entry->next->prev = entry->prev;
    bytes_ -= entry->capacity;
    --count_;
    delete[] entry->data;
    delete entry;
}

void PendingFrameList::Clear() {
    while (head_) Remove(head_);
}

// Unlike Grow, this takes no byte limit, so Bytes() may afterwards exceed the one Grow was given.
// received keeps its value.
bool PendingFrameList::Complete(PendingFrame& entry) {
    uint32_t old = entry.capacity;
    if (old < entry.totalSize) {
        if (!Reallocate(entry, entry.totalSize)) return false;
        bytes_ = bytes_ - old + entry.capacity;
    }
    if (entry.totalSize > entry.received) memset(entry.data + entry.received, 0, entry.totalSize - entry.received);
    return true;
}

}  // namespace qb
