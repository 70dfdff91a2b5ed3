// Frame dispatch: one FRAM list per call, each chunk handed to the decoder of the track it names,
// and P-frames gathered from cfrm pieces.
#include "container/frame_dispatch.h"

#include "audio/sound_decoder.h"
#include "common/bytes.h"
#include "container/movie_layout.h"
#include "container/movie_limits.h"
#include "video/video_decoder.h"

namespace qb {

void CollectFramePiece(ChunkReader& reader, VideoTrack& track, uint32_t n, uint32_t frameCounter,
                       PictureBudget& budget) {
    uint8_t head[8];
    if (n < 8 || reader.Read(head, 8) != ChunkReader::kOk) return;
    uint32_t frameId = LoadLe32(head);
    uint32_t totalSize = LoadLe32(head + 4);
    uint32_t pieceSize = n - 8;

    PendingFrameList& list = track.pendingFrames;
    PendingFrame* entry = list.Find(frameId);
    if (!entry) {
        if (totalSize > PendingFrameBound(track) || list.Count() >= kMaxPendingFrames) return;
        entry = list.Create(frameId, totalSize);
        if (!entry) return;
    }
    uint32_t take = entry->totalSize - entry->received;
    if (pieceSize < take) take = pieceSize;
    // The block grows only for bytes that are there: a size field alone reserves nothing.
    if (take > 0 && reader.EnsureAvailable(reader.Offset() + take) &&
        list.Grow(*entry, entry->received + take, PendingBytesLimit(track)) &&
        reader.Read(entry->data + entry->received, take) == ChunkReader::kOk) {
        entry->received += take;
    }
    if (frameId != frameCounter) return;

    if (track.decoderState) {
        static const uint8_t kNoData[1] = {0};
        const uint8_t* payload = kNoData;
        uint32_t size = 0;
        // A frame whose pieces did not all arrive is decoded from what did, the rest as zeros. A track
        // without pictures decodes nothing, so its block is not grown for it.
        if (RecentPicture(*track.decoderState) && list.Complete(*entry)) {
            size = entry->totalSize;
        } else {
            size = entry->received;
        }
        if (entry->data) payload = entry->data;
        DecodePFrame(payload, size, *track.decoderState, budget);
    }
    list.Remove(entry);
}

bool FindFrameList(ChunkReader& reader) {
    if (reader.Depth() == 0) return false;
    for (;;) {
        if (reader.FindChunk(FourCc("FRAM")) != FourCc("FRAM")) return false;
        if (reader.CurrentListTag() != 0) break;
    }
    const ChunkFrame& frame = reader.Current();
    return reader.EnsureAvailable(frame.start + FrameListRequestBytes(frame.size));
}

namespace {

bool ToBeDecoded(const Track* track, const FrameListScope& scope) {
    if (!track) return false;
    return scope.markedOnly ? track->marked : scope.frameCounter == 0 || track->enabled;
}

// A track that a chunk after the first frame reaches no longer holds the first frame's state.
void Touch(Track& track, const FrameListScope& scope) {
    if (scope.frameCounter != 0) track.atFirstFrame = false;
}

void DispatchChunk(ChunkReader& reader, Track* tracks, const FrameListScope& scope, PictureBudget& budget) {
    if (reader.CurrentListTag() != 0) return;
    uint32_t tag = reader.CurrentTag();
    uint32_t size = reader.CurrentSize();
    bool picture = tag == FourCc("ifrm") || tag == FourCc("pfrm");
    uint32_t headerSize = picture ? 4 : tag == FourCc("cfrm") ? 12 : tag == FourCc("snd_") ? 8 : 0;
    if (headerSize == 0 || size < headerSize) return;
    if (tag == FourCc("snd_") && !scope.sound) return;
    if (!reader.Enter()) return;
    uint8_t head[8];
    if (tag == FourCc("snd_")) {
        if (reader.Read(head, 8) == ChunkReader::kOk) {
            AudioTrack* sound = AsAudioTrack(FindTrackByNumber(tracks, LoadLe32(head), TrackKindMask::Sound));
            if (ToBeDecoded(sound, scope) && sound->output) {
                Touch(*sound, scope);
                const uint8_t* samples = reader.GetPointer(size - 8);
                if (samples) DecodeSoundChunk(*sound->output, samples, size - 8, LoadLe32(head + 4));
                reader.ReleasePointer(samples);
            }
        }
    } else if (reader.Read(head, 4) == ChunkReader::kOk) {
        VideoTrack* video = AsVideoTrack(FindTrackByNumber(tracks, LoadLe32(head), TrackKindMask::Video));
        if (ToBeDecoded(video, scope) && video->decoderState) {
            Touch(*video, scope);
            if (picture) {
                const uint8_t* payload = reader.GetPointer(size - 4);
                if (payload && tag == FourCc("ifrm")) {
                    DecodeIFrame(payload, size - 4, *video->decoderState, budget);
                } else if (payload) {
                    DecodePFrame(payload, size - 4, *video->decoderState, budget);
                }
                reader.ReleasePointer(payload);
            } else {
                CollectFramePiece(reader, *video, size - 4, scope.frameCounter, budget);
            }
        }
    }
    reader.Leave();
}

}  // namespace

bool DecodeFrameList(ChunkReader& reader, Track* tracks, const FrameListScope& scope, PictureBudget& budget) {
    if (!reader.Enter()) return false;
    if (scope.frameCounter == 0) {
        // Tracks whose chunks this walk passes over keep what they hold, and with it their flag.
        for (Track* t = tracks; t; t = t->next) {
            if ((!scope.markedOnly || t->marked) && (scope.sound || !AsAudioTrack(t))) t->atFirstFrame = true;
        }
    }
    while (reader.NextChunk()) DispatchChunk(reader, tracks, scope, budget);
    reader.Leave();
    return true;
}

}  // namespace qb
