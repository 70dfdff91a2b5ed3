// Conversion of a rectangle of an RGB565 picture into the host's pixel format.
#ifndef QB_VIDEO_CONVERT_PIXELS_H
#define QB_VIDEO_CONVERT_PIXELS_H

#include <stdint.h>

namespace qb {

// Converts `height` rows of `width` pixels from source (rows sourcePitch bytes apart) to
// destination (rows pitch bytes apart, negative walks upwards) in format (1 Rgb555, 2 Rgb565,
// 3 Xrgb32; any other code writes nothing).
void ConvertPixels(void* destination, int32_t pitch, const uint16_t* source, int32_t sourcePitch, uint32_t width,
                   uint32_t height, uint32_t format);

// The part of a host rectangle that lies inside a picture: where to read, where to write, how much.
struct ClippedRect {
    const uint16_t* source;
    int32_t sourcePitch;
    void* destination;
    uint32_t width;
    uint32_t height;
};

// Clips the rectangle (x, y, width, height) of a pictureWidth x pictureHeight picture whose
// top-left pixel lands at destination (rows pitch bytes apart, in format) to the picture. Each
// pixel inside keeps the destination place it has in the unclipped rectangle. False when nothing
// of the rectangle lies inside the picture.
bool ClipPictureRect(const uint16_t* picture, uint32_t pictureWidth, uint32_t pictureHeight, int32_t x, int32_t y,
                     uint32_t width, uint32_t height, int32_t pitch, void* destination, uint32_t format,
                     ClippedRect* out);

}  // namespace qb

#endif  // QB_VIDEO_CONVERT_PIXELS_H
