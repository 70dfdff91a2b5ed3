// Runs one picture kernel at one processor level a given number of times, for counting the
// instructions it executes under an emulator (scripts/count-instructions.sh): the difference between
// the counts of two runs with different repeat counts is the kernel's cost alone, free of start-up
// and set-up. Timing under emulation means little; instruction counts compare levels fairly.
//
//   qobz_kernel_count encode FILE
//       encodes the photograph fixture as one I-frame at the movie encoder's default I-frame weight
//       and writes its payload to FILE (run once, outside the counting)
//   qobz_kernel_count KERNEL LEVEL REPEATS [FILE]
//     KERNEL   iframe               decode FILE's I-frame, entropy decoding included
//              reconstruct-dense    one macroblock reconstruction per repeat: every coefficient set,
//              reconstruct-sparse   a DC and a few low ones,
//              reconstruct-dc       DC only
//              rgb555, xrgb32       convert FILE's decoded picture, row by row
//     LEVEL    a CpuFlags() mask in decimal: 0 reference, 1 portable, 17 NEON on 64-bit Arm
//              (x86: 3 SSE2, 7 SSE4.1, 15 AVX2)
//     REPEATS  how many times (reconstruct kinds: at most 512, each repeat a new macroblock)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "encoder/iframe_encoder.h"
#include "platform/cpu_features.h"
#include "platform/platform_testing.h"
#include "video/idct.h"
#include "video/iframe_decoder.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

constexpr int kReconstructInputs = 512;
constexpr uint32_t kMovieEncoderIFrameWeight = 75;  // the movie encoder's default: lambda 300 / 4

struct Photograph {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// The fixture is a binary PPM (P6, 8-bit), stored converted so that nothing needs an image library.
Photograph ReadPhotograph() {
    Photograph photo;
    FILE* f = fopen(QB_PHOTO_FIXTURE, "rb");
    if (!f) return photo;
    unsigned w = 0, h = 0, maxValue = 0;
    if (fscanf(f, "P6 %u %u %u", &w, &h, &maxValue) == 3 && maxValue == 255 && fgetc(f) != EOF) {
        photo.width = w;
        photo.height = h;
        photo.rgb.resize(static_cast<size_t>(w) * h * 3);
        if (fread(photo.rgb.data(), 1, photo.rgb.size(), f) != photo.rgb.size()) photo = Photograph();
    }
    fclose(f);
    return photo;
}

// Macroblocks in natural order, as the I-frame decoder hands them to the reconstruction.
struct Inputs {
    std::vector<int32_t> natural;
    std::vector<uint8_t> acPresent;
};

Inputs MakeMacroblocks(const std::string& kind) {
    Inputs in;
    in.natural.assign(static_cast<size_t>(kReconstructInputs) * kMacroblockCoefficients, 0);
    in.acPresent.assign(static_cast<size_t>(kReconstructInputs) * 6, 0);
    std::mt19937 random(7);
    const auto value = [&](int range) { return static_cast<int>(random() % (2 * range + 1)) - range; };
    for (int m = 0; m < kReconstructInputs; ++m) {
        for (int b = 0; b < 6; ++b) {
            int32_t* c = &in.natural[static_cast<size_t>(m) * kMacroblockCoefficients + 64 * b];
            c[0] = value(1000);
            if (kind == "reconstruct-dense") {
                for (int j = 1; j < 64; ++j) c[kZigZag[j]] = value(j < 10 ? 300 : 20);
            } else if (kind == "reconstruct-sparse") {
                for (int n = 0; n < 4; ++n) c[kZigZag[1 + random() % 9]] = value(40);
            }
            bool ac = false;
            for (int j = 1; j < 64; ++j) ac = ac || c[j] != 0;
            in.acPresent[static_cast<size_t>(m) * 6 + b] = ac;
        }
    }
    return in;
}

// FILE holds the picture's width and height (32-bit, native order), then the payload.
int Encode(const char* path) {
    const Photograph photo = ReadPhotograph();
    IFrameEncoderOptions options;
    options.rateWeight = kMovieEncoderIFrameWeight;
    std::vector<uint8_t> payload;
    if (photo.width == 0 ||
        !EncodeIFrameRgb888(photo.rgb.data(), 3 * photo.width, photo.width, photo.height, options, payload)) {
        fprintf(stderr, "qobz_kernel_count: cannot read or encode %s\n", QB_PHOTO_FIXTURE);
        return 1;
    }
    FILE* f = fopen(path, "wb");
    const uint32_t size[2] = {photo.width, photo.height};
    const bool written = f && fwrite(size, sizeof size, 1, f) == 1 && fwrite(payload.data(), payload.size(), 1, f) == 1;
    if (f && fclose(f) != 0) return 1;
    return written ? 0 : 1;
}

bool ReadPayload(const char* path, std::vector<uint8_t>& payload, uint32_t& width, uint32_t& height) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint32_t size[2];
    bool ok = fread(size, sizeof size, 1, f) == 1 && size[0] % 16 == 0 && size[1] % 16 == 0 && size[0] <= 4096 &&
              size[1] <= 4096;
    uint8_t buffer[4096];
    for (size_t n; ok && (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        payload.insert(payload.end(), buffer, buffer + n);
    fclose(f);
    width = size[0];
    height = size[1];
    return ok && !payload.empty();
}

int Usage() {
    fprintf(stderr,
            "usage: qobz_kernel_count encode FILE\n"
            "       qobz_kernel_count KERNEL LEVEL REPEATS [FILE]\n"
            "  KERNEL: iframe, reconstruct-dense, reconstruct-sparse, reconstruct-dc, rgb555, xrgb32\n"
            "  LEVEL: a processor-level mask (0 reference, 1 portable, 17 NEON)\n"
            "  FILE: what encode wrote, for iframe, rgb555 and xrgb32\n");
    return 2;
}

int Run(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "encode") == 0) return Encode(argv[2]);
    if (argc != 4 && argc != 5) return Usage();
    const std::string kernel = argv[1];
    const uint32_t level = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
    const long repeats = strtol(argv[3], nullptr, 10);
    if (repeats < 0) return Usage();
    SetCpuMask(level);  // the I-frame decoder reaches the reconstruction through the active table
    VideoKernels k;
    InitVideoKernels(k, level);
    volatile uint32_t sink = 0;

    if (kernel.rfind("reconstruct-", 0) == 0) {
        if (kernel != "reconstruct-dense" && kernel != "reconstruct-sparse" && kernel != "reconstruct-dc")
            return Usage();
        if (repeats > kReconstructInputs) return Usage();
        Inputs in = MakeMacroblocks(kernel);
        uint16_t picture[16 * 16];
        for (long m = 0; m < repeats; ++m) {
            k.reconstructNatural(&in.natural[static_cast<size_t>(m) * kMacroblockCoefficients], &in.acPresent[6 * m],
                                 picture, 16);
            sink = sink + picture[m % 256];
        }
        return 0;
    }

    if (argc != 5) return Usage();
    std::vector<uint8_t> payload;
    uint32_t width = 0, height = 0;
    if (!ReadPayload(argv[4], payload, width, height)) {
        fprintf(stderr, "qobz_kernel_count: cannot read %s (make it with: qobz_kernel_count encode FILE)\n", argv[4]);
        return 1;
    }
    std::vector<uint16_t> picture(static_cast<size_t>(width) * height);
    const uint32_t size = static_cast<uint32_t>(payload.size());
    DecodeIFrameInto(payload.data(), size, picture.data(), width, height);
    if (kernel == "iframe") {
        for (long r = 0; r < repeats; ++r) {
            k.decodeIFrame(payload.data(), size, picture.data(), width, height);
            sink = sink + picture[r % picture.size()];
        }
        return 0;
    }
    if (kernel != "rgb555" && kernel != "xrgb32") return Usage();
    const bool rgb555 = kernel == "rgb555";
    std::vector<uint8_t> out(static_cast<size_t>(width) * (rgb555 ? 2 : 4));
    const auto convert = rgb555 ? k.convertRowRgb555 : k.convertRowXrgb32;
    for (long r = 0; r < repeats; ++r) {
        for (uint32_t y = 0; y < height; ++y) {
            convert(out.data(), reinterpret_cast<const uint8_t*>(&picture[static_cast<size_t>(y) * width]), width);
            sink = sink + out[y % out.size()];
        }
    }
    return 0;
}

}  // namespace
}  // namespace qb

int main(int argc, char** argv) { return qb::Run(argc, argv); }
