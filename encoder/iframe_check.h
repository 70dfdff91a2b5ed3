// Strict well-formedness check of an ifrm payload, for the movie checker, encoder tests and tools.
// The library's decoder forgives malformed payloads (whatever is missing reads as zero), which would
// hide an encoder's mistakes from us while other players show them; this check does not. It is the
// one I-frame check: the movie checker asks for its stricter rule.
#ifndef QB_ENCODER_IFRAME_CHECK_H
#define QB_ENCODER_IFRAME_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qb {

struct IFrameCheckOptions {
    // Besides: L exactly the bytes the blocks' magnitude bits take (no byte that no block reads),
    // DC size bytes without their high bits set, and no run/size byte of size 0 other than the
    // end-of-block and sixteen-zeros bytes. What the encoder writes meets this.
    bool exact = false;
};

// True when the payload (the bytes after the track number) is a well-formed I-frame of a
// width x height picture: the sizes are nonzero multiples of 16; L, N and the frequency table lie
// inside the payload; the coded stream holds exactly N symbols, then the end symbol, and ends
// with the payload; every block's runs stop at coefficient 63 or end with an end-of-block byte;
// the macroblocks use exactly the N prefix bytes and no magnitude bit past the L bytes. Otherwise
// false, and *problem (when not null) says what is wrong first.
bool CheckIFramePayload(const uint8_t* payload, size_t size, uint32_t width, uint32_t height,
                        std::string* problem = nullptr, const IFrameCheckOptions& options = {});

}  // namespace qb

#endif  // QB_ENCODER_IFRAME_CHECK_H
