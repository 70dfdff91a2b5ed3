// Strict I-frame payload check; see iframe_check.h. It reuses the decoder's prefix code, whose
// construction is exact, and walks the coefficients itself so that it can refuse what the
// decoder would forgive.
#include "iframe_check.h"

#include <memory>
#include <vector>

#include "common/bytes.h"
#include "video/iframe_decoder.h"

namespace qb {
namespace {

// Gives back false so that a check can record its message and leave in one statement; the message
// is dropped when the caller passed null.
bool Fail(std::string* problem, const std::string& what) {
    if (problem) *problem = what;
    return false;
}

}  // namespace

bool CheckIFramePayload(const uint8_t* payload, size_t size, uint32_t width, uint32_t height, std::string* problem,
                        const IFrameCheckOptions& options) {
    if (width == 0 || height == 0 || width % 16 || height % 16)
        return Fail(problem, "picture size is not a nonzero multiple of 16");
    // This has to come before the load of L, which reads four bytes.
    if (size < kIFrameMagnitudeOffset) return Fail(problem, "payload too short for L");
    if (size > UINT32_MAX) return Fail(problem, "payload larger than a chunk can hold");
    // Held in 64 bits so that adding the table offset cannot wrap, even for an L close to 2^32.
    const uint64_t l = LoadLe32(payload);
    if (kIFrameTableOffset + l > size) return Fail(problem, "L runs past the payload");
    // Every field lies inside the payload, so the decoder's locator finds them where they are.
    const IFrameFields fields = LocateIFrameFields(payload, static_cast<uint32_t>(size));
    const uint32_t n = fields.prefixCount;
    const uint8_t* table = fields.table;
    const size_t tableSize = fields.tableRoom;

    // The frequency table must end with its terminating zero inside the payload.
    size_t position = 0;
    // A zero start ends the table except in the first range, which may begin at symbol 0. The
    // bytes 1, 0, 0 thus read as one empty range (start 1 above last 0) and then the end.
    for (bool first = true;; first = false) {
        if (position >= tableSize) return Fail(problem, "frequency table runs past the payload");
        const uint32_t start = table[position++];
        if (start == 0 && !first) break;
        if (position >= tableSize) return Fail(problem, "frequency table runs past the payload");
        const uint32_t last = table[position++];
        // A range 5..7 skips three frequencies. This may step past the table's room; the check at
        // the top of the next turn catches that before anything is read.
        if (start <= last) position += last - start + 1;
    }

    std::unique_ptr<PrefixHuffman> huffman(new PrefixHuffman);
    StartPrefixHuffman(*huffman, table, tableSize);
    // N comes from the payload and sizes the buffer below, so it is bounded before the allocation.
    if (n > PrefixStreamCapacity(*huffman)) return Fail(problem, "N is more than the coded stream can hold");
    // One slot beyond N lets a stream with too many symbols show itself as a count of N + 1.
    std::vector<uint8_t> prefix(static_cast<size_t>(n) + 1);
    const size_t decoded = DecodePrefixSymbols(*huffman, prefix.data(), prefix.size());
    if (decoded > n) return Fail(problem, "coded stream holds more than N symbols");
    if (huffman->exhausted) return Fail(problem, "coded stream ends without the end symbol");
    if (decoded < n) return Fail(problem, "end symbol comes before N symbols");
    // The end symbol's last bit lies in the current word (none is read for a tree of one leaf).
    const uint64_t wordsUsed = huffman->root <= kPrefixEndSymbol ? huffman->wordIndex : huffman->wordIndex + 1;
    if (wordsUsed * 4 != tableSize) return Fail(problem, "payload does not end with the coded stream's last word");

    const uint64_t bitLimit = l * 8;
    uint64_t bit = 0;
    size_t next = 0;
    // Widened before multiplying, since the product of two 32-bit counts could overflow.
    const uint64_t macroblocks = static_cast<uint64_t>(width / 16) * (height / 16);
    for (uint64_t m = 0; m < macroblocks; ++m) {
        const std::string where = "macroblock " + std::to_string(m);
        for (int block = 0; block < 6; ++block) {
            if (next >= n) return Fail(problem, where + ": prefix bytes run out");
            const uint8_t dc = prefix[next++];
            if (options.exact && dc > 15) return Fail(problem, where + ": DC size byte uses its high bits");
            bit += dc & 15;
            // k is the next coefficient to fill. Reaching 64 ends the block with no end-of-block
            // byte, just as CollectPrefixBytes leaves it out after a nonzero coefficient 63.
            int k = 1;
            while (k < 64) {
                if (next >= n) return Fail(problem, where + ": prefix bytes run out");
                const uint8_t b = prefix[next++];
                if (b == 0x00) break;
                if (b == 0xF0) {
                    k += 16;
                    // From k = 48 the run lands on 64 and fills the block exactly, which is
                    // accepted; from 49 it would reach 65.
                    if (k > 64) return Fail(problem, where + ": zero run passes coefficient 63");
                    continue;
                }
                // At k = 5 the byte 0x23 skips two zeros, puts a 3-bit value at 7 and leaves k at
                // 8. The limit here is 63, not 64, because a value still needs its place.
                k += b >> 4;
                if (k > 63) return Fail(problem, where + ": run passes coefficient 63");
                if (options.exact && (b & 15) == 0) return Fail(problem, where + ": run/size byte of size 0");
                bit += b & 15;
                ++k;
            }
            if (bit > bitLimit) return Fail(problem, where + ": magnitude bits run past L");
        }
    }
    if (next != n) return Fail(problem, "prefix bytes left over after the last macroblock");
    // Rounds up to whole bytes, as BitSink fills them: 17 bits need L = 3. Without exact, surplus
    // magnitude bytes pass.
    if (options.exact && (bit + 7) / 8 != l)
        return Fail(problem, "magnitude stream length differs from the bits its blocks use");
    return true;
}

}  // namespace qb
