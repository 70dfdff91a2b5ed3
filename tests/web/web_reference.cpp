// What the native build makes of a movie through the web viewer's own glue, for the browser tests
// and the speed comparison:
//
//   web_reference MOVIE [--video N] [--sound N]   one line per frame: index, picture hash, sound hash
//                                                 (see web/glue/web_digest.h)
//   web_reference MOVIE --speed [...]             frames decoded per second, the best of 3 plays
//                                                 through the whole movie
//   web_reference MOVIE --key-frames              the restart points the library reports, one a line
//
// --kernels reference|portable|all picks the decoding paths: the reference code alone, the fast
// paths in plain C++ (what the WebAssembly build runs), or every fast path the processor allows
// (the default).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/platform_testing.h"
#include "web_digest.h"
#include "web_movie.h"

int main(int argc, char** argv) {
    const char* path = nullptr;
    int video = 0, sound = 0;
    bool speed = false, keyFrames = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--video") == 0 && i + 1 < argc) {
            video = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--sound") == 0 && i + 1 < argc) {
            sound = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--speed") == 0) {
            speed = true;
        } else if (strcmp(argv[i], "--key-frames") == 0) {
            keyFrames = true;
        } else if (strcmp(argv[i], "--kernels") == 0 && i + 1 < argc) {
            const char* k = argv[++i];
            if (strcmp(k, "reference") == 0) {
                qb::SetCpuMask(0);
            } else if (strcmp(k, "portable") == 0) {
                qb::SetCpuMask(qb::kCpuPortable);
            } else if (strcmp(k, "all") != 0) {
                path = nullptr;
                break;
            }
        } else if (path == nullptr) {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (path == nullptr) {
        fprintf(stderr,
                "usage: web_reference MOVIE [--video N] [--sound N] [--speed | --key-frames] [--kernels "
                "reference|portable|all]\n");
        return 2;
    }
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        fprintf(stderr, "web_reference: cannot open %s\n", path);
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(f);
    qb::web::WebMovie movie(std::move(bytes));
    if (!movie.Opened()) {
        fprintf(stderr, "web_reference: the library cannot open %s\n", path);
        return 1;
    }
    if (keyFrames) {
        for (uint32_t frame : movie.KeyFrames()) printf("%u\n", frame);
        return 0;
    }
    movie.Select(video, sound);
    if (!speed) {
        std::string digests;
        qb::web::PlayThrough(movie, &digests);
        fputs(digests.c_str(), stdout);
        return 0;
    }
    double best = 0;
    uint32_t frames = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        frames = qb::web::PlayThrough(movie, nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 0 && frames / seconds > best) best = frames / seconds;
    }
    printf("%u frames, %.1f frames/s\n", frames, best);
    return 0;
}
