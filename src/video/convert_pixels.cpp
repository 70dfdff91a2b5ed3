// Placeholder until output conversion lands.
#include "video/convert_pixels.h"

namespace qb {

void ConvertPixels(void*, int32_t, const uint16_t*, int32_t, uint32_t, uint32_t, uint32_t) {}
bool ClipPictureRect(const uint16_t*, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t, void*,
                     uint32_t, ClippedRect*) {
    return false;
}

}  // namespace qb
