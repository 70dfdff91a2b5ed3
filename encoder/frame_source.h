// Where the encoder's pictures and sound come from: a source of RGB frames (a YUV4MPEG2 stream, a
// numbered image sequence) and decoded sound, behind small interfaces so that readers needing
// outside libraries live with the tool.
#ifndef QB_ENCODER_FRAME_SOURCE_H
#define QB_ENCODER_FRAME_SOURCE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "rgb_image.h"

namespace qb {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // 1: a frame in image; 0: no more frames; -1: an error, with a message in *error.
    virtual int Next(RgbImage& image, std::string* error) = 0;
    // The source's own frame rate, 0/1 when it has none.
    virtual FrameRate Rate() const = 0;
    // How many frames the source holds, 0 when it cannot tell (a pipe).
    virtual uint64_t FrameCountHint() const = 0;
    // Something the user should know about the input (empty when there is nothing).
    virtual std::string Notice() const { return {}; }
    // Something the user should know once Next has returned 0 (an input cut inside a frame).
    virtual std::string EndNotice() const { return {}; }
};

// Sound as 16-bit samples, channels interleaved.
struct SoundData {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    std::vector<int16_t> samples;
};

// Opens a YUV4MPEG2 stream: a file, or standard input for "-". Null with a message on failure.
std::unique_ptr<FrameSource> OpenY4mSource(const std::string& path, std::string* error);

// The same frames, results and notices as source, each frame read on a thread of its own while the
// caller works on the one before: after a frame, the next is already being read. Reading stops
// after the end, an error, or `limit` frames (0: no limit), after which Next gives the end with
// no notice. A std::bad_alloc met while reading is thrown by the Next that would have returned
// that frame. The source is closed once a read under way has finished. Where the system cannot
// start a thread, source itself is returned.
std::unique_ptr<FrameSource> ReadAhead(std::unique_ptr<FrameSource> source, uint64_t limit = 0);

}  // namespace qb

#endif  // QB_ENCODER_FRAME_SOURCE_H
