// I-frame entropy decoding: the payload's fields, the per-frame prefix code of the run/size bytes
// (PrefixHuffman), the MSB-first reader of the magnitude bits (BitReader), the coefficients of one
// macroblock, and the walk over the picture's macroblocks. Pixels are made by idct.h.
//
// The payload layout and the prefix tree are described in iframe_format.h.
//
// Every input is hostile: the stream readers stop at the payload's end, and whatever is missing
// reads as zero (magnitude bits), as the end symbol (coded prefix stream) or as 0x00 (prefix
// bytes, which ends a block). N only bounds the prefix buffer together with the coded bytes that
// are really there. The decoder always finishes and writes only inside its target picture.
#ifndef QB_VIDEO_IFRAME_DECODER_H
#define QB_VIDEO_IFRAME_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include "video/iframe_format.h"

namespace qb {

// Reads the frequency table at table[0..size), gives the end symbol frequency 1, builds the tree
// with `build` (BuildPrefixTree or an exact faster builder) and places the cursor on the first
// coded word.
void StartPrefixHuffman(PrefixHuffman& huffman, const uint8_t* table, size_t size,
                        void (*build)(PrefixHuffman&) = BuildPrefixTree);

// The most symbols the coded bytes present can hold (each takes at least one bit).
uint64_t PrefixStreamCapacity(const PrefixHuffman& huffman);

// The buffer an I-frame's prefix symbols decode into, for both decoders: as many bytes as the
// payload says it has and the coded bytes can hold. *buffer is null when that is none. False when
// the bytes cannot be had, and then the frame is skipped.
bool AllocatePrefixSymbols(const PrefixHuffman& huffman, uint32_t prefixCount, uint8_t** buffer, size_t* capacity);

// Decodes symbols into out until the end symbol, the end of the coded stream, or capacity bytes.
// Returns the number of bytes written.
size_t DecodePrefixSymbols(PrefixHuffman& huffman, uint8_t* out, size_t capacity);

// Magnitude bits through a 24-bit window refilled a byte at a time, the prefix-byte cursor and
// the DC predictor shared by every block of the frame.
struct BitReader {
    uint32_t count;   // bits already taken from the top of the window, 0..7 between reads
    uint32_t window;  // bits 23..0: the next 24 bits, earliest in bit 23
    size_t bytePosition;
    const uint8_t* stream;
    size_t streamSize;  // bytes past it read as zero
    size_t prefixPosition;
    const uint8_t* prefix;
    size_t prefixSize;  // prefix bytes past it read as 0x00
    int16_t dcPredictor;
};

void StartBitReader(BitReader& reader, const uint8_t* stream, size_t streamSize, const uint8_t* prefix,
                    size_t prefixSize);
// n in 0..15; reading 0 bits returns 0 and consumes nothing.
uint32_t ReadBits(BitReader& reader, uint32_t n);
uint8_t NextPrefixByte(BitReader& reader);

// Decodes one macroblock's six blocks (384 coefficients, transmission order) into coefficients.
void DecodeMacroblockCoefficients(BitReader& reader, int16_t* coefficients);

// Decodes a payload of `size` bytes into target (width x height pixels, rows packed); only whole
// 16x16 macroblocks are written. False, with target untouched, when the prefix buffer cannot be
// allocated.
bool DecodeIFrameInto(const uint8_t* payload, uint32_t size, uint16_t* target, uint32_t width, uint32_t height);

}  // namespace qb

#endif  // QB_VIDEO_IFRAME_DECODER_H
