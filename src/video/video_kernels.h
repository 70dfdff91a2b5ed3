// The table of picture kernels the decoders call: the reference fills it first, then fast variants
// overwrite the entries they can do on this processor. Every variant gives the reference's bytes.
#ifndef QB_VIDEO_VIDEO_KERNELS_H
#define QB_VIDEO_VIDEO_KERNELS_H

#include <stddef.h>
#include <stdint.h>

namespace qb {

struct PFrameDecoder;

struct VideoKernels {
    // Decodes a whole ifrm payload into target; DecodeIFrameInto's contract (iframe_decoder.h).
    bool (*decodeIFrame)(const uint8_t* payload, uint32_t size, uint16_t* target, uint32_t width, uint32_t height);
    // Decodes a whole P-frame payload from recent into target; DecodePFramePicture's contract
    // (video_decoder_state.h).
    void (*decodePFrame)(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder, const uint16_t* recent,
                         uint16_t* target);
    // natural: six blocks of 64 coefficients in natural order, not yet dequantised; acPresent[b] is
    // 0 only when block b has no coefficient but its DC one. Writes the 16x16 pixels at destination
    // and leaves natural all zero, ready for the next macroblock.
    void (*reconstructNatural)(int32_t* natural, const uint8_t* acPresent, uint16_t* destination, size_t stride);
    // PackMacroblock's contract (idct.h): the 16x16 pixels of a macroblock's six decoded blocks. The
    // encoder packs its trial macroblocks with it, so they are the pixels a player makes.
    void (*packMacroblock)(const int32_t* luma, const int32_t* cb, const int32_t* cr, uint16_t* destination,
                           size_t stride);
    // One row of `width` pixels from RGB565 source bytes to the format's destination bytes.
    void (*convertRowRgb555)(uint8_t* destination, const uint8_t* source, uint32_t width);
    void (*convertRowXrgb32)(uint8_t* destination, const uint8_t* source, uint32_t width);
};

// Fills k with the reference kernels, then with the fast ones that cpuFlags (CpuFlags() bits)
// allow. With cpuFlags 0, or in a library built reference only, k holds the reference alone.
void InitVideoKernels(VideoKernels& k, uint32_t cpuFlags);

// The table in use: built from EnabledCpuFlags(), and again after a test's SetCpuMask
// (platform/cpu_features.h).
const VideoKernels& ActiveVideoKernels();

// The reference row conversions of convert_pixels.cpp.
void ConvertRowRgb555(uint8_t* destination, const uint8_t* source, uint32_t width);
void ConvertRowXrgb32(uint8_t* destination, const uint8_t* source, uint32_t width);

// Reconstruction from natural-order coefficients: the reference (InverseDct8x8 on each block, then
// PackMacroblock) and the portable variant that skips zero columns and rows and DC-only blocks.
void ReconstructNatural(int32_t* natural, const uint8_t* acPresent, uint16_t* destination, size_t stride);
void ReconstructNatural_Shortcut(int32_t* natural, const uint8_t* acPresent, uint16_t* destination, size_t stride);

struct PrefixHuffman;
// The same tree as BuildPrefixTree, from two queues sorted by (frequency, node index), for leaf
// frequencies 0..255 (0: not in play), which is all a frequency table can give.
void BuildPrefixTree_Queues(PrefixHuffman& huffman);
// DecodePrefixSymbols through a lookup of the next eleven bits, up to three symbols a lookup. The
// bytes of out past the count it returns, below capacity, may be overwritten.
size_t DecodePrefixSymbols_Lookup(PrefixHuffman& huffman, uint8_t* out, size_t capacity);

// The I-frame decoder with table-driven prefix decoding and a 64-bit magnitude bit buffer; it
// reconstructs through ActiveVideoKernels().reconstructNatural.
bool DecodeIFrameInto_PrefixLookup(const uint8_t* payload, uint32_t size, uint16_t* target, uint32_t width,
                                   uint32_t height);

// The reference P-frame decoder (pframe_decoder.cpp) and the fast one: for a picture whose first
// block row is one run of whole-block copies with one motion index (a picture that pans as a
// whole), the same walk with runs of such copies as eight row moves and the clamp of a source
// outside the picture off the common path; for any other picture, the reference walk.
void DecodePFrameInto(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder, const uint16_t* recent,
                      uint16_t* target);
void DecodePFrameInto_CopyRuns(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder,
                               const uint16_t* recent, uint16_t* target);

#if QB_HAVE_X86_SIMD
void InitVideoKernelsX86(VideoKernels& k, uint32_t cpuFlags);
#endif
#if QB_HAVE_NEON
void InitVideoKernelsArm(VideoKernels& k, uint32_t cpuFlags);
#endif

}  // namespace qb

#endif  // QB_VIDEO_VIDEO_KERNELS_H
