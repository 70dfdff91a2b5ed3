// Numbered PNG image sequences as a frame source (libpng). Part of the tool
// only, so that the library, the encoder library and its tests need no image
// library.
#ifndef QB_TOOLS_PNG_SEQUENCE_INPUT_H
#define QB_TOOLS_PNG_SEQUENCE_INPUT_H

#include <memory>
#include <string>

#include "frame_source.h"

namespace qb {

// Opens the sequence named by a printf pattern with one integer conversion
// ("shots/%04d.png"), from number `first`, or from 0 or else 1 when first is
// UINT32_MAX. The sequence ends at the first number without a file (its end
// notice names a gap, when files follow within a hundred numbers). Every image
// must have the size of the first; grey, palette and 16-bit images are
// converted to 8-bit RGB and alpha is dropped (the end notice counts the images
// that had it).
std::unique_ptr<FrameSource> OpenPngSequence(const std::string& pattern, uint32_t first, std::string* error);

// Reads one PNG file into image. False with a message on failure. hadAlpha, when
// not null, tells whether the file had transparency (dropped in image).
bool ReadPngFile(const std::string& path, RgbImage& image, std::string* error, bool* hadAlpha = nullptr);

}  // namespace qb

#endif  // QB_TOOLS_PNG_SEQUENCE_INPUT_H
