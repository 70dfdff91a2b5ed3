// Frame dispatch: one FRAM list per call, each chunk handed to the decoder of the track it names,
// looping at the end of MOVI while loops remain, and P-frames gathered from cfrm pieces.
//
// A chunk is decoded when its track exists and either the frame counter is 0 (the first frame after
// opening or a restart, decoded for every track) or the track is enabled. Chunks too short for their
// own small header, and payloads whose bytes are not there, are passed over as missing. A FRAM list
// whose bytes are not all there (a cut-off movie, or a list larger than a streaming ring) is not
// decoded: it counts as the end of MOVI.
#include "container/frame_dispatch.h"

#include "audio/sound_decoder.h"
#include "common/bytes.h"
#include "container/movie_limits.h"
#include "interface/movie_decoder.h"
#include "video/video_decoder.h"

namespace qb {

namespace {

constexpr uint32_t kVideoMask = static_cast<uint32_t>(TrackKind::Video);
constexpr uint32_t kSoundMask = static_cast<uint32_t>(TrackKind::Sound);

bool ToBeDecoded(const Track* track, uint32_t frameCounter) { return track && (frameCounter == 0 || track->enabled); }

}  // namespace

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

bool MovieDecoder::FindFrameList() {
    if (reader_.Depth() == 0) return false;
    for (;;) {
        if (reader_.FindChunk(FourCc("FRAM")) != FourCc("FRAM")) return false;
        if (reader_.CurrentListTag() != 0) break;
    }
    const ChunkFrame& frame = reader_.Current();
    return reader_.EnsureAvailable(frame.start + FrameListRequestBytes(frame.size));
}

bool MovieDecoder::DecodeFrame() {
    if (!movieOpen_) return false;
    double t0 = Now();
    if (!FindFrameList()) {
        if (loopCount_ == 0 || hostRewind_) return false;
        // A negative count moves further from 0 and so keeps looping; it wraps rather than overflow.
        loopCount_ = WrapSub32(loopCount_, 1);
        if (Reposition() != 0 || !FindFrameList()) return false;
    }
    if (!reader_.Enter()) return false;
    while (reader_.NextChunk()) DispatchChunk();
    reader_.Leave();
    RecordDecodeTime(clock_, Now() - t0);
    return true;
}

void MovieDecoder::DispatchChunk() {
    if (reader_.CurrentListTag() != 0) return;
    uint32_t tag = reader_.CurrentTag();
    uint32_t size = reader_.CurrentSize();
    bool picture = tag == FourCc("ifrm") || tag == FourCc("pfrm");
    uint32_t headerSize = picture ? 4 : tag == FourCc("cfrm") ? 12 : tag == FourCc("snd_") ? 8 : 0;
    if (headerSize == 0 || size < headerSize) return;
    if (!reader_.Enter()) return;
    uint8_t head[8];
    uint32_t frameCounter = clock_.frameCounter;
    if (tag == FourCc("snd_")) {
        if (reader_.Read(head, 8) == ChunkReader::kOk) {
            AudioTrack* sound = AsAudioTrack(FindTrackByNumber(contents_.tracks, LoadLe32(head), kSoundMask));
            if (ToBeDecoded(sound, frameCounter) && sound->output) {
                const uint8_t* samples = reader_.GetPointer(size - 8);
                if (samples) DecodeSoundChunk(*sound->output, samples, size - 8, LoadLe32(head + 4));
                reader_.ReleasePointer(samples);
            }
        }
    } else if (reader_.Read(head, 4) == ChunkReader::kOk) {
        VideoTrack* video = AsVideoTrack(FindTrackByNumber(contents_.tracks, LoadLe32(head), kVideoMask));
        if (ToBeDecoded(video, frameCounter) && video->decoderState) {
            if (picture) {
                const uint8_t* payload = reader_.GetPointer(size - 4);
                if (payload && tag == FourCc("ifrm")) {
                    DecodeIFrame(payload, size - 4, *video->decoderState, pictureBudget_);
                } else if (payload) {
                    DecodePFrame(payload, size - 4, *video->decoderState, pictureBudget_);
                }
                reader_.ReleasePointer(payload);
            } else {
                CollectFramePiece(reader_, *video, size - 4, frameCounter, pictureBudget_);
            }
        }
    }
    reader_.Leave();
}

}  // namespace qb
