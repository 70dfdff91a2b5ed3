// I-frame entropy decoding, fast path. It produces exactly the reference's symbols, bits and
// coefficients (iframe_decoder.cpp), including what a malformed payload reads as:
// - the prefix tree is built by merging two queues sorted by (frequency, node index), which picks
//   the same pair as the reference's linear scans, since internal nodes are created in order of
//   non-decreasing frequency and with rising indices;
// - prefix symbols come from a lookup of the next kLookupBits bits, and codes longer than that walk
//   the tree from the node the lookup reached; a code that the coded stream's end cuts short ends
//   the stream, as in the reference;
// - magnitude bits come from a 64-bit buffer refilled eight bytes at a time while eight bytes
//   remain and a byte at a time (zeros past the end) after that;
// - coefficients go straight to natural order, with a note per block of whether any AC coefficient
//   was written, for the reconstruction's shortcuts.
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
    // Pairs: where a short code leaves room for a whole second one within the lookup's bits,
    // pair[i] holds both symbols (bits 9..0 and 19..10), their bits together (bits 23..20) and
    // whether the second is there (bit 24). Two symbols per lookup halve the chain of dependent
    // loads that bounds this loop.
    uint32_t pair[kLookupSize];
    for (uint32_t i = 0; i < kLookupSize; ++i) {
        const uint32_t first = lookup[i] & kNodeMask, firstLength = lookup[i] >> 10;
        uint32_t entry = first | (firstLength << 20);
        if (first < kPrefixEndSymbol) {
            const uint16_t next = lookup[(i << firstLength) & (kLookupSize - 1)];
            const uint32_t second = next & kNodeMask, secondLength = next >> 10;
            if (second <= kPrefixEndSymbol && firstLength + secondLength <= kLookupBits)
                entry = first | (second << 10) | ((firstLength + secondLength) << 20) | (1u << 24);
        }
        pair[i] = entry;
    }

    CodedBits s{huffman.table, huffman.size, huffman.wordIndex, 0, 0, PrefixStreamCapacity(huffman)};
    size_t written = 0;
    for (;;) {
        // Two symbols at once while enough bits remain for two whole lookups and there is room for
        // two symbols, so neither the stream's end nor the capacity can fall inside an entry.
        if (written + 2 <= capacity && s.left >= 2 * kLookupBits) {
            s.Refill();
            const uint32_t entry = pair[s.bits >> (64 - kLookupBits)];
            const uint32_t first = entry & 0x3FF;
            if (first <= kPrefixEndSymbol) {
                if (first == kPrefixEndSymbol) return written;
                s.Consume((entry >> 20) & 15);
                out[written++] = static_cast<uint8_t>(first);
                if (entry & (1u << 24)) {
                    const uint32_t second = (entry >> 10) & 0x3FF;
                    if (second == kPrefixEndSymbol) return written;
                    out[written++] = static_cast<uint8_t>(second);
                }
                continue;
            }
        }
        // One symbol with every check: near the ends, and for codes longer than the lookup.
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
    // n in 0..15.
    uint32_t Read(uint32_t n) {
        if (avail < 16) Refill();
        const uint32_t value = static_cast<uint32_t>((bits >> 1) >> (63 - n));
        bits <<= n;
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

// One block into natural order; c must be all zero on entry. Returns whether an AC coefficient
// was written. Unchecked, the caller has made sure kMaxBlockPrefixBytes prefix bytes remain.
template <bool Checked>
inline uint8_t DecodeBlockNatural(MagnitudeBits& bits, PrefixBytes& prefix, int16_t& dcPredictor, int32_t* c) {
    const uint32_t dcSize = prefix.Next<Checked>() & 15;
    const int32_t difference = Extend(bits.Read(dcSize), dcSize);
    dcPredictor = static_cast<int16_t>(static_cast<uint16_t>(dcPredictor + difference));
    c[0] = dcPredictor;
    uint8_t ac = 0;
    int k = 1;
    while (k < 64) {
        const uint8_t b = prefix.Next<Checked>();
        if (b == 0x00) break;
        // 0xF0 (sixteen zeros) needs no case of its own: as run 15 and size 0 it stores a zero
        // 15 places on and steps one further, or, past coefficient 63, ends the block just the
        // same, since nothing was stored at 63 before (storing there ends a block).
        const uint32_t s = b & 15;
        k += b >> 4;
        if (k > 63) k = 63;  // as the reference: the value lands on coefficient 63
        c[kZigZag[k]] = static_cast<int16_t>(Extend(bits.Read(s), s));
        ac = 1;
        ++k;
    }
    return ac;
}

// One macroblock's six blocks into natural order; natural must be all zero on entry.
inline void DecodeMacroblockNatural(MagnitudeBits& bits, PrefixBytes& prefix, int16_t& dcPredictor, int32_t* natural,
                                    uint8_t* acPresent) {
    for (int block = 0; block < 6; ++block) {
        int32_t* c = natural + 64 * block;
        acPresent[block] = prefix.size - prefix.position >= kMaxBlockPrefixBytes
                               ? DecodeBlockNatural<false>(bits, prefix, dcPredictor, c)
                               : DecodeBlockNatural<true>(bits, prefix, dcPredictor, c);
    }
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
    int32_t natural[kMacroblockCoefficients] = {};
    uint8_t acPresent[6];
    for (uint64_t y0 = 0; y0 + 16 <= height; y0 += 16) {
        for (uint64_t x0 = 0; x0 + 16 <= width; x0 += 16) {
            DecodeMacroblockNatural(bits, bytes, dcPredictor, natural, acPresent);
            reconstruct(natural, acPresent, target + static_cast<size_t>(y0 * width + x0), width);  // clears natural
        }
    }
    delete[] prefix;
    return true;
}

}  // namespace qb
