// PNG output of pictures as a host receives them in Xrgb32.
#ifndef QB_TOOLS_PNG_WRITER_H
#define QB_TOOLS_PNG_WRITER_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace qb::tool {

// Writes a width x height picture of little-endian 0x00RRGGBB words whose channels carry 5, 6 and
// 5 significant bits (rows `pitch` bytes apart) as an 8-bit RGB PNG, each channel expanded to 8
// bits by bit replication (pixel_expand.h); an sBIT chunk records the 5, 6 and 5 significant bits,
// so a reader can shift them back out exactly. The compression is fast (zlib level 3, one row
// filter) rather than smallest: export writes a picture per frame.
bool WritePng(FILE* file, uint32_t width, uint32_t height, const uint8_t* pixels, size_t pitch, std::string& error);

}  // namespace qb::tool

#endif  // QB_TOOLS_PNG_WRITER_H
