// The visible size of a video track whose pictures are not a multiple of 16 pixels on a side: the
// coded pictures carry padding on the right and at the bottom, and the track's info text says how
// much of them is the picture. The info text is a list of lines "key=value"; the key `visible`
// holds "WIDTHxHEIGHT" in decimal. Hosts that know nothing of it show the text or ignore it, and
// see the whole coded picture. Hosts of the library read it with QbX_ReadVisibleSize
// (qobz/qobz_visible.h).
#ifndef QB_CONTAINER_VISIBLE_SIZE_H
#define QB_CONTAINER_VISIBLE_SIZE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qb {

// The info line for a visible size ("visible=638x478").
std::string VisibleSizeLine(uint32_t width, uint32_t height);

// Reads the visible size from a track's info text (the bytes up to the first zero, or `length`)
// for pictures coded codedWidth x codedHeight. Without a well-formed `visible` line, or with one
// that is zero or larger than the coded picture, width and height are the coded size and the
// result is false.
bool ReadVisibleSize(const char* info, size_t length, uint32_t codedWidth, uint32_t codedHeight, uint32_t& width,
                     uint32_t& height);

// Whether the info text holds a `visible` line at all, well-formed or not: with ReadVisibleSize
// false, such a line is one a reader passes over.
bool HasVisibleSizeLine(const char* info, size_t length);

}  // namespace qb

#endif  // QB_CONTAINER_VISIBLE_SIZE_H
