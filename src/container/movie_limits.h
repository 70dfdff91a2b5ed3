// The player's limits, in one place: the streaming ring and its sector, the cfrm frames a track
// gathers at once, and the picture sizes movies are written for. The library applies them; the
// writer, the strict checker, the encoder and the tool compute with the same definitions, so what
// they report or produce is what the library does.
#ifndef QB_CONTAINER_MOVIE_LIMITS_H
#define QB_CONTAINER_MOVIE_LIMITS_H

#include <stdint.h>

#include "platform/platform.h"  // kSectorSize: the ring's unit, which is the unit of file reads

namespace qb {

// Ring sizes OpenFile accepts, in sectors; anything outside the range gives the default.
constexpr uint32_t kDefaultRingSectors = 1024;
constexpr uint32_t kMinRingSectors = 128;
constexpr uint32_t kMaxRingSectors = 4096;

// While a movie plays from a file, the ring serves any bytes up to this far ahead of the reader's
// position, wherever the refills stand, and refuses a request reaching further: the sector that
// holds the position is never refilled, so the ring less one sector is all that can lie ahead of it.
// Threaded and synchronous reading serve the same requests (a request waits for the running refill
// and refills on the spot what is missing), so the rule is the same for both.
constexpr uint64_t RingReachBytes(uint64_t ringBytes) { return ringBytes - kSectorSize; }

// When the reader comes to a frame list it asks for the list's header and data at once (not its pad
// byte), and decodes the list only when they are all there.
constexpr uint64_t FrameListRequestBytes(uint32_t listSizeField) { return 8 + uint64_t{listSizeField}; }

// The header is parsed from the ring's first filling before any refill, up to the first byte of the
// MOVI list's contents.
constexpr uint64_t RingSectorsForHeader(uint64_t moviContentsStart) {
    return (moviContentsStart + kSectorSize - 1) / kSectorSize;
}
// The fewest sectors whose ring reaches over the frame list.
constexpr uint64_t RingSectorsForFrameList(uint32_t listSizeField) {
    return 1 + (FrameListRequestBytes(listSizeField) + kSectorSize - 1) / kSectorSize;
}
// The largest frame list, header included, that a ring of ringSectors plays.
constexpr uint64_t LargestFrameListBytes(uint32_t ringSectors) {
    return RingReachBytes(uint64_t{ringSectors} * kSectorSize);
}

// The smallest ring that plays a movie from a file exactly as from memory: fed the movie's layout
// (where MOVI's contents start, then every frame list in order), it gives the smallest bufferSectors
// value with which every frame list that plays from memory also plays from the file, and which part
// of the layout sets it.
class SmallestRing {
public:
    void Header(uint64_t moviContentsStart) { Raise(RingSectorsForHeader(moviContentsStart), kByHeader); }
    void FrameList(uint64_t index, uint32_t listSizeField) { Raise(RingSectorsForFrameList(listSizeField), index); }

    // What the layout needs, before the accepted range is applied.
    uint64_t NeededSectors() const { return needed_; }
    // The smallest accepted value that plays everything: at least kMinRingSectors; 0 when even
    // kMaxRingSectors does not.
    uint32_t Sectors() const {
        if (needed_ > kMaxRingSectors) return 0;
        return needed_ < kMinRingSectors ? kMinRingSectors : static_cast<uint32_t>(needed_);
    }
    // Whether the figure comes from a frame list (its index in FrameListIndex), from the header, or
    // from the smallest ring the library accepts.
    bool SetByFrameList() const { return needed_ > kMinRingSectors && by_ != kByHeader; }
    bool SetByHeader() const { return needed_ > kMinRingSectors && by_ == kByHeader; }
    uint64_t FrameListIndex() const { return by_; }

private:
    static constexpr uint64_t kByHeader = ~uint64_t{0};
    void Raise(uint64_t sectors, uint64_t by) {
        if (sectors > needed_) {
            needed_ = sectors;
            by_ = by;
        }
    }
    uint64_t needed_ = 0;
    uint64_t by_ = kByHeader;
};

// cfrm frames one video track may be gathering at once. Entries are looked up one by one, so their
// number is bounded as well as their bytes.
constexpr uint32_t kMaxPendingFrames = 1024;
// The bytes one P-frame of a width x height track could need at most, generously: 20 + 16 x width
// x height, limited to 2^32. A cfrm frame announcing more is dropped.
constexpr uint64_t PendingFrameBound(uint32_t width, uint32_t height) {
    constexpr uint64_t kLimit = uint64_t{1} << 32;
    const uint64_t pixels = uint64_t{width} * height;
    return pixels >= kLimit / 16 ? kLimit : 20 + 16 * pixels;
}
// What all pending frames of one track may hold together.
constexpr uint64_t PendingBytesLimit(uint32_t width, uint32_t height) { return 4 * PendingFrameBound(width, height); }

// The largest picture side movies are written and checked for: two pictures of that square (what a
// track decodes into) stay well inside the picture memory a movie may take on a 32-bit host. The
// library itself decodes any side whose pictures fit that budget.
constexpr uint32_t kLargestPictureSide = 8192;

}  // namespace qb

#endif  // QB_CONTAINER_MOVIE_LIMITS_H
