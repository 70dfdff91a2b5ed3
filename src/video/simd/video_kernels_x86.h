// x86 variants of the picture kernels (video_kernels.h); each gives the reference's bytes.
#ifndef QB_VIDEO_SIMD_VIDEO_KERNELS_X86_H
#define QB_VIDEO_SIMD_VIDEO_KERNELS_X86_H

#include <stddef.h>
#include <stdint.h>

namespace qb {

// These kernels share the signatures of the VideoKernels entries, so InitVideoKernelsX86 can store
// them by level, later levels overwriting earlier ones. A direct caller must check the processor's
// flags first.
void ReconstructNatural_Sse41(int32_t* natural, const uint8_t* acPresent, uint16_t* destination, size_t stride);
void ReconstructNatural_Avx2(int32_t* natural, const uint8_t* acPresent, uint16_t* destination, size_t stride);
void PackMacroblock_Sse41(const int32_t* luma, const int32_t* cb, const int32_t* cr, uint16_t* destination,
                          size_t stride);
void PackMacroblock_Avx2(const int32_t* luma, const int32_t* cb, const int32_t* cr, uint16_t* destination,
                         size_t stride);

// Row conversion is the only work with an SSE2 variant; a processor without SSE4.1 keeps the
// portable reconstruction and the reference packing.
void ConvertRowRgb555_Sse2(uint8_t* destination, const uint8_t* source, uint32_t width);
void ConvertRowXrgb32_Sse2(uint8_t* destination, const uint8_t* source, uint32_t width);
void ConvertRowRgb555_Avx2(uint8_t* destination, const uint8_t* source, uint32_t width);
void ConvertRowXrgb32_Avx2(uint8_t* destination, const uint8_t* source, uint32_t width);

}  // namespace qb

#endif  // QB_VIDEO_SIMD_VIDEO_KERNELS_X86_H
