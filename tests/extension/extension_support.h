// Support for the tests of the extension functions: the movies they play (made by the encoder, and
// built by the writer to be hard to seek in), the ways of opening them (memory, file, a range of a
// pack file, the host's reading functions) and snapshots of what a movie object holds.
#ifndef QB_TESTS_EXTENSION_EXTENSION_SUPPORT_H
#define QB_TESTS_EXTENSION_EXTENSION_SUPPORT_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qobz/qobz.h"
#include "qobz/qobz_ext.h"

namespace qb::test {

// A movie made by the encoder at default settings apart from its size: photograph-like pictures
// panning, a key interval of keyint, sound, and with `spread` the P-frames cut into cfrm pieces
// over earlier lists.
std::vector<uint8_t> EncodedMovie(uint32_t frames, uint32_t keyint, bool spread, uint32_t width = 96,
                                  uint32_t height = 64);

// The hard movie: 16 frame lists, three video tracks and a sound track, built so that
// - track 1 has I-frames in lists 0, 4, 5, 8, 11, 13; track 2 in 0, 4, 6, 8, 11, 13, and the
//   track-2 P-frame right after the I-frame of list 4 keeps blocks (so 4 is no restart point, for
//   the sake of track 2 alone),
// - track 3 has its first picture (an I-frame) in list 10, and an I-frame in 11 and 13,
// - a track-1 P-frame for list 12, keeping no block, lies in cfrm pieces in lists 10, 11 and 12
//   (so 11, where every track has an I-frame, is no restart point),
// - a track-1 P-frame for list 15 lies in pieces in lists 13, 14 and 15,
// - sound chunks stand in lists 0, 2, 3, 7 and 12 only,
// - every list holds a chunk of 24 KiB that nothing reads, so that the movie is longer than the
//   smallest streaming ring.
// Its restart points are 0, 8 and 13.
std::vector<uint8_t> HardMovie();
constexpr uint32_t kHardFrames = 16;

// What a movie object holds for the host: every video track's whole picture (RGB565) and every
// sound track's sound.
struct Snapshot {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::vector<uint8_t>> sounds;
    bool operator==(const Snapshot& other) const { return pictures == other.pictures && sounds == other.sounds; }
};
Snapshot Take(MovieInterface* movie);

// How a test opens a movie.
enum class Source { Memory, File, Range, Stream };
const char* SourceName(Source source);

// The host's reading functions over bytes in memory, counting calls and checking that no two run
// at once and none comes after close. failAt > 0: that read (counted from 1) and all later ones
// fail (-1); shortAt > 0: that read returns half of what it could and later ones 0. delayMicros:
// each read sleeps that long first.
struct StreamHost {
    const std::vector<uint8_t>* bytes = nullptr;
    bool sizeKnown = true;
    uint32_t failAt = 0;
    uint32_t shortAt = 0;
    uint32_t delayMicros = 0;
    std::atomic<uint32_t> reads{0};
    std::atomic<uint32_t> closes{0};
    std::atomic<int32_t> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> afterClose{false};

    QbStreamFunctions Functions() const;
};

// An opened movie. For File and Range the bytes are written to a scratch file (for Range inside a
// pack file, at an odd offset with other bytes around); for Stream they are read through a
// StreamHost. Options: ring of ringSectors, synchronous reading as asked, no frame skipping.
class OpenedMovie {
public:
    OpenedMovie(const std::vector<uint8_t>& bytes, Source source, bool synchronous, uint32_t ringSectors = 128,
                int32_t loopCount = 0);
    ~OpenedMovie();
    OpenedMovie(const OpenedMovie&) = delete;
    OpenedMovie& operator=(const OpenedMovie&) = delete;

    MovieInterface* movie = nullptr;
    int32_t result = -1;  // of the open: QBX_OK or an error
    StreamHost host;

private:
    std::vector<uint8_t> bytes_;
    std::string path_;
};

// Snapshots of sequential playback from the opening, frame by frame, with the video tracks whose
// bit (1 << index) is in disabledVideo and the sound tracks in disabledSound disabled before the
// first NextFrame (every other track enabled).
std::vector<Snapshot> Sequential(const std::vector<uint8_t>& bytes, uint32_t disabledVideo, uint32_t disabledSound);
// Enables every track, then disables those the masks name.
void ApplyTracks(MovieInterface* movie, uint32_t disabledVideo, uint32_t disabledSound);

}  // namespace qb::test

#endif  // QB_TESTS_EXTENSION_EXTENSION_SUPPORT_H
