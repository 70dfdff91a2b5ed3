// Track records and their destruction.
#include "container/track.h"

namespace qb {

Track::~Track() {
    delete[] name;
    delete[] info;
    // Unlink the successors one by one so that a long list does not recurse once per track.
    Track* t = next;
    next = nullptr;
    while (t) {
        Track* following = t->next;
        t->next = nullptr;
        delete t;
        t = following;
    }
}

VideoTrack::VideoTrack() : descriptor{} { descriptor.kind = TrackKindMask::Video; }

VideoTrack::~VideoTrack() {
    pendingFrames.Clear();
    DestroyVideoDecoderState(decoderState);
}

AudioTrack::AudioTrack() : descriptor{} { descriptor.kind = TrackKindMask::Sound; }

AudioTrack::~AudioTrack() { DestroyAudioOutput(output); }

VideoTrack* AsVideoTrack(Track* track) {
    return track && track->Kind() == TrackKindMask::Video ? static_cast<VideoTrack*>(track) : nullptr;
}

AudioTrack* AsAudioTrack(Track* track) {
    return track && track->Kind() == TrackKindMask::Sound ? static_cast<AudioTrack*>(track) : nullptr;
}

uint64_t PendingFrameBound(const VideoTrack& track) {
    return PendingFrameBound(track.descriptor.video.width, track.descriptor.video.height);
}

uint64_t PendingBytesLimit(const VideoTrack& track) {
    return PendingBytesLimit(track.descriptor.video.width, track.descriptor.video.height);
}

}  // namespace qb
