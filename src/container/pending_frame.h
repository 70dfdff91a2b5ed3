// P-frames gathered from cfrm pieces spread over several frame lists, one list per video track.
//
// An entry's block grows with the bytes that arrive and never beyond the frame's totalSize; the list
// keeps the sum of its blocks so that the track can cap what its pending entries hold.
#ifndef QB_CONTAINER_PENDING_FRAME_H
#define QB_CONTAINER_PENDING_FRAME_H

#include <stdint.h>

namespace qb {

struct PendingFrame {
    uint32_t frameId;    // the frame counter value at which the frame is decoded
    uint32_t totalSize;  // bytes of the whole frame, from its first piece
    uint32_t received;   // bytes gathered so far, at the start of data
    uint8_t* data;       // owned, capacity bytes; only the first `received` are defined
    uint32_t capacity;
    PendingFrame* next;  // the next older entry
    PendingFrame* prev;  // the next newer entry
};

// The pending entries of one track, newest first.
class PendingFrameList {
public:
    PendingFrameList() = default;
    ~PendingFrameList() { Clear(); }
    PendingFrameList(const PendingFrameList&) = delete;
    PendingFrameList& operator=(const PendingFrameList&) = delete;

    PendingFrame* Head() const { return head_; }
    uint32_t Count() const { return count_; }
    // Bytes held by all blocks of the list.
    uint64_t Bytes() const { return bytes_; }
    PendingFrame* Find(uint32_t frameId) const;
    // A new empty entry at the head of the list; null when memory runs out.
    PendingFrame* Create(uint32_t frameId, uint32_t totalSize);
    // Makes the entry's block hold at least `needed` bytes (at most totalSize), keeping what it holds,
    // so that the list's blocks stay within byteLimit bytes. False, with nothing changed, when that
    // cannot be done.
    bool Grow(PendingFrame& entry, uint32_t needed, uint64_t byteLimit);
    // Makes the entry's block hold all totalSize bytes, those not received reading as zeros, so that a
    // frame decoded before all its pieces arrived never sees stale memory. False when memory runs out.
    bool Complete(PendingFrame& entry);
    // Unlinks the entry and releases it with its block.
    void Remove(PendingFrame* entry);
    void Clear();

private:
    PendingFrame* head_ = nullptr;
    uint64_t bytes_ = 0;
    uint32_t count_ = 0;
};

}  // namespace qb

#endif  // QB_CONTAINER_PENDING_FRAME_H
