// I-frame entropy decoding, reference path. See iframe_decoder.h for the payload layout and for
// what a malformed payload reads as.
#include "video/iframe_decoder.h"

#include <string.h>

#include <new>

#include "common/bytes.h"
#include "video/idct.h"
#include "video/video_decoder_state.h"
#include "video/video_kernels.h"

namespace qb {

size_t ReadFrequencyTable(const uint8_t* table, size_t size, int32_t* frequency) {
    for (int symbol = 0; symbol < 256; ++symbol) frequency[symbol] = 0;
    size_t position = 0;
    bool first = true;
    while (position < size) {
        const uint32_t start = table[position++];
        // Only the first range may start at symbol 0; anywhere else a 0 ends the table.
        if (start == 0 && !first) return position;
        first = false;
        if (position >= size) break;
        const uint32_t last = table[position++];
        // A later range overrides what an earlier one said about the same symbols.
        for (uint32_t symbol = start; symbol <= last; ++symbol) {
            if (position >= size) return position;
            frequency[symbol] = table[position++];
        }
    }
    return position;
}

void BuildPrefixTree(PrefixHuffman& huffman) {
    int32_t* frequency = huffman.frequency;
    for (int node = kPrefixSymbols; node < kPrefixNodes; ++node) {
        frequency[node] = 0;
        huffman.child0[node] = 0;
        huffman.child1[node] = 0;
    }
    for (int node = 0; node < kPrefixSymbols; ++node) {
        huffman.child0[node] = 0;
        huffman.child1[node] = 0;
    }
    frequency[kPrefixSentinel] = 0x7FFFFFFF;
    int next = kPrefixSymbols;
    // At most 256 merges: each one takes two nodes out of play and puts one in.
    while (next < kPrefixSentinel) {
        int first = kPrefixSentinel;
        int second = kPrefixSentinel;
        for (int node = 0; node < next; ++node) {
            const int32_t f = frequency[node];
            if (f == 0) continue;
            if (f < frequency[first]) {
                second = first;
                first = node;
            } else if (f < frequency[second]) {
                second = node;
            }
        }
        if (second == kPrefixSentinel) break;
        frequency[next] = frequency[first] + frequency[second];
        huffman.child0[next] = static_cast<uint16_t>(first);
        huffman.child1[next] = static_cast<uint16_t>(second);
        frequency[first] = 0;
        frequency[second] = 0;
        ++next;
    }
    huffman.root = next - 1;
}

namespace {

void LoadCodedWord(PrefixHuffman& huffman) {
    const uint64_t offset = static_cast<uint64_t>(huffman.wordIndex) * 4;
    if (offset >= huffman.size) {
        huffman.exhausted = true;
        huffman.word = 0;
        return;
    }
    uint8_t bytes[4] = {0, 0, 0, 0};
    const size_t present =
        huffman.size - static_cast<size_t>(offset) < 4 ? huffman.size - static_cast<size_t>(offset) : 4;
    memcpy(bytes, huffman.table + offset, present);
    huffman.word = LoadLe32(bytes);
}

// False once the coded stream has ended.
inline bool ReadCodedBit(PrefixHuffman& huffman, uint32_t& bit) {
    if (huffman.mask == 0) {
        ++huffman.wordIndex;
        huffman.mask = 0x80000000u;
        LoadCodedWord(huffman);
    }
    if (huffman.exhausted) return false;
    bit = (huffman.word & huffman.mask) != 0;
    huffman.mask >>= 1;
    return true;
}

// The end of the coded stream decodes as the end symbol.
inline int DecodeSymbol(PrefixHuffman& huffman) {
    int node = huffman.root;
    // A tree that is a single leaf (only the end symbol in play) needs no bits.
    if (node <= kPrefixEndSymbol) return node;
    // Children always have lower indices than their parent, so the walk ends.
    do {
        uint32_t bit;
        if (!ReadCodedBit(huffman, bit)) return kPrefixEndSymbol;
        node = bit ? huffman.child1[node] : huffman.child0[node];
    } while (node > kPrefixEndSymbol);
    return node;
}

}  // namespace

void StartPrefixHuffman(PrefixHuffman& huffman, const uint8_t* table, size_t size, void (*build)(PrefixHuffman&)) {
    const size_t consumed = ReadFrequencyTable(table, size, huffman.frequency);
    huffman.frequency[kPrefixEndSymbol] = 1;
    build(huffman);
    huffman.table = table;
    huffman.size = size;
    huffman.wordIndex = (consumed + kIFrameCodedStreamAlignment - 1) / kIFrameCodedStreamAlignment;
    huffman.mask = 0x80000000u;
    huffman.exhausted = false;
    LoadCodedWord(huffman);
}

uint64_t PrefixStreamCapacity(const PrefixHuffman& huffman) {
    const uint64_t start = static_cast<uint64_t>(huffman.wordIndex) * 4;
    if (start >= huffman.size) return 0;
    const uint64_t words = (huffman.size - start + 3) / 4;
    return words * 32;
}

bool AllocatePrefixSymbols(const PrefixHuffman& huffman, uint32_t prefixCount, uint8_t** buffer, size_t* capacity) {
    uint64_t bytes = PrefixStreamCapacity(huffman);
    if (prefixCount < bytes) bytes = prefixCount;
    *buffer = nullptr;
    *capacity = 0;
    if (bytes > SIZE_MAX) return false;
    if (bytes != 0) {
        *buffer = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
        if (*buffer == nullptr) return false;
    }
    *capacity = static_cast<size_t>(bytes);
    return true;
}

size_t DecodePrefixSymbols(PrefixHuffman& huffman, uint8_t* out, size_t capacity) {
    size_t written = 0;
    while (written < capacity) {
        const int symbol = DecodeSymbol(huffman);
        if (symbol == kPrefixEndSymbol) break;
        out[written++] = static_cast<uint8_t>(symbol);
    }
    return written;
}

namespace {

inline uint8_t StreamByte(const BitReader& reader) {
    return reader.bytePosition < reader.streamSize ? reader.stream[reader.bytePosition] : 0;
}

// The signed value of an s-bit magnitude v: v when its top bit is set, v + 1 - 2^s otherwise.
inline int32_t Extend(uint32_t v, uint32_t s) {
    if (s == 0) return 0;
    if (v & (1u << (s - 1))) return static_cast<int32_t>(v);
    return static_cast<int32_t>(v) + 1 - (1 << s);
}

}  // namespace

void StartBitReader(BitReader& reader, const uint8_t* stream, size_t streamSize, const uint8_t* prefix,
                    size_t prefixSize) {
    reader.count = 0;
    reader.stream = stream;
    reader.streamSize = streamSize;
    reader.bytePosition = 0;
    reader.window = 0;
    for (int i = 0; i < 3; ++i) {
        reader.window = (reader.window << 8) | StreamByte(reader);
        ++reader.bytePosition;
    }
    reader.prefix = prefix;
    reader.prefixSize = prefixSize;
    reader.prefixPosition = 0;
    reader.dcPredictor = 0;
}

uint32_t ReadBits(BitReader& reader, uint32_t n) {
    // count <= 7 and n <= 15, so the window still holds every bit asked for.
    const uint32_t value = (reader.window >> (24 - reader.count - n)) & ((1u << n) - 1);
    reader.count += n;
    while (reader.count >= 8) {
        reader.window = (reader.window << 8) | StreamByte(reader);
        ++reader.bytePosition;
        reader.count -= 8;
    }
    return value;
}

uint8_t NextPrefixByte(BitReader& reader) {
    if (reader.prefixPosition >= reader.prefixSize) return 0x00;
    return reader.prefix[reader.prefixPosition++];
}

void DecodeMacroblockCoefficients(BitReader& reader, int16_t* coefficients) {
    memset(coefficients, 0, sizeof(int16_t) * kMacroblockCoefficients);
    for (int block = 0; block < 6; ++block) {
        int16_t* c = coefficients + 64 * block;
        // One predictor for all six blocks of every macroblock, wrapping at 16 bits.
        const uint32_t dcSize = NextPrefixByte(reader) & 15;
        const int32_t difference = Extend(ReadBits(reader, dcSize), dcSize);
        reader.dcPredictor = static_cast<int16_t>(static_cast<uint16_t>(reader.dcPredictor + difference));
        c[0] = reader.dcPredictor;
        int k = 1;
        while (k < 64) {
            const uint8_t b = NextPrefixByte(reader);
            if (b == 0x00) break;  // the rest of the block stays zero
            if (b == 0xF0) {
                k += 16;
                continue;
            }
            const uint32_t run = b >> 4;
            const uint32_t s = b & 15;
            k += static_cast<int>(run);
            // A run that would pass the last coefficient stops there; the value still takes its
            // bits, so the streams stay in step, and lands on coefficient 63.
            if (k > 63) k = 63;
            c[k] = static_cast<int16_t>(Extend(ReadBits(reader, s), s));
            ++k;
        }
    }
}

bool DecodeIFrameInto(const uint8_t* payload, uint32_t size, uint16_t* target, uint32_t width, uint32_t height) {
    const IFrameFields fields = LocateIFrameFields(payload, size);
    PrefixHuffman huffman;
    StartPrefixHuffman(huffman, fields.table, fields.tableRoom);
    uint8_t* prefix = nullptr;
    size_t capacity = 0;
    if (!AllocatePrefixSymbols(huffman, fields.prefixCount, &prefix, &capacity)) return false;
    const size_t prefixBytes = DecodePrefixSymbols(huffman, prefix, capacity);

    BitReader reader;
    StartBitReader(reader, fields.magnitude, fields.magnitudeRoom, prefix, prefixBytes);
    int16_t coefficients[kMacroblockCoefficients];
    for (uint64_t y0 = 0; y0 + 16 <= height; y0 += 16) {
        for (uint64_t x0 = 0; x0 + 16 <= width; x0 += 16) {
            DecodeMacroblockCoefficients(reader, coefficients);
            ReconstructMacroblock(coefficients, target + static_cast<size_t>(y0 * width + x0), width);
        }
    }
    delete[] prefix;
    return true;
}

// Both go through the kernel table, whose decoder is this file's or an exact faster one.
void DecodeIFramePicture(const uint8_t* payload, uint32_t size, uint16_t* target, uint32_t width, uint32_t height) {
    ActiveVideoKernels().decodeIFrame(payload, size, target, width, height);
}

void DecodeIFrame(const uint8_t* payload, uint32_t size, VideoDecoderState& state, PictureBudget& budget) {
    if (!EnsurePictures(state, size, budget)) return;
    if (!ActiveVideoKernels().decodeIFrame(payload, size, state.otherPicture, state.width, state.height)) return;
    SwapPictures(state);
}

}  // namespace qb
