// The Arm levels above the portable one: Advanced SIMD (NEON), which every 64-bit Arm processor has.
#include "video/simd/video_kernels_arm.h"
#include "platform/cpu_features.h"
#include "video/video_kernels.h"

namespace qb {

void InitVideoKernelsArm(VideoKernels& k, uint32_t cpuFlags) {
    if (!(cpuFlags & kCpuNeon)) return;
    k.reconstructNatural = ReconstructNatural_Neon;
    k.packMacroblock = PackMacroblock_Neon;
    k.convertRowRgb555 = ConvertRowRgb555_Neon;
    k.convertRowXrgb32 = ConvertRowXrgb32_Neon;
}

}  // namespace qb
