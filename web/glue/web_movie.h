// The web viewer's view of one movie: the library's public interface driven the way the page needs
// it (a movie held in memory, one video and one sound track chosen, positioned on any frame), with
// the picture handed over as RGBA bytes for a canvas and the sound as the bytes the library gives.
//
// It is compiled into the WebAssembly module behind the viewer's worker and, natively, into the
// program that tells the browser tests what the native build makes of the same movie, so both sides
// run the same calls.
#ifndef QB_WEB_GLUE_WEB_MOVIE_H
#define QB_WEB_GLUE_WEB_MOVIE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "qobz/qobz.h"

namespace qb::web {

struct SoundFormat {
    uint32_t coding = 0;    // 0 PCM, 1 ADPCM, other values: not decoded
    uint32_t channels = 0;  // of the delivered sound: ADPCM gives 1 or 2, PCM what the track says
    uint32_t sampleRate = 0;
    uint32_t bitsPerSample = 0;
};

class WebMovie {
public:
    // Takes the movie's bytes (kept for as long as the object lives). Opened() says whether the
    // library accepted them.
    explicit WebMovie(std::vector<uint8_t> bytes);
    ~WebMovie();
    WebMovie(const WebMovie&) = delete;
    WebMovie& operator=(const WebMovie&) = delete;

    bool Opened() const { return opened_; }
    // Frames one pass shows: the whole frame lists of the file, so a cut-off movie stops at its
    // last complete frame.
    uint32_t FrameCount() const { return frameCount_; }
    bool Damaged() const { return damaged_; }
    float FrameRate() const;

    int32_t VideoCount() const { return videoCount_; }
    int32_t SoundCount() const { return soundCount_; }
    // Picture size of a video track: the visible part of its coded pictures that a padded track
    // keeps in its info text (container/visible_size.h; a visible size that is malformed, zero or
    // larger than the coded picture is passed over), else the coded size. 0 x 0 for a track whose
    // size cannot be shown.
    uint32_t VideoWidth(int32_t video) const;
    uint32_t VideoHeight(int32_t video) const;
    SoundFormat Sound(int32_t sound) const;

    // Chooses the video and sound track (-1: none) and positions on `frame` again, so the pictures
    // and sound are those of a movie played with just these tracks enabled. False when the movie
    // cannot be rewound.
    bool Select(int32_t video, int32_t sound);
    int32_t SelectedVideo() const { return video_; }
    int32_t SelectedSound() const { return sound_; }

    // The frame the movie holds, counted from 0 in this pass.
    uint32_t Position() const { return position_; }
    // Moves to the next frame; false at the end (the movie then still holds its last frame).
    bool Advance();
    // Positions on `frame` (below FrameCount()); false when it cannot (the movie then holds the
    // frame Position() says).
    bool Seek(uint32_t frame);

    // The selected video track's picture as RGBA, VideoWidth x VideoHeight x 4 bytes (the top-left of
    // the coded picture), alpha 255, each channel
    // expanded from its 5 or 6 bits to 8 by bit replication as `qobz export` writes pictures; null
    // without a video track. Valid until the next call of this object.
    const uint8_t* Picture();
    size_t PictureBytes() const { return picture_.size(); }
    // The selected sound track's sound for the frame held, as the library delivers it; empty
    // without a sound track.
    const std::vector<uint8_t>& FrameSound();

    // The restart points the library reports; Seek() starts from the nearest one.
    const std::vector<uint32_t>& KeyFrames() const { return keyFrames_; }

private:
    bool Rewind();
    // The size of the coded pictures, padding included; 0 x 0 for a track that cannot be shown.
    uint32_t CodedWidth(int32_t video) const;
    uint32_t CodedHeight(int32_t video) const;

    std::vector<uint8_t> bytes_;
    MovieInterface* movie_ = nullptr;
    bool opened_ = false;
    bool damaged_ = false;
    uint32_t frameCount_ = 0;
    int32_t videoCount_ = 0, soundCount_ = 0;
    int32_t video_ = -1, sound_ = -1;
    uint32_t position_ = 0;
    struct Size {
        uint32_t width = 0, height = 0;
    };
    std::vector<Size> visible_;  // per video track
    std::vector<uint8_t> picture_;
    std::vector<uint8_t> soundBytes_;
    std::vector<uint32_t> keyFrames_;
};

// The largest sound chunk handed over; a frame announcing more gets no sound.
constexpr int32_t kLargestSoundBytes = 64 << 20;

}  // namespace qb::web

#endif  // QB_WEB_GLUE_WEB_MOVIE_H
