// Conversion of a rectangle of an RGB565 picture into the host's pixel format, and the clipping of
// a host rectangle to the picture. Pure integer work straight into the host's memory, no tables.
//
// Row steps per format: Rgb565 clears the lowest bit of both pitches, Xrgb32 clears the lowest bit
// of the source pitch and the two lowest of the destination pitch (both of the magnitude, so a
// negative pitch keeps its sign and never grows), Rgb555 uses both unchanged. A negative destination
// pitch walks upwards. Each row gets exactly `width` pixels.
#include "video/convert_pixels.h"

#include <stddef.h>
#include <string.h>

#include "qobz/qobz.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

// A host's format code as the public format; codes that name none stay as they are and match no
// case, since the enumeration's type is fixed.
inline PixelFormat AsFormat(uint32_t format) { return static_cast<PixelFormat>(format); }

// Pitch with the lowest `bits` bits of its magnitude cleared, keeping its sign: -17 becomes -16.
// Rounding towards zero keeps every row inside the span the host's pitch describes; rounding a
// negative pitch down (-17 to -18) would carry each row further up and the top rows out of it.
inline ptrdiff_t ClearLowBits(int32_t pitch, uint32_t bits) {
    const ptrdiff_t mask = ~static_cast<ptrdiff_t>((1u << bits) - 1);
    const ptrdiff_t wide = pitch;
    return wide < 0 ? -((-wide) & mask) : wide & mask;
}

inline uint8_t* Advance(uint8_t* p, ptrdiff_t step) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(step));
}
inline const uint8_t* Advance(const uint8_t* p, ptrdiff_t step) {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(step));
}

inline uint32_t ToXrgb32(uint32_t p) { return ((p >> 11) << 19) | (((p >> 5) & 63) << 10) | ((p & 31) << 3); }

// Two pixels per 32-bit word: red and the top five green bits move down one place, the lowest green
// bit drops out, blue stays.
inline uint32_t PairToRgb555(uint32_t pair) { return ((pair & 0xFFC0FFC0u) >> 1) | (pair & 0x001F001Fu); }

uint32_t BytesPerPixel(uint32_t format) {
    switch (AsFormat(format)) {
        case PixelFormat::Rgb555:
        case PixelFormat::Rgb565:
            return 2;
        case PixelFormat::Xrgb32:
            return 4;
        default:
            return 0;
    }
}

ptrdiff_t DestinationStep(uint32_t format, int32_t pitch) {
    switch (AsFormat(format)) {
        case PixelFormat::Rgb565:
            return ClearLowBits(pitch, 1);
        case PixelFormat::Xrgb32:
            return ClearLowBits(pitch, 2);
        default:
            return pitch;
    }
}

}  // namespace

// Plain counted loops over unaligned loads and stores, which compilers turn into vector code.
void ConvertRowRgb555(uint8_t* __restrict destination, const uint8_t* __restrict source, uint32_t width) {
    const size_t pairs = width / 2;
    for (size_t k = 0; k < pairs; ++k) {
        uint32_t pair;
        memcpy(&pair, source + 4 * k, 4);
        pair = PairToRgb555(pair);
        memcpy(destination + 4 * k, &pair, 4);
    }
    if (width % 2) {
        uint16_t p;
        memcpy(&p, source + 4 * pairs, 2);
        const uint16_t q = static_cast<uint16_t>(PairToRgb555(p));
        memcpy(destination + 4 * pairs, &q, 2);
    }
}

void ConvertRowXrgb32(uint8_t* __restrict destination, const uint8_t* __restrict source, uint32_t width) {
    for (size_t i = 0; i < width; ++i) {
        uint16_t p;
        memcpy(&p, source + 2 * i, 2);
        const uint32_t q = ToXrgb32(p);
        memcpy(destination + 4 * i, &q, 4);
    }
}

void ConvertPixels(void* destination, int32_t pitch, const uint16_t* source, int32_t sourcePitch, uint32_t width,
                   uint32_t height, uint32_t format) {
    if (width == 0 || height == 0 || BytesPerPixel(format) == 0) return;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(source);
    const ptrdiff_t outStep = DestinationStep(format, pitch);
    const ptrdiff_t inStep = AsFormat(format) == PixelFormat::Rgb555 ? sourcePitch : ClearLowBits(sourcePitch, 1);
    const VideoKernels& kernels = ActiveVideoKernels();
    // The last row is not followed by a step, so no pointer is formed past the rows converted.
    for (uint32_t row = 0;; ++row) {
        switch (AsFormat(format)) {
            case PixelFormat::Rgb555:
                kernels.convertRowRgb555(out, in, width);
                break;
            case PixelFormat::Rgb565:
                memcpy(out, in, 2 * static_cast<size_t>(width));
                break;
            default:
                kernels.convertRowXrgb32(out, in, width);
                break;
        }
        if (row + 1 == height) break;
        out = Advance(out, outStep);
        in = Advance(in, inStep);
    }
}

bool ClipPictureRect(const uint16_t* picture, uint32_t pictureWidth, uint32_t pictureHeight, int32_t x, int32_t y,
                     uint32_t width, uint32_t height, int32_t pitch, void* destination, uint32_t format,
                     ClippedRect* out) {
    const uint32_t pixelBytes = BytesPerPixel(format);
    if (!picture || !out || pixelBytes == 0 || pictureWidth > 0x3FFFFFFFu) return false;
    const int64_t left = x < 0 ? 0 : x;
    const int64_t top = y < 0 ? 0 : y;
    const int64_t right = static_cast<int64_t>(x) + width < pictureWidth ? static_cast<int64_t>(x) + width
                                                                         : static_cast<int64_t>(pictureWidth);
    const int64_t bottom = static_cast<int64_t>(y) + height < pictureHeight ? static_cast<int64_t>(y) + height
                                                                            : static_cast<int64_t>(pictureHeight);
    if (left >= right || top >= bottom) return false;

    // The clipped part's first pixel goes where the unclipped rectangle would put it: skipped rows
    // advance by the format's row step, skipped columns by whole pixels.
    const int64_t skippedBytes = (top - y) * static_cast<int64_t>(DestinationStep(format, pitch)) +
                                 (left - x) * static_cast<int64_t>(pixelBytes);
    out->destination =
        reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(destination) + static_cast<uintptr_t>(skippedBytes));
    out->source = picture + static_cast<size_t>(top) * pictureWidth + static_cast<size_t>(left);
    out->sourcePitch = static_cast<int32_t>(2 * pictureWidth);
    out->width = static_cast<uint32_t>(right - left);
    out->height = static_cast<uint32_t>(bottom - top);
    return true;
}

}  // namespace qb
