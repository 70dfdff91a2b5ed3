// Arm variants of the picture kernels (video_kernels.h); each gives the reference's bytes.
#ifndef QB_VIDEO_SIMD_VIDEO_KERNELS_ARM_H
#define QB_VIDEO_SIMD_VIDEO_KERNELS_ARM_H

#include <stddef.h>
#include <stdint.h>

namespace qb {

void ReconstructNatural_Neon(int32_t* natural, const uint8_t* acPresent, uint16_t* destination, size_t stride);
void PackMacroblock_Neon(const int32_t* luma, const int32_t* cb, const int32_t* cr, uint16_t* destination,
                         size_t stride);

void ConvertRowRgb555_Neon(uint8_t* destination, const uint8_t* source, uint32_t width);
void ConvertRowXrgb32_Neon(uint8_t* destination, const uint8_t* source, uint32_t width);

}  // namespace qb

#endif  // QB_VIDEO_SIMD_VIDEO_KERNELS_ARM_H
