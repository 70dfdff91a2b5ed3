// A fingerprint of everything a movie shows and plays, frame by frame, so that two builds of the
// library (native and WebAssembly) can be compared over a whole movie.
#ifndef QB_WEB_GLUE_WEB_DIGEST_H
#define QB_WEB_GLUE_WEB_DIGEST_H

#include <stdint.h>

#include <string>

#include "web_movie.h"

namespace qb::web {

// Positions the movie on its first frame and plays it to its last, calling each frame's Picture()
// and FrameSound(). With `digests`, appends one line per frame: the frame index, then the 64-bit
// FNV-1a hash of the picture's RGBA bytes and that of the sound bytes, in hexadecimal. Returns the
// frames played.
uint32_t PlayThrough(WebMovie& movie, std::string* digests);

}  // namespace qb::web

#endif  // QB_WEB_GLUE_WEB_DIGEST_H
