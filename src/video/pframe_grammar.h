// The P-frame block grammar, once for everyone who reads block codes: WalkPBlock reads the code of
// a W x H block bit by bit as its size family's table (pframe_format.h) gives it, walks the halves of
// a split, and hands every other action to a sink. The decoders' sinks carry the actions out, the
// strict checker's counts and checks what they read; a sink that records actions would serve a
// decoder that plans a picture before drawing it.
//
// A sink provides:
//   uint32_t Bit();                                  the next code bit
//   size_t Below(size_t index, uint32_t rows);       the index `rows` picture rows below index
//   template <uint32_t W, uint32_t H, PBlockAction A>
//   void Act(size_t index);                          one action other than a split
// where an index is the picture position (in pixels) of a block's top-left pixel.
#ifndef QB_VIDEO_PFRAME_GRAMMAR_H
#define QB_VIDEO_PFRAME_GRAMMAR_H

#include <stddef.h>
#include <stdint.h>

#include "video/pframe_format.h"

namespace qb {

template <uint32_t W, uint32_t H, uint32_t Position = 0, class Sink>
void WalkPBlock(Sink& sink, size_t index);

namespace pframe_detail {

// The reading of one code and its action are forced inline into the walk of their block size, so
// each size is one function as if its code were written out as nested tests; the sizes themselves
// are left to the compiler, which keeps the code small.
#define QB_PFRAME_INLINE inline __attribute__((always_inline))

template <uint32_t W, uint32_t H, PBlockAction A, class Sink>
QB_PFRAME_INLINE void Take(Sink& sink, size_t index) {
    if constexpr (A == PBlockAction::SplitTopBottom) {
        WalkPBlock<W, H / 2>(sink, index);
        WalkPBlock<W, H / 2>(sink, sink.Below(index, H / 2));
    } else if constexpr (A == PBlockAction::SplitLeftRight) {
        WalkPBlock<W / 2, H>(sink, index);
        WalkPBlock<W / 2, H>(sink, index + W / 2);
    } else {
        sink.template Act<W, H, A>(index);
    }
}

template <uint32_t W, uint32_t H, uint32_t Position, class Sink>
QB_PFRAME_INLINE void ReadCode(Sink& sink, size_t index) {
    constexpr PBlockCodeTable table = PBlockCodes(W, H);
    static_assert(Position < table.count, "no such code position");
    if constexpr (Position + 1 < table.count) {
        if (!sink.Bit()) return Take<W, H, table.actions[Position]>(sink, index);
        return ReadCode<W, H, Position + 1>(sink, index);
    } else {
        return Take<W, H, table.actions[Position]>(sink, index);
    }
}

#undef QB_PFRAME_INLINE

}  // namespace pframe_detail

// Reads the rest of a W x H block's code and takes its action. Position is the code position the
// reading starts at: 0 for a whole code; p when the caller has already read p one bits of it.
template <uint32_t W, uint32_t H, uint32_t Position, class Sink>
inline void WalkPBlock(Sink& sink, size_t index) {
    static_assert(IsPBlockSize(W, H), "no such block size");
    pframe_detail::ReadCode<W, H, Position>(sink, index);
}

}  // namespace qb

#endif  // QB_VIDEO_PFRAME_GRAMMAR_H
