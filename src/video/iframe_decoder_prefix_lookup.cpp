// I-frame entropy decoding, fast path. It produces exactly the reference's symbols, bits and
// coefficients (iframe_decoder.cpp), including what a malformed payload reads as:
// - the prefix tree is built by merging two queues sorted by (frequency, node index), which picks
//   the same pair as the reference's linear scans, since internal nodes are created in order of
//   non-decreasing frequency and with rising indices;
// - prefix symbols come from a lookup of the next kLookupBits bits that yields up to three whole
//   codes at once, three lookups after each refill of two words; codes longer than the lookup,
//   the end symbol and the ends of the stream and of the buffer take a one-symbol path that walks
//   the tree from the node the lookup reached; a code that the coded stream's end cuts short ends
//   the stream, as in the reference;
// - magnitude bits come from a 64-bit buffer refilled eight bytes at a time while eight bytes
//   remain and a byte at a time (zeros past the end) after that, once for every three values;
// - coefficients go straight to natural order, every prefix byte one table-driven step, with a
//   note per block of whether any AC coefficient is nonzero, for the reconstruction's shortcuts.
#include <string.h>

#include <new>

#include "common/bytes.h"
#include "video/idct.h"
#include "video/iframe_decoder.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

constexpr int kLookupBits = 11;
constexpr uint32_t kLookupSize = 1u << kLookupBits;
constexpr uint16_t kNodeMask = 0x3FF;  // an entry: node index in bits 9..0, bits used in 15..10

// Fills the lookup entries whose first `depth` bits are `code` and lead to `node`.
void FillLookup(const PrefixHuffman& huffman, uint16_t* lookup, uint32_t node, uint32_t code, int depth) {
    if (node <= kPrefixEndSymbol || depth == kLookupBits) {
        const uint32_t first = code << (kLookupBits - depth);
        const uint32_t count = 1u << (kLookupBits - depth);
        const uint16_t entry = static_cast<uint16_t>(node | (static_cast<uint32_t>(depth) << 10));
        for (uint32_t i = 0; i < count; ++i) lookup[first + i] = entry;
        return;
    }
    FillLookup(huffman, lookup, huffman.child0[node], code << 1, depth + 1);
    FillLookup(huffman, lookup, huffman.child1[node], (code << 1) | 1, depth + 1);
}

// The coded prefix stream: 32-bit little-endian words taken from bit 31 down, in a left-aligned
// 64-bit buffer. Words past the table's bytes read as zero; `left` bits remain before the end.
struct CodedBits {
    const uint8_t* table;
    size_t size;
    uint64_t nextWord;
    uint64_t bits;
    uint32_t avail;
    uint64_t left;

    uint32_t Word(uint64_t index) const {
        const uint64_t offset = index * 4;
        if (offset + 4 <= size) return LoadLe32(table + offset);
        uint8_t bytes[4] = {0, 0, 0, 0};
        if (offset < size) memcpy(bytes, table + offset, static_cast<size_t>(size - offset));
        return LoadLe32(bytes);
    }
    void Refill() {
        while (avail <= 32) {
            bits |= static_cast<uint64_t>(Word(nextWord++)) << (32 - avail);
            avail += 32;
        }
    }
    void Consume(uint32_t n) {
        bits <<= n;
        avail -= n;
        left -= n;
    }
};

}  // namespace

// The same tree as BuildPrefixTree, in O(n log n).
void BuildPrefixTree_Queues(PrefixHuffman& huffman) {
    int32_t* frequency = huffman.frequency;
    for (int node = 0; node < kPrefixNodes; ++node) {
        huffman.child0[node] = 0;
        huffman.child1[node] = 0;
    }
    for (int node = kPrefixSymbols; node < kPrefixNodes; ++node) frequency[node] = 0;
    frequency[kPrefixSentinel] = 0x7FFFFFFF;

    // Leaves in play sorted by (frequency, index): a counting sort, since frequencies are bytes
    // (ReadFrequencyTable's) and the end symbol's is 1. Frequencies outside 1..255 leave a leaf
    // out of play, so callers keep to that range.
    uint16_t leaves[kPrefixSymbols];
    int leafCount = 0;
    {
        uint16_t start[257] = {};
        for (int node = 0; node < kPrefixSymbols; ++node) {
            const int32_t f = frequency[node];
            if (f > 0 && f < 256) ++start[f + 1];
        }
        for (int f = 1; f < 257; ++f) start[f] = static_cast<uint16_t>(start[f] + start[f - 1]);
        for (int node = 0; node < kPrefixSymbols; ++node) {
            const int32_t f = frequency[node];
            if (f > 0 && f < 256) leaves[start[f]++] = static_cast<uint16_t>(node);
        }
        leafCount = start[255];
    }
    uint16_t internal[kPrefixSymbols];
    int leafHead = 0, internalHead = 0, internalCount = 0;
    int next = kPrefixSymbols;
    auto take = [&]() -> int {
        const bool haveLeaf = leafHead < leafCount;
        const bool haveInternal = internalHead < internalCount;
        if (!haveLeaf && !haveInternal) return kPrefixSentinel;
        if (haveLeaf && haveInternal) {
            // Equal frequencies: the leaf has the lower index.
            if (frequency[internal[internalHead]] < frequency[leaves[leafHead]]) return internal[internalHead++];
            return leaves[leafHead++];
        }
        return haveLeaf ? leaves[leafHead++] : internal[internalHead++];
    };
    while (next < kPrefixSentinel) {
        const int first = take();
        const int second = take();
        if (second == kPrefixSentinel) break;
        frequency[next] = frequency[first] + frequency[second];
        huffman.child0[next] = static_cast<uint16_t>(first);
        huffman.child1[next] = static_cast<uint16_t>(second);
        frequency[first] = 0;
        frequency[second] = 0;
        internal[internalCount++] = static_cast<uint16_t>(next);
        ++next;
    }
    // A lone node left in play keeps its frequency, as in the reference.
    huffman.root = next - 1;
}

size_t DecodePrefixSymbols_Lookup(PrefixHuffman& huffman, uint8_t* out, size_t capacity) {
    if (huffman.root <= kPrefixEndSymbol || capacity == 0) return 0;
    uint16_t lookup[kLookupSize];
    FillLookup(huffman, lookup, static_cast<uint32_t>(huffman.root), 0, 0);
    // Groups: group[i] holds the symbols whose whole codes lie one after the other in the lookup's
    // bits i, up to three (bytes 0..2), how many (bits 25..24) and their bits together (bits
    // 31..26). The end symbol and codes longer than the lookup are never in a group; a group
    // without symbols is all zero and sends the decoder to the one-symbol path. Several symbols a
    // lookup shorten the chain of dependent loads that bounds this loop.
    uint32_t group[kLookupSize];
    for (uint32_t i = 0; i < kLookupSize; ++i) {
        uint32_t symbols = 0, count = 0, used = 0;
        while (count < 3) {
            const uint16_t entry = lookup[(i << used) & (kLookupSize - 1)];
            const uint32_t node = entry & kNodeMask, length = entry >> 10;
            if (node >= kPrefixEndSymbol || used + length > kLookupBits) break;
            symbols |= node << (8 * count);
            used += length;
            ++count;
        }
        group[i] = symbols | (count << 24) | (used << 26);
    }

    CodedBits s{huffman.table, huffman.size, huffman.wordIndex, 0, 0, PrefixStreamCapacity(huffman)};
    // A group takes at most kLookupBits bits and writes four bytes of which at most three count.
    constexpr uint32_t kGroups = 3;
    constexpr uint32_t kBatchBits = kGroups * kLookupBits;  // a refill leaves at least 33 bits
    static_assert(kBatchBits <= 33, "a refill by whole words leaves 33 bits or more");
    constexpr size_t kBatchBytes = 3 * kGroups + 1;
    const uint64_t wholeWords = s.size / 4;
    size_t written = 0;
    for (;;) {
        // Three groups after one refill, while the stream holds every bit they may look at, two
        // whole words can be loaded and the buffer has room for every byte they store.
        if (capacity - written >= kBatchBytes && s.left >= kBatchBits && s.nextWord + 2 <= wholeWords) {
            // Two words, the first in the high half; bits below the whole words counted are the
            // stream's own next bits, so ORing them in again on the next refill changes nothing.
            uint64_t v;
            memcpy(&v, s.table + 4 * s.nextWord, 8);
            v = (v << 32) | (v >> 32);
            s.bits |= v >> s.avail;  // avail < 64: every group before consumed a bit or more
            const uint32_t words = (64 - s.avail) >> 5;
            s.nextWord += words;
            s.avail += 32 * words;
            const uint32_t filled = s.avail;
            uint32_t entry = 0;
            for (uint32_t g = 0; g < kGroups; ++g) {
                entry = group[s.bits >> (64 - kLookupBits)];
                memcpy(out + written, &entry, 4);
                written += (entry >> 24) & 3;
                s.bits <<= entry >> 26;
                s.avail -= entry >> 26;
            }
            s.left -= filled - s.avail;
            // A group without symbols consumes nothing, so every group after it is the same one.
            if (entry != 0) continue;
        }
        // One symbol with every check: near the ends, the end symbol, and codes longer than the
        // lookup.
        if (written >= capacity) return written;
        s.Refill();
        const uint16_t entry = lookup[s.bits >> (64 - kLookupBits)];
        uint32_t node = entry & kNodeMask;
        const uint32_t length = entry >> 10;
        if (length > s.left) return written;  // the stream ends inside this code
        s.Consume(length);
        // Longer codes: one bit at a time from the node reached; children have lower indices.
        while (node > kPrefixEndSymbol) {
            if (s.left == 0) return written;
            if (s.avail == 0) s.Refill();
            node = (s.bits >> 63) ? huffman.child1[node] : huffman.child0[node];
            s.Consume(1);
        }
        if (node == kPrefixEndSymbol) return written;
        out[written++] = static_cast<uint8_t>(node);
    }
}

namespace {

// Magnitude bits, MSB first, in a left-aligned 64-bit buffer; bytes past the stream read as zero.
struct MagnitudeBits {
    const uint8_t* stream;
    size_t size;
    size_t position;
    uint64_t bits;
    uint32_t avail;

    void Refill() {
        if (size >= 8 && position <= size - 8) {
            uint64_t v;
            memcpy(&v, stream + position, 8);
            v = __builtin_bswap64(v);
            // Bits below the whole bytes counted are the stream's own next bits, so ORing them in
            // again on the next refill changes nothing.
            bits |= v >> avail;
            const uint32_t bytes = (63 - avail) >> 3;
            position += bytes;
            avail += 8 * bytes;
            return;
        }
        while (avail <= 56) {
            const uint64_t byte = position < size ? stream[position] : 0;
            bits |= byte << (56 - avail);
            avail += 8;
            ++position;
        }
    }
    // n in 0..15, and n bits or more in the buffer: a refill leaves 56 or more, enough for three.
    uint32_t Take(uint32_t n) {
        const uint32_t value = static_cast<uint32_t>((bits >> 1) >> (63 - n));
        bits <<= n;
        avail -= n;
        return value;
    }
    // The same with mask = 2^n - 1: the bits rotated to the bottom are the value, and what is left
    // above them is the buffer shifted.
    uint32_t Take(uint32_t n, uint32_t mask) {
        const uint64_t rotated = (bits << n) | (bits >> ((64 - n) & 63));
        const uint32_t value = static_cast<uint32_t>(rotated) & mask;
        bits = rotated ^ value;
        avail -= n;
        return value;
    }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the magnitude buffer swaps bytes of a native load");

inline int32_t Extend(uint32_t v, uint32_t s) {
    const uint32_t half = (1u << s) >> 1;  // 0 for s = 0, where v is 0 too
    return v < half ? static_cast<int32_t>(v) + 1 - static_cast<int32_t>(1u << s) : static_cast<int32_t>(v);
}

struct PrefixBytes {
    const uint8_t* bytes;
    size_t size;
    size_t position;
    template <bool Checked>
    uint8_t Next() {
        if (Checked && position >= size) return 0x00;
        return bytes[position++];
    }
};

// A block takes at most this many prefix bytes: its DC byte and one per AC coefficient.
constexpr size_t kMaxBlockPrefixBytes = 64;

// The coefficient loop's tables. step[b]: how far prefix byte b moves the coefficient index past
// the coefficient it stores, run + 1, and 64 for the end-of-block byte, so that it leaves the
// block at once. naturalAt[k]: the natural index of the coefficient stored when the index has moved to
// k, that is of coefficient k - 1, or of coefficient 63 for any k past 64, where the reference
// puts a value whose run would pass the last coefficient.
// offset[b]: what turns the s bits read for prefix byte b (s its low four bits) into the signed
// value when their top bit is clear, 1 - 2^s; 0 for s = 0.
struct CoefficientTables {
    int32_t offset[256];
    uint32_t mask[256];  // 2^s - 1
    uint8_t step[256];
    uint8_t naturalAt[128];  // k up to 63 + 64
};

const CoefficientTables& Tables() {
    static const CoefficientTables tables = [] {
        CoefficientTables t;
        for (int b = 0; b < 256; ++b) {
            t.step[b] = static_cast<uint8_t>(b == 0 ? 64 : (b >> 4) + 1);
            t.offset[b] = (b & 15) == 0 ? 0 : 1 - (1 << (b & 15));
            t.mask[b] = (1u << (b & 15)) - 1;
        }
        t.naturalAt[0] = 0;  // never used: a step is at least 1
        for (int k = 1; k < 128; ++k) t.naturalAt[k] = kZigZag[k - 1 < 63 ? k - 1 : 63];
        return t;
    }();
    return tables;
}

// One block into natural order; c must be all zero on entry. Returns zero only when every AC
// coefficient is zero: when the first AC byte ends the block. Unchecked, the caller has made sure
// kMaxBlockPrefixBytes prefix bytes remain.
//
// Every prefix byte is one step: the end-of-block byte and the runs that are only zeros (0xF0,
// and the sizes 0 of 0x10..0xE0) store a zero like any other, which changes nothing, since the
// block is zero from where it stands to its end and coefficient 63 is reached only by the last
// store of a block.
template <bool Checked>
inline uint32_t DecodeBlockNatural(MagnitudeBits& bits, PrefixBytes& prefix, int16_t& dcPredictor, int32_t* c,
                                   const CoefficientTables& t) {
    bits.Refill();
    const uint32_t dcSize = prefix.Next<Checked>() & 15;
    const int32_t difference = Extend(bits.Take(dcSize), dcSize);
    dcPredictor = static_cast<int16_t>(static_cast<uint16_t>(dcPredictor + difference));
    c[0] = dcPredictor;
    // A block of its DC coefficient alone, the common case at low rates, takes no step.
    if (Checked && prefix.position >= prefix.size) return 0;
    if (prefix.bytes[prefix.position] == 0x00) {
        ++prefix.position;
        return 0;
    }
    uint32_t k = 1;
    // One coefficient; true when the block is complete.
    auto step = [&]() {
        const uint8_t b = prefix.Next<Checked>();
        // The value's top bit is the buffer's: clear, the value is v + 1 - 2^s.
        const int32_t clear = ~static_cast<int32_t>(static_cast<int64_t>(bits.bits) >> 63);
        const int32_t value = static_cast<int32_t>(bits.Take(b & 15, t.mask[b])) + (t.offset[b] & clear);
        k += t.step[b];
        c[t.naturalAt[k]] = value;
        return k >= 64;
    };
    // The refill above leaves room for the DC value and two more of at most 15 bits each.
    if (step() || step()) return 1;
    for (;;) {
        bits.Refill();  // three values of at most 15 bits
        if (step() || step() || step()) return 1;
    }
}

// One macroblock's six blocks into natural order; natural must be all zero on entry. The readers
// are worked on as local copies, which the compiler keeps in registers.
inline void DecodeMacroblockNatural(MagnitudeBits& bitsState, PrefixBytes& prefixState, int16_t& dcPredictor,
                                    int32_t* natural, uint8_t* acPresent, const CoefficientTables& t) {
    MagnitudeBits bits = bitsState;
    PrefixBytes prefix = prefixState;
    for (int block = 0; block < 6; ++block) {
        int32_t* c = natural + 64 * block;
        acPresent[block] = (prefix.size - prefix.position >= kMaxBlockPrefixBytes
                                ? DecodeBlockNatural<false>(bits, prefix, dcPredictor, c, t)
                                : DecodeBlockNatural<true>(bits, prefix, dcPredictor, c, t)) != 0;
    }
    bitsState = bits;
    prefixState = prefix;
}

}  // namespace

bool DecodeIFrameInto_PrefixLookup(const uint8_t* payload, uint32_t size, uint16_t* target, uint32_t width,
                                   uint32_t height) {
    const IFrameFields fields = LocateIFrameFields(payload, size);
    PrefixHuffman huffman;
    StartPrefixHuffman(huffman, fields.table, fields.tableRoom, BuildPrefixTree_Queues);
    uint8_t* prefix = nullptr;
    size_t capacity = 0;
    if (!AllocatePrefixSymbols(huffman, fields.prefixCount, &prefix, &capacity)) return false;
    PrefixBytes bytes{prefix, DecodePrefixSymbols_Lookup(huffman, prefix, capacity), 0};
    MagnitudeBits bits{fields.magnitude, fields.magnitudeRoom, 0, 0, 0};
    int16_t dcPredictor = 0;

    const auto reconstruct = ActiveVideoKernels().reconstructNatural;
    const CoefficientTables& tables = Tables();
    int32_t natural[kMacroblockCoefficients] = {};
    uint8_t acPresent[6];
    for (uint64_t y0 = 0; y0 + 16 <= height; y0 += 16) {
        for (uint64_t x0 = 0; x0 + 16 <= width; x0 += 16) {
            DecodeMacroblockNatural(bits, bytes, dcPredictor, natural, acPresent, tables);
            reconstruct(natural, acPresent, target + static_cast<size_t>(y0 * width + x0), width);  // clears natural
        }
    }
    delete[] prefix;
    return true;
}

}  // namespace qb
