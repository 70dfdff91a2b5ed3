// The kernel table and its selection by processor level.
#include "video/video_kernels.h"

#include "platform/cpu_features.h"
#include "video/iframe_decoder.h"

namespace qb {
namespace {

uint32_t gCpuMask = ~0u;

VideoKernels& Table() {
    // Built on first use; C++ makes the first initialisation safe against concurrent callers.
    static VideoKernels kernels = [] {
        VideoKernels k;
        InitVideoKernels(k, CpuFlags() & gCpuMask);
        return k;
    }();
    return kernels;
}

}  // namespace

void InitVideoKernels(VideoKernels& k, uint32_t cpuFlags) {
    k.decodeIFrame = DecodeIFrameInto;  // reference first
    k.decodePFrame = DecodePFrameInto;
    k.reconstructNatural = ReconstructNatural;
    k.convertRowRgb555 = ConvertRowRgb555;
    k.convertRowXrgb32 = ConvertRowXrgb32;
#if QB_SIMD
    if (!(cpuFlags & kCpuPortable)) return;
    k.decodeIFrame = DecodeIFrameInto_Table;
    k.decodePFrame = DecodePFrameInto_Rows;
    k.reconstructNatural = ReconstructNatural_Shortcut;
#if QB_HAVE_X86_SIMD
    InitVideoKernelsX86(k, cpuFlags);  // overwrites only what it can do
#endif
#endif
}

const VideoKernels& ActiveVideoKernels() { return Table(); }

void SetCpuMask(uint32_t mask) {
    gCpuMask = mask;
    InitVideoKernels(Table(), CpuFlags() & mask);
}

}  // namespace qb
