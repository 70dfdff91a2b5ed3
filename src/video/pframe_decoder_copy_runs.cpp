// P-frame decoding, fast path: the reference walk of pframe_decoder.cpp, block for block and bit
// for bit, with the same grammar (pframe_grammar.h) and block actions (pframe_blocks-inl.h). What
// differs is the common case of a block row in a picture that pans as a whole: a whole-block copy
// followed by more copies with the same motion index is done as one run, eight row moves of 16
// bytes per block, when no source in it needs clamping. Other pictures take the reference walk.
#include <string.h>

#include "video/pframe_blocks-inl.h"
#include "video/pframe_decoder.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

using pframe_detail::PFrameBlocks;
using pframe_detail::PFrameStreams;

// A run of `count` whole-block copies along a block row, all with motion index m, from the block at
// pixel `index` on. When no block of the run needs its source clamped (the sources rise with the
// blocks, so the first and the last decide), the run is eight row moves of 16 x count bytes, the
// same bytes the blocks would copy one by one; otherwise each block is copied as the reference does.
void CopyRun(PFrameBlocks& f, size_t index, uint8_t m, uint32_t count) {
    const int64_t first = static_cast<int64_t>(index) + f.offsets[m];
    const int64_t lastBlock = first + 8 * static_cast<int64_t>(count - 1);
    const int64_t last = f.LastSource<8, 8>();
    const uint32_t step = f.rowBytes;
    uint8_t* target = reinterpret_cast<uint8_t*>(f.target + index);
    if (first >= 0 && lastBlock <= last) {
        const uint8_t* source = reinterpret_cast<const uint8_t*>(f.recent + first);
        if (count == 1) {  // a lone block: eight 16-byte moves, no calls
            for (uint32_t k = 0; k < 8; ++k) memcpy(target + k * step, source + k * step, 16);
            return;
        }
        for (uint32_t k = 0; k < 8; ++k) memcpy(target + k * step, source + k * step, 16 * static_cast<size_t>(count));
        return;
    }
    for (uint32_t j = 0; j < count; ++j) {
        int64_t s = first + 8 * static_cast<int64_t>(j);
        if (s < 0) s = 0;
        if (s > last) s = last;
        const uint8_t* source = reinterpret_cast<const uint8_t*>(f.recent + s);
        for (uint32_t k = 0; k < 8; ++k) memcpy(target + 16 * j + k * step, source + k * step, 16);
    }
}

// Whether the picture's first block row is one run of whole-block copies with one motion index,
// read from a copy of the stream cursors.
bool FirstRowIsOneRun(const uint8_t* payload, uint32_t size, uint32_t width) {
    PFrameStreams s(payload, size);
    uint8_t first = 0;
    for (uint32_t x = 0; width - x >= 8; x += 8) {
        if (s.Bit() != 0) return false;
        const uint8_t m = s.Motion();
        if (x == 0) first = m;
        if (m != first) return false;
    }
    return width >= 8;
}

}  // namespace

void DecodePFrameInto_CopyRuns(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder,
                               const uint16_t* recent, uint16_t* target) {
    // Looking for runs costs a second look at the codes after every copy and a branch that goes
    // wrong whenever copies with differing motion mix, as camera-like pictures code them: there the
    // reference walk is faster. A picture goes the run way when its first block row is one run.
    if (decoder.height < 8 || !FirstRowIsOneRun(payload, size, decoder.width))
        return DecodePFrameInto(payload, size, decoder, recent, target);
    PFrameBlocks f(payload, size, decoder, recent, target);
    const size_t blockRow = static_cast<size_t>(decoder.rowOffset[7] >> 1) + decoder.width;
    const uint32_t width = decoder.width, height = decoder.height;
    // Runs copy from the recent picture into the target in one move per row, which equals the
    // block-by-block copies only when the two pictures do not overlap.
    const size_t bytes = static_cast<size_t>(f.pixelCount) * 2;
    const uintptr_t r = reinterpret_cast<uintptr_t>(recent), t = reinterpret_cast<uintptr_t>(target);
    const bool runs = r + bytes <= t || t + bytes <= r;
    size_t rowStart = 0;
    for (uint32_t y = 0; height - y >= 8; y += 8) {
        for (uint32_t x = 0; width - x >= 8;) {
            // The common case first: a whole-block copy, code 0, and the copies after it along the
            // row with the same motion index (a pan codes whole rows of blocks so).
            if (f.streams.Bit()) {
                WalkPBlock<8, 8, 1>(f, rowStart + x);
                x += 8;
                continue;
            }
            const uint8_t m = f.streams.Motion();
            uint32_t count = 1;
            while (runs && width - x - 8 * count >= 8) {
                // Only the bit cursor and the motion cursor move while a copy is read.
                PFrameStreams& s = f.streams;
                const uint8_t* bits = s.bits;
                const uint32_t word = s.word, bitsLeft = s.bitsLeft;
                const uint8_t* motion = s.motion;
                if (s.Bit() == 0 && s.Motion() == m) {
                    ++count;
                } else {
                    s.bits = bits;  // not part of the run: the next block reads it again
                    s.word = word;
                    s.bitsLeft = bitsLeft;
                    s.motion = motion;
                    break;
                }
            }
            CopyRun(f, rowStart + x, m, count);
            x += 8 * count;
        }
        rowStart += blockRow;
    }
}

}  // namespace qb
