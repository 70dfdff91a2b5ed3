// The sound kernel table and its selection by processor level.
#include "audio/audio_kernels.h"

#include "platform/cpu_features.h"

namespace qb {
namespace {

struct KernelsInUse {
    AudioKernels kernels;
    uint32_t generation;
};

KernelsInUse& Table() {
    static KernelsInUse table = [] {
        KernelsInUse t;
        t.generation = CpuMaskGeneration();
        InitAudioKernels(t.kernels, EnabledCpuFlags());
        return t;
    }();
    return table;
}

}  // namespace

void InitAudioKernels(AudioKernels& k, uint32_t cpuFlags) {
    k.decodeSound = DecodeSound;  // reference first
#if QB_SIMD
    if (!(cpuFlags & kCpuPortable)) return;
    k.decodeSound = DecodeSound_Interleaved;
#else
    (void)cpuFlags;
#endif
}

const AudioKernels& ActiveAudioKernels() {
    KernelsInUse& t = Table();
    // Only a test's SetCpuMask changes the generation, never while sound is being decoded.
    const uint32_t generation = CpuMaskGeneration();
    if (t.generation != generation) {
        InitAudioKernels(t.kernels, EnabledCpuFlags());
        t.generation = generation;
    }
    return t.kernels;
}

}  // namespace qb
