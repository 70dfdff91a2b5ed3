// I-frame quality against a baseline still-image coder: for each picture (binary PPM, sides
// multiples of 16) and each JPEG quality, cjpeg's 4:2:0 output, decoded by djpeg and reduced to
// the nearest RGB565, against our I-frame re-made at the rate weight whose payload comes closest to
// the JPEG file's size. Both are measured as a host sees them: RGB565 widened to 8 bits by
// repeating the high bits, against the 8-bit source. Also the time of one I-frame encode.
//
//   qobz_iframe_anchor [--qualities 30,50,75,90] [--cjpeg-options "-optimize"] [--quick] picture.ppm...
//
// --quick codes our I-frames with IFrameEncoderOptions::quick.
//
// cjpeg and djpeg are run as programs (libjpeg-turbo-progs); bench/iframe_anchor.sh makes the
// usual pictures and runs this. It measures; nothing here is a test.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_picture.h"
#include "encoder/iframe_encoder.h"
#include "encoder/picture_prep.h"
#include "encoder/rgb_image.h"

namespace {

// Seeks to the end and takes the offset as the size. A file that cannot be opened, an empty one
// and a failed ftell (-1) all give 0.
size_t FileSize(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    return size > 0 ? static_cast<size_t>(size) : 0;
}

// One measured result, for either coder. JpegPoint fills in only bpp and psnr, so weight and ms
// stay 0 for a JPEG.
struct Point {
    double bpp = 0, psnr = 0, weight = 0, ms = 0;
};

// Runs the JPEG round trip through two files in the scratch directory, which the next call
// overwrites. On false, `point` has not been touched.
bool JpegPoint(const std::string& picture, const qb::RgbImage& source, int quality, const std::string& extra,
               const std::string& scratch, Point& point) {
    const std::string jpeg = scratch + "/anchor.jpg", back = scratch + "/anchor.ppm";
    const std::string encode = "cjpeg -quality " + std::to_string(quality) + " -sample 2x2 " + extra + " -outfile '" +
                               jpeg + "' '" + picture + "'";
    const std::string decode = "djpeg -ppm -outfile '" + back + "' '" + jpeg + "'";
    if (system(encode.c_str()) != 0 || system(decode.c_str()) != 0) return false;
    const qb::RgbImage decoded = qb::ReadPpm(back.c_str());
    // ReadPpm gives a 0x0 image when it fails, so this also catches unreadable output. Equal sides
    // are what keep the indexing below inside decoded.rgb.
    if (decoded.width != source.width || decoded.height != source.height) return false;
    std::vector<uint16_t> shown(static_cast<size_t>(source.width) * source.height);
    for (size_t i = 0; i < shown.size(); ++i)
        shown[i] = qb::NearestRgb565(decoded.rgb[3 * i], decoded.rgb[3 * i + 1], decoded.rgb[3 * i + 2]);
    // The whole file counts, headers included. For example, 38400 bytes for a 640x480 picture is 8
    // * 38400 / 307200 = 1 bit per pixel.
    point.bpp = 8.0 * static_cast<double>(FileSize(jpeg)) / static_cast<double>(shown.size());
    point.psnr = qb::PictureChannelPsnr(source, shown.data(), source.width);
    return true;
}

// Ours at the rate weight whose payload comes closest to `bytes` (bisected on a log scale).
Point OurPoint(const qb::RgbImage& source, size_t bytes, bool quick) {
    const size_t pixels = static_cast<size_t>(source.width) * source.height;
    std::vector<uint16_t> shown(pixels);
    // Each call replaces both `payload` and `shown`, so they describe the latest weight tried. The
    // clock is read only around the encoder call.
    auto encode = [&](double weight, std::vector<uint8_t>& payload, double* ms) {
        qb::IFrameEncoderOptions options;
        options.rateWeight = weight;
        options.quick = quick;
        const auto start = std::chrono::steady_clock::now();
        qb::EncodeIFrameRgb888(source.rgb.data(), 3 * static_cast<size_t>(source.width), source.width, source.height,
                               options, payload, shown.data());
        if (ms) *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return payload.size();
    };
    // Halving the interval between logarithms splits the weights by ratio. The first one tried is
    // sqrt(0.05 * 20000), about 31.6, and 22 halvings narrow the logarithmic range of about 12.9
    // to roughly 0.000003.
    double low = log(0.05), high = log(20000.0);  // larger weight, smaller payload
    double bestWeight = exp(low);
    size_t bestGap = SIZE_MAX;
    std::vector<uint8_t> payload;
    for (int step = 0; step < 22; ++step) {
        const double mid = (low + high) / 2, weight = exp(mid);
        const size_t size = encode(weight, payload, nullptr);
        // Sizes are unsigned, so the smaller is taken from the larger to avoid wrapping around.
        const size_t gap = size > bytes ? size - bytes : bytes - size;
        // The closest weight is remembered separately, since the last step need not be the best
        // one. On a tie the earlier weight stays.
        if (gap < bestGap) {
            bestGap = gap;
            bestWeight = weight;
        }
        // A payload that is too big needs a larger weight, so the lower bound moves up. With a
        // 38400-byte target, 50000 bytes at weight 31.6 sends the search to weights between 31.6
        // and 20000.
        if (size > bytes)
            low = mid;
        else
            high = mid;
    }
    Point point;
    point.weight = bestWeight;
    point.ms = 1e30;
    // These runs do more than time the encoder: they leave `payload` and `shown` holding the
    // result for bestWeight instead of the last bisection step. The bpp and psnr below depend on
    // that.
    for (int run = 0; run < 3; ++run) {  // fastest of three
        double ms = 0;
        encode(bestWeight, payload, &ms);
        point.ms = std::min(point.ms, ms);
    }
    point.bpp = 8.0 * static_cast<double>(payload.size()) / static_cast<double>(pixels);
    point.psnr = qb::PictureChannelPsnr(source, shown.data(), source.width);
    return point;
}

}  // namespace

// Returns 2 for bad arguments, before any work starts, and 1 when the scratch directory cannot be
// made or any picture failed. A failed picture does not stop the ones after it.
int main(int argc, char** argv) {
    std::vector<int> qualities = {30, 50, 75, 90};
    std::string extra;
    bool quick = false;
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--qualities" && i + 1 < argc) {
            qualities.clear();
            // For "30,50", strtol stops at the comma, 30 is stored and p moves past the comma;
            // after 50, p lands on the terminator and the loop ends. An empty item such as the one
            // in "30,,50" converts nothing, so end == p rejects it.
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long q = strtol(p, &end, 10);
                if (end == p || q < 1 || q > 100) {
                    fprintf(stderr, "qobz_iframe_anchor: bad quality list '%s'\n", argv[i]);
                    return 2;
                }
                qualities.push_back(static_cast<int>(q));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (arg == "--cjpeg-options" && i + 1 < argc) {
            extra = argv[++i];
        } else if (arg == "--quick") {
            quick = true;
        } else if (arg.empty() || arg[0] == '-') {
            // An option that takes a value but comes last on the command line also ends up here,
            // because its i + 1 < argc test fails.
            fprintf(stderr,
                    "usage: qobz_iframe_anchor [--qualities 30,50,75,90] [--cjpeg-options OPTIONS] [--quick] "
                    "picture.ppm...\n");
            return 2;
        } else {
            pictures.push_back(arg);
        }
    }
    if (pictures.empty()) {
        fprintf(stderr, "qobz_iframe_anchor: no pictures given\n");
        return 2;
    }
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char scratch[] = "/tmp/qobz-anchor-XXXXXX";
    if (!mkdtemp(scratch)) {
        perror("qobz_iframe_anchor: temporary directory");
        return 1;
    }
    int status = 0;
    printf(
        "| picture | cjpeg q | cjpeg bpp | cjpeg dB | our bpp | our dB | difference dB | rate weight | encode ms |\n");
    printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string& picture : pictures) {
        const qb::RgbImage source = qb::ReadPpm(picture.c_str());
        // Zero width means ReadPpm failed. Testing it explicitly matters because 0 % 16 is 0 and
        // would pass the other checks.
        if (source.width == 0 || source.width % 16 || source.height % 16) {
            fprintf(stderr, "qobz_iframe_anchor: %s: not a binary PPM with sides multiples of 16\n", picture.c_str());
            status = 1;
            continue;
        }
        const char* slash = strrchr(picture.c_str(), '/');
        const std::string name = slash ? slash + 1 : picture;
        for (int quality : qualities) {
            Point jpeg;
            if (!JpegPoint(picture, source, quality, extra, scratch, jpeg)) {
                fprintf(stderr, "qobz_iframe_anchor: cjpeg or djpeg failed on %s\n", picture.c_str());
                status = 1;
                // Leaves only the quality loop: this picture's remaining qualities are skipped and
                // the next picture goes ahead.
                break;
            }
            // Turns bits per pixel back into the JPEG's byte count, the target for our encoder.
            // Rounding absorbs any floating-point error from the division: 1 bpp at 640x480 gives
            // 38400 again.
            const size_t bytes = static_cast<size_t>(
                lround(jpeg.bpp * static_cast<double>(source.width) * static_cast<double>(source.height) / 8));
            const Point ours = OurPoint(source, bytes, quick);
            printf("| %s | %d | %.3f | %.2f | %.3f | %.2f | %+.2f | %.1f | %.1f |\n", name.c_str(), quality, jpeg.bpp,
                   jpeg.psnr, ours.bpp, ours.psnr, ours.psnr - jpeg.psnr, ours.weight, ours.ms);
            // Every row can take many encodes, so it is flushed at once to show progress even when
            // the output goes to a pipe or a file.
            fflush(stdout);
        }
    }
    // Picture failures still reach this point, so the scratch directory is removed after them too.
    // If removal fails, a message is printed but the exit status does not change.
    const std::string clean = std::string("rm -rf '") + scratch + "'";
    if (system(clean.c_str()) != 0) fprintf(stderr, "qobz_iframe_anchor: could not remove %s\n", scratch);
    return status;
}
