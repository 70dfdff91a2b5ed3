// PNG output of pictures as a host receives them in Xrgb32.
#ifndef QB_TOOLS_PNG_WRITER_H
#define QB_TOOLS_PNG_WRITER_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace qb::tool {

// Writes a width x height picture of little-endian 0x00RRGGBB words (rows `pitch` bytes apart) as
// an 8-bit RGB PNG. The bytes are stored unchanged; an sBIT chunk records that the red, green and
// blue samples carry 5, 6 and 5 significant bits, as the pictures are decoded in RGB565.
bool WritePng(FILE* file, uint32_t width, uint32_t height, const uint8_t* pixels, size_t pitch, std::string& error);

}  // namespace qb::tool

#endif  // QB_TOOLS_PNG_WRITER_H
