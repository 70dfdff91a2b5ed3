// The I-frame payload, described once: where its fields lie, the frequency table, and the prefix
// tree built from it. Both decoder paths locate the fields and build the tree through this header;
// the encoder derives its codes from the same tree, and the strict check reads the same fields.
//
// ifrm payload: L (32 bits) | L bytes of magnitude bits | a word nobody reads | N (32 bits, the
// number of prefix bytes) | frequency table | padding to a multiple of 4 bytes from the table's
// start | coded prefix stream in 32-bit little-endian words, bit 31 first.
//
// Frequency table: ranges of a first symbol, a last symbol and one frequency byte per symbol from
// the first to the last; only the first range may start at symbol 0, and a later first symbol of 0
// ends the table. Symbols 0..255 are the prefix bytes, 256 the end symbol, whose frequency is 1.
#ifndef QB_VIDEO_IFRAME_FORMAT_H
#define QB_VIDEO_IFRAME_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "common/bytes.h"

namespace qb {

constexpr uint32_t kIFrameMagnitudeOffset = 4;       // the magnitude bytes follow L
constexpr uint32_t kIFramePrefixCountOffset = 8;     // N lies this far on from L's end: 8 + L
constexpr uint32_t kIFrameTableOffset = 12;          // the frequency table: 12 + L
constexpr uint32_t kIFrameCodedStreamAlignment = 4;  // from the table's first byte

// The fields of a payload of `size` bytes. Fields that lie (even partly) past the payload's end
// read as zero or empty. The magnitude stream runs to the payload's end, so that a reader's
// read-ahead may use the fields that follow it.
struct IFrameFields {
    uint32_t magnitudeLength;  // L
    const uint8_t* magnitude;
    size_t magnitudeRoom;  // bytes from the magnitude stream's start to the payload's end
    uint32_t prefixCount;  // N
    const uint8_t* table;  // the frequency table, the padding and the coded prefix stream
    size_t tableRoom;      // bytes from the table's start to the payload's end
};

inline IFrameFields LocateIFrameFields(const uint8_t* payload, uint32_t size) {
    IFrameFields f;
    const uint64_t total = size;
    f.magnitudeLength = size >= 4 ? LoadLe32(payload) : 0;
    f.magnitude = size >= 4 ? payload + kIFrameMagnitudeOffset : payload;
    f.magnitudeRoom = size >= 4 ? size - kIFrameMagnitudeOffset : 0;
    const uint64_t prefixCountOffset = kIFramePrefixCountOffset + uint64_t{f.magnitudeLength};
    f.prefixCount = prefixCountOffset + 4 <= total ? LoadLe32(payload + prefixCountOffset) : 0;
    const uint64_t tableOffset = kIFrameTableOffset + uint64_t{f.magnitudeLength};
    f.table = tableOffset <= total ? payload + tableOffset : payload + size;
    f.tableRoom = tableOffset <= total ? static_cast<size_t>(total - tableOffset) : 0;
    return f;
}

constexpr int kPrefixSymbols = 257;  // the 256 byte values and the end symbol
constexpr int kPrefixEndSymbol = 256;
constexpr int kPrefixNodes = 514;  // leaves 0..256, internal nodes 257..512, sentinel 513
constexpr int kPrefixSentinel = 513;

// Reads a frequency table from table[0..size) into frequency[0..255] (which it clears first).
// Returns the bytes consumed, the terminating zero included; a table that runs out ends there.
size_t ReadFrequencyTable(const uint8_t* table, size_t size, int32_t* frequency);

// The prefix code of one frame and the read cursor of its coded stream.
struct PrefixHuffman {
    int32_t frequency[kPrefixNodes];
    uint16_t child0[kPrefixNodes];
    uint16_t child1[kPrefixNodes];
    int32_t root;
    // Coded stream: words counted from the table's first byte; bytes past `size` read as zero and
    // a word that starts past it ends the stream.
    const uint8_t* table;
    size_t size;
    size_t wordIndex;
    uint32_t mask;
    uint32_t word;
    bool exhausted;
};

// Builds the tree from frequency[0..256] (0: not in play): the two nodes of lowest frequency in
// play are merged into the next internal node (its child0 the lower, child1 the other) until one
// remains; among equal frequencies the lower node index is taken first, so a leaf goes before an
// internal node of the same frequency. A node's children always have lower indices than it.
void BuildPrefixTree(PrefixHuffman& huffman);

}  // namespace qb

#endif  // QB_VIDEO_IFRAME_FORMAT_H
