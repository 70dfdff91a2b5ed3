// Drives a whole movie object the way a careless host might: every query, every track enabled, a
// bounded number of frames converted in every pixel format with both pitch signs and rectangles that
// stray outside the picture, sound fetched into one and into two regions (and with hostile lengths),
// pausing, Rewind, loops, the movie's information, key frames and a seek (exact or to a key frame,
// at times past the end), Close and a second open, and the object deleted with the movie open or
// closed. Shared by the memory and the file targets; the way of opening is theirs.
//
// The input's last kControlBytes bytes choose the options and the host's behaviour; everything before
// them is the movie.
#ifndef QB_FUZZ_MOVIE_DRIVER_H
#define QB_FUZZ_MOVIE_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include "fuzz_support.h"
#include "qobz/qobz.h"

namespace qb {
namespace fuzz {

constexpr size_t kControlBytes = 16;

// What the trailing bytes ask for.
struct HostPlan {
    bool passOptions;
    OpenOptions options;
    bool rewindMidway;
    uint32_t rewindAt;
    bool pause;
    bool disableAfterFirst;
    bool reopen;
    bool deleteOpen;
    uint32_t frameLimit;
    int32_t rectX;
    int32_t rectY;
    uint32_t rectWidth;   // 0: the picture's width
    uint32_t rectHeight;  // 0: the picture's height
    uint32_t pitchPad;    // bytes added to each row's length
    uint32_t audioSplit;  // 0..255: share of the sound given to the first region
    uint32_t formatMask;  // bits 0..4: PixelFormat codes to convert to
    uint8_t stretch;      // free for the way of opening (the file target pads the movie with it)
    bool onDisk;          // the file target: a file unbuffered reads work on (slow to rewrite)
};

// Splits an input into the movie (movie, movieSize) and the plan its trailing bytes describe.
HostPlan ReadHostPlan(const uint8_t* data, size_t size, size_t* movieSize);

// Opens the movie, given the options or null; returns what OpenMemory or OpenFile returned.
using OpenMovie = int32_t (*)(MovieInterface& movie, const OpenOptions* options, void* context);

// Creates a movie object, opens it with open(context), plays it as the plan says, and deletes it.
void DriveMovie(const HostPlan& plan, OpenMovie open, void* context, Checksum& sum);

}  // namespace fuzz
}  // namespace qb

#endif  // QB_FUZZ_MOVIE_DRIVER_H
