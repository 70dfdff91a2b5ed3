// The kernel table and its selection by processor level.
#include "video/video_kernels.h"

#include "platform/cpu_features.h"
#include "video/idct.h"
#include "video/iframe_decoder.h"

namespace qb {
namespace {

struct KernelsInUse {
    VideoKernels kernels;
    uint32_t generation;
};

KernelsInUse& Table() {
    // Built on first use; C++ makes the first initialisation safe against concurrent callers.
    static KernelsInUse table = [] {
        KernelsInUse t;
        t.generation = CpuMaskGeneration();
        InitVideoKernels(t.kernels, EnabledCpuFlags());
        return t;
    }();
    return table;
}

}  // namespace

void InitVideoKernels(VideoKernels& k, uint32_t cpuFlags) {
    k.decodeIFrame = DecodeIFrameInto;  // reference first
    k.decodePFrame = DecodePFrameInto;
    k.reconstructNatural = ReconstructNatural;
    k.packMacroblock = PackMacroblock;
    k.convertRowRgb555 = ConvertRowRgb555;
    k.convertRowXrgb32 = ConvertRowXrgb32;
#if QB_SIMD
    if (!(cpuFlags & kCpuPortable)) return;
    k.decodeIFrame = DecodeIFrameInto_PrefixLookup;
    k.decodePFrame = DecodePFrameInto_CopyRuns;
    k.reconstructNatural = ReconstructNatural_Shortcut;
#if QB_HAVE_X86_SIMD
    InitVideoKernelsX86(k, cpuFlags);  // overwrites only what it can do
#endif
#if QB_HAVE_NEON
    InitVideoKernelsArm(k, cpuFlags);  // likewise
#endif
#else
    (void)cpuFlags;
#endif
}

const VideoKernels& ActiveVideoKernels() {
    KernelsInUse& t = Table();
    // Only a test's SetCpuMask changes the generation, never while pictures are being decoded.
    const uint32_t generation = CpuMaskGeneration();
    if (t.generation != generation) {
        InitVideoKernels(t.kernels, EnabledCpuFlags());
        t.generation = generation;
    }
    return t.kernels;
}

}  // namespace qb
