// Track records: one per VTRK or STRK list of the movie, kept in a singly linked list in file order.
// Each track owns its name, info, decoder state and successor; destroying the first track destroys
// the whole list.
#ifndef QB_CONTAINER_TRACK_H
#define QB_CONTAINER_TRACK_H

#include <stdint.h>

#include "audio/sound_decoder.h"
#include "container/movie_limits.h"
#include "container/pending_frame.h"
#include "qobz/qobz.h"
#include "video/video_decoder.h"

namespace qb {

class Track {
public:
    Track() = default;
    // Releases name and info, then the rest of the list (iteratively, however long it is).
    virtual ~Track();
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // The kind followed by the track's header as read from the file.
    virtual const TrackDescriptor* GetDescriptor() const = 0;

    uint32_t Kind() const { return GetDescriptor()->kind; }
    // The header's first field, the number frame chunks name the track by.
    uint32_t TrackNumber() const { return GetDescriptor()->video.trackNumber; }

    char* name = nullptr;   // owned, NUL-terminated, or null
    char* info = nullptr;   // owned, NUL-terminated, or null
    Track* next = nullptr;  // owned: the following track of the movie
    bool enabled = false;   // decode this track's chunks after the first frame
    // No chunk after a first frame list has reached the track since that list was decoded for it,
    // so it holds the state that list gives (kept up to date by frame dispatch).
    bool atFirstFrame = false;
    // Scratch selection for a frame walk that decodes chosen tracks only (FrameListScope).
    bool marked = false;
};

class VideoTrack final : public Track {
public:
    VideoTrack();
    ~VideoTrack() override;
    const TrackDescriptor* GetDescriptor() const override { return &descriptor; }

    TrackDescriptor descriptor;                 // kind 1 and the vtrk header
    VideoDecoderState* decoderState = nullptr;  // owned, from SetUpVideoDecoder
    PendingFrameList pendingFrames;             // P-frames being gathered from cfrm pieces
};

class AudioTrack final : public Track {
public:
    AudioTrack();
    ~AudioTrack() override;
    const TrackDescriptor* GetDescriptor() const override { return &descriptor; }

    TrackDescriptor descriptor;     // kind 2 and the strk header; zero beyond the header's 40 bytes
    AudioOutput* output = nullptr;  // owned, from CreateAudioOutput
};

// The track as a video or sound track, or null when it is of the other kind (or null).
VideoTrack* AsVideoTrack(Track* track);
AudioTrack* AsAudioTrack(Track* track);

// PendingFrameBound and PendingBytesLimit (movie_limits.h) for this track's picture size.
uint64_t PendingFrameBound(const VideoTrack& track);
uint64_t PendingBytesLimit(const VideoTrack& track);

}  // namespace qb

#endif  // QB_CONTAINER_TRACK_H
