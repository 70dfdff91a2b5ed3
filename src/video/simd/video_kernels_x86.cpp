// Climbs the x86 levels and stops at the first one the processor lacks.
#include "video/simd/video_kernels_x86.h"
#include "platform/cpu_features.h"
#include "video/video_kernels.h"

namespace qb {

void InitVideoKernelsX86(VideoKernels& k, uint32_t cpuFlags) {
    if (!(cpuFlags & kCpuSse2)) return;
    k.convertRowRgb555 = ConvertRowRgb555_Sse2;
    k.convertRowXrgb32 = ConvertRowXrgb32_Sse2;
    if (!(cpuFlags & kCpuSse41)) return;
    k.reconstructNatural = ReconstructNatural_Sse41;
    k.packMacroblock = PackMacroblock_Sse41;
    if (!(cpuFlags & kCpuAvx2)) return;
    k.reconstructNatural = ReconstructNatural_Avx2;
    k.packMacroblock = PackMacroblock_Avx2;
    k.convertRowRgb555 = ConvertRowRgb555_Avx2;
    k.convertRowXrgb32 = ConvertRowXrgb32_Avx2;
}

}  // namespace qb
