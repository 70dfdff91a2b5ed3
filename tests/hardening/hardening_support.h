// Shared by the hostile-movie tests: movies that hold every kind of chunk, made with the encoders,
// the offsets of their frame lists, and a host that plays a movie to its end through the public
// interface, looking at every track in every pixel format, and records what it saw frame by frame.
#ifndef QB_TESTS_HARDENING_HARDENING_SUPPORT_H
#define QB_TESTS_HARDENING_HARDENING_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "qobz/qobz.h"

namespace qb {

// The make-up of a test movie. Whatever the numbers, the movie has two video tracks (each frame
// list holds an ifrm, pfrm or cfrm piece for them, P-frames of every block action, pieces gathered
// over three lists and pieces of two frames interleaved), four sound tracks (ADPCM mono 16-bit,
// ADPCM stereo 8-bit, PCM stereo 16-bit, PCM mono 8-bit), chunks of unknown tags inside and between
// frame lists and in the header, and chunks naming tracks that do not exist.
struct HostileMovieShape {
    uint32_t frames = 12;
    uint32_t width = 32;  // of the first video track; the second is 16 x 16
    uint32_t height = 32;
    uint32_t sampleRate = 2000;  // of every sound track
    uint32_t iFrameEvery = 6;    // an I-frame for the first track in every such frame list
    uint32_t fillerBytes = 24;   // unknown chunk in each frame list
};

std::vector<uint8_t> MakeHostileMovie(const HostileMovieShape& shape);

// Where a frame list lies in a movie: its header's offset and the offset just past its data.
struct FrameListSpan {
    size_t start;
    size_t end;
};

// The frame lists of a well-formed movie, in file order, found by walking its chunk tree directly.
std::vector<FrameListSpan> FindFrameLists(const std::vector<uint8_t>& movie);
// Offsets of every chunk header in a chunk tree, and of the end of every chunk's data.
std::vector<size_t> ChunkBoundaries(const std::vector<uint8_t>& movie);

// What the host saw after one frame: NextFrame's answer, the frame number, and hashes of every
// video track's picture and of every sound track's PCM (see PlayPlan::thorough).
struct SeenFrame {
    bool result = false;
    uint32_t frame = 0;
    uint64_t pictures = 0;
    uint64_t sound = 0;
    bool operator==(const SeenFrame& o) const {
        return result == o.result && frame == o.frame && pictures == o.pictures && sound == o.sound;
    }
    bool operator!=(const SeenFrame& o) const { return !(*this == o); }
};

struct PlayResult {
    int32_t opened = 1;           // OpenMemory's or OpenFile's answer
    bool ended = false;           // NextFrame reported the end within the calls the bytes allow
    bool consistent = true;       // sound split over two regions matched one region, statistics finite
    std::string problem;          // what was inconsistent first
    std::vector<SeenFrame> seen;  // after opening, then after every NextFrame that returned true
};

struct PlayPlan {
    int32_t loopCount = 0;
    bool rewindAtEnd = false;  // after the end, Rewind and play once more (appended to seen)
    uint32_t maxCalls = 0;     // NextFrame calls allowed per pass before the play counts as endless
    // Thorough: every picture in every pixel format, both pitch signs, a clipped rectangle and
    // unknown formats, the sound in one and in two regions. Otherwise, for sweeps that play many
    // thousands of movies: each picture in one format (chosen by the frame number) and the sound in
    // one region.
    bool thorough = true;
};

// Plays an open movie to its end as PlayPlan says.
void PlayOpenMovie(MovieInterface& movie, const PlayPlan& plan, PlayResult& result);
// Goes on playing a movie that PlayOpenMovie has started, for at most plan.maxCalls NextFrame calls;
// true when it reported the end.
bool PlayOn(MovieInterface& movie, const PlayPlan& plan, PlayResult& result);

// Opens the bytes (copied into an exact-size heap block) with the public interface and plays them.
PlayResult PlayFromMemory(const uint8_t* bytes, size_t size, const PlayPlan& plan);
// Writes the bytes to a scratch file and plays it streamed through a ring of ringSectors sectors.
PlayResult PlayFromFile(const uint8_t* bytes, size_t size, const PlayPlan& plan, uint32_t ringSectors, bool synchronous,
                        const char* scratchName);

// Calls allowed per pass for a movie of size bytes: no frame list is shorter than 12 bytes.
inline uint32_t CallsAllowed(size_t size) { return static_cast<uint32_t>(size / 12 + 4); }

// Runs body on its own thread; when it has not returned after `seconds`, reports `what` and ends the
// program, since a hung thread cannot be recovered.
void RunOrAbortAfter(double seconds, const char* what, void (*body)(void*), void* context);

}  // namespace qb

#endif  // QB_TESTS_HARDENING_HARDENING_SUPPORT_H
