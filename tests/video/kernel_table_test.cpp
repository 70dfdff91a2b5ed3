// Which function each processor level installs in each slot of the picture and sound kernel
// tables. The tables are filled from level flags alone, so every level is checked on any machine;
// a level that loses or swaps an entry fails here even though its output would still match.

#include <gtest/gtest.h>

#include "audio/audio_kernels.h"
#include "platform/cpu_features.h"
#include "video/idct.h"
#include "video/iframe_decoder.h"
#include "video/video_kernels.h"
#if QB_HAVE_X86_SIMD
#include "video/simd/video_kernels_x86.h"
#endif
#if QB_HAVE_NEON
#include "video/simd/video_kernels_arm.h"
#endif

namespace qb {
namespace {

struct Level {
    const char* name;
    uint32_t flags;
    VideoKernels video;
    AudioKernels audio;
};

const VideoKernels kReference{DecodeIFrameInto, DecodePFrameInto, ReconstructNatural,
                              PackMacroblock,   ConvertRowRgb555, ConvertRowXrgb32};

std::vector<Level> Levels() {
    std::vector<Level> levels{{"reference", 0, kReference, {DecodeSound}}};
#if QB_SIMD
    const VideoKernels portable{DecodeIFrameInto_PrefixLookup,
                                DecodePFrameInto_CopyRuns,
                                ReconstructNatural_Shortcut,
                                PackMacroblock,
                                ConvertRowRgb555,
                                ConvertRowXrgb32};
    levels.push_back({"portable", kCpuPortable, portable, {DecodeSound_Interleaved}});
#if QB_HAVE_X86_SIMD
    VideoKernels sse2 = portable;
    sse2.convertRowRgb555 = ConvertRowRgb555_Sse2;
    sse2.convertRowXrgb32 = ConvertRowXrgb32_Sse2;
    levels.push_back({"sse2", kCpuPortable | kCpuSse2, sse2, {DecodeSound_Interleaved}});
    VideoKernels sse41 = sse2;
    sse41.reconstructNatural = ReconstructNatural_Sse41;
    sse41.packMacroblock = PackMacroblock_Sse41;
    levels.push_back({"sse4.1", kCpuPortable | kCpuSse2 | kCpuSse41, sse41, {DecodeSound_Interleaved}});
    VideoKernels avx2 = sse41;
    avx2.reconstructNatural = ReconstructNatural_Avx2;
    avx2.packMacroblock = PackMacroblock_Avx2;
    avx2.convertRowRgb555 = ConvertRowRgb555_Avx2;
    avx2.convertRowXrgb32 = ConvertRowXrgb32_Avx2;
    levels.push_back({"avx2", kCpuPortable | kCpuSse2 | kCpuSse41 | kCpuAvx2, avx2, {DecodeSound_Interleaved}});
#endif
#if QB_HAVE_NEON
    VideoKernels neon = portable;
    neon.reconstructNatural = ReconstructNatural_Neon;
    neon.packMacroblock = PackMacroblock_Neon;
    neon.convertRowRgb555 = ConvertRowRgb555_Neon;
    neon.convertRowXrgb32 = ConvertRowXrgb32_Neon;
    levels.push_back({"neon", kCpuPortable | kCpuNeon, neon, {DecodeSound_Interleaved}});
#endif
#endif
    return levels;
}

TEST(KernelTables, EachLevelInstallsItsFunctions) {
    for (const Level& level : Levels()) {
        SCOPED_TRACE(level.name);
        VideoKernels v{};
        InitVideoKernels(v, level.flags);
        EXPECT_EQ(v.decodeIFrame, level.video.decodeIFrame);
        EXPECT_EQ(v.decodePFrame, level.video.decodePFrame);
        EXPECT_EQ(v.reconstructNatural, level.video.reconstructNatural);
        EXPECT_EQ(v.packMacroblock, level.video.packMacroblock);
        EXPECT_EQ(v.convertRowRgb555, level.video.convertRowRgb555);
        EXPECT_EQ(v.convertRowXrgb32, level.video.convertRowXrgb32);
        AudioKernels a{};
        InitAudioKernels(a, level.flags);
        EXPECT_EQ(a.decodeSound, level.audio.decodeSound);
    }
}

// A level without the one below it is never reported, but the tables must not install a kernel
// whose prerequisite is missing either: AVX2 or NEON alone gives the reference.
TEST(KernelTables, AHigherLevelWithoutTheLowerOnesAddsNothing) {
    for (const uint32_t flags : {kCpuAvx2 | kCpuSse41 | kCpuSse2, kCpuNeon}) {
        VideoKernels v{};
        InitVideoKernels(v, flags);
        EXPECT_EQ(v.decodePFrame, kReference.decodePFrame) << flags;
        EXPECT_EQ(v.reconstructNatural, kReference.reconstructNatural) << flags;
        EXPECT_EQ(v.packMacroblock, kReference.packMacroblock) << flags;
        EXPECT_EQ(v.convertRowXrgb32, kReference.convertRowXrgb32) << flags;
    }
}

}  // namespace
}  // namespace qb
