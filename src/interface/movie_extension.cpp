// The extension functions of the movie object: movie information from the frame-list index, the
// position, key frames and exact seeking.
//
// An exact seek to frame T restarts at the last restart point R at or before T (see
// container/movie_index.h) and decodes the lists R..T with their frame numbers, pictures only: the
// state of every video track then is what playing from the opening gives, because at R each
// track's picture is an I-frame (or the track has had none) and nothing after R refers to what
// came before it. The rest of the state is set directly:
// - A video track that is disabled (and so, after the first frame, never decoded) holds the state
//   of the first frame list; if a later chunk reached it while it was enabled, it is started again
//   and list 0 is decoded for it alone.
// - Sound needs no history: each sound track gets its last chunk at or before T (at or before 0
//   when it is disabled), decoded once.
// - The clock restarts pacing at T; statistics, loopCount, the enabled flags and pause are kept.
// A target after the frame the movie holds, with no restart point between the two, is reached by
// decoding on from where the movie stands, when its state is known to be what playing from the
// opening gives (since opening or a seek, until a rewind or a loop).
#include <string.h>

#include "audio/sound_decoder.h"
#include "container/frame_dispatch.h"
#include "interface/movie_decoder.h"

namespace qb {

IndexSource* MovieDecoder::MovieBytes() { return &memoryBytes_; }
uint64_t MovieDecoder::DataEnd() { return dataSize_; }
uint64_t MovieDecoder::ByteSize() { return dataSize_; }
uint64_t MovieDecoder::LargestFrameList() { return UINT64_MAX; }

int32_t MovieDecoder::PositionAt(uint64_t offset) {
    reader_.LeaveAll();
    reader_.Attach(data_, dataSize_, false);
    return reader_.Restore(movieLists_, 2, offset) ? 0 : 1;
}

int32_t MovieDecoder::EnsureIndex() {
    if (index_.Built()) return QBX_OK;
    IndexSource* source = MovieBytes();
    if (!source) return QBX_ERROR_IO;
    return index_.Build(*source, contents_.tracks, movieLists_[1], DataEnd(), LargestFrameList());
}

int32_t MovieDecoder::GetMovieInfo(QbMovieInfo* info) {
    // A record from a later header may be larger; only the fields this one knows are written.
    if (!info || info->structSize < sizeof(QbMovieInfo)) return QBX_ERROR_ARGUMENT;
    if (!movieOpen_) return QBX_ERROR_NO_MOVIE;
    int32_t built = EnsureIndex();
    if (built != QBX_OK) return built;
    QbMovieInfo out;
    memset(&out, 0, sizeof out);
    out.structSize = info->structSize;
    uint64_t bytes = ByteSize();
    out.byteSize = bytes == UINT64_MAX ? 0 : bytes;
    out.frameCount = index_.FrameCount();
    out.keyFrameCount = index_.KeyFrameCount();
    out.frameRate = contents_.frameRate;
    // A rate that is 0, negative or not a number has no duration.
    out.duration = contents_.frameRate > 0 ? out.frameCount / static_cast<double>(contents_.frameRate) : 0.0;
    out.flags = index_.CutOff() ? QBX_INFO_CUT_OFF : 0;
    memcpy(info, &out, sizeof out);
    return QBX_OK;
}

int32_t MovieDecoder::GetPosition(uint32_t* frameIndex) {
    if (!frameIndex) return QBX_ERROR_ARGUMENT;
    if (!movieOpen_) return QBX_ERROR_NO_MOVIE;
    *frameIndex = position_;
    return QBX_OK;
}

int32_t MovieDecoder::GetKeyFrames(uint32_t* frames, uint32_t capacity, uint32_t* count) {
    if (!count || (!frames && capacity > 0)) return QBX_ERROR_ARGUMENT;
    if (!movieOpen_) return QBX_ERROR_NO_MOVIE;
    int32_t built = EnsureIndex();
    if (built != QBX_OK) return built;
    *count = index_.KeyFrames(frames, capacity);
    return QBX_OK;
}

void MovieDecoder::ResetVideoTrack(VideoTrack& track) {
    if (track.decoderState) ReleasePictures(*track.decoderState, pictureBudget_);
    track.pendingFrames.Clear();
    track.atFirstFrame = false;
}

void MovieDecoder::SoundAt(uint32_t i, uint32_t frame) {
    AudioTrack* track = AsAudioTrack(index_.SoundTrack(i));
    if (!track || !track->output) return;
    const MovieIndex::Sound* chunk = index_.LastSoundAtOrBefore(i, frame);
    if (!chunk) {
        track->output->length = 0;  // as set up: no sound yet
        return;
    }
    if (!reader_.Ring()) {
        // In memory the samples are read in place, as frame dispatch reads them.
        DecodeSoundChunk(*track->output, data_ + chunk->offset, chunk->length, chunk->decodedSize);
        return;
    }
    IndexSource* source = MovieBytes();
    uint8_t* samples = new (std::nothrow) uint8_t[chunk->length ? chunk->length : 1];
    if (source && samples && source->ReadAt(chunk->offset, samples, chunk->length) == chunk->length) {
        DecodeSoundChunk(*track->output, samples, chunk->length, chunk->decodedSize);
    } else {
        track->output->length = 0;
    }
    delete[] samples;
}

int32_t MovieDecoder::SeekToFrame(uint32_t frameIndex, uint32_t flags) {
    if ((flags & ~QBX_SEEK_KEY_FRAME) != 0) return QBX_ERROR_ARGUMENT;
    if (!movieOpen_) return QBX_ERROR_NO_MOVIE;
    int32_t built = EnsureIndex();
    if (built != QBX_OK) return built;
    if (frameIndex >= index_.FrameCount()) return QBX_ERROR_RANGE;
    IndexSource* source = MovieBytes();
    if (!source) return QBX_ERROR_IO;
    const uint32_t restart = index_.RestartAtOrBefore(frameIndex, *source);
    const uint32_t target = (flags & QBX_SEEK_KEY_FRAME) ? restart : frameIndex;

    // A target at or after the frame the movie holds, with no restart point in between: decoding on
    // from here gives what decoding from the restart point would, as long as nothing but playing
    // has happened since the movie was last known exact, and the disabled tracks need nothing.
    bool onwards = stateExact_ && position_ <= target && restart <= position_ && clock_.frameCounter == position_;
    for (Track* t = contents_.tracks; onwards && t; t = t->next) {
        if (AsVideoTrack(t) && !t->enabled && !t->atFirstFrame) onwards = false;
    }
    int32_t result = QBX_OK;
    if (onwards) {
        for (uint32_t f = position_ + 1; f <= target; ++f) {
            if (!FindFrameList(reader_)) {
                result = QBX_ERROR_FORMAT;
                break;
            }
            FrameListScope scope;
            scope.frameCounter = f;
            scope.sound = false;
            DecodeFrameList(reader_, contents_.tracks, scope, pictureBudget_);
        }
        if (result != QBX_OK) return AbandonSeek(result);
        FinishSeek(target);
        return result;
    }

    // Video tracks decoded from the restart point start again; so do disabled ones that no longer
    // hold the first frame's state, which list 0 then gives back to them.
    bool firstFramePass = false;
    for (Track* t = contents_.tracks; t; t = t->next) {
        t->marked = false;
        VideoTrack* video = AsVideoTrack(t);
        if (!video) continue;
        if (restart == 0 || t->enabled) {
            ResetVideoTrack(*video);
        } else if (!t->atFirstFrame) {
            ResetVideoTrack(*video);
            t->marked = true;
            firstFramePass = true;
        }
    }
    if (firstFramePass) {
        if (PositionAt(index_.FrameOffset(0)) != 0 || !FindFrameList(reader_)) {
            result = QBX_ERROR_IO;
        } else {
            FrameListScope scope;
            scope.sound = false;
            scope.markedOnly = true;
            DecodeFrameList(reader_, contents_.tracks, scope, pictureBudget_);
        }
    }
    if (result == QBX_OK && PositionAt(index_.FrameOffset(restart)) != 0) result = QBX_ERROR_IO;
    for (uint32_t f = restart; result == QBX_OK && f <= target; ++f) {
        // The index saw every one of these lists whole; a movie changed meanwhile may differ.
        if (!FindFrameList(reader_)) {
            result = QBX_ERROR_FORMAT;
            break;
        }
        FrameListScope scope;
        scope.frameCounter = f;
        scope.sound = false;
        DecodeFrameList(reader_, contents_.tracks, scope, pictureBudget_);
    }
    for (Track* t = contents_.tracks; t; t = t->next) t->marked = false;
    if (result != QBX_OK) return AbandonSeek(result);
    FinishSeek(target);
    stateExact_ = true;
    return result;
}

int32_t MovieDecoder::AbandonSeek(int32_t result) {
    // The bytes could not be had again (the file could not be reopened, or it changed): the pictures
    // may be lost and playback may have ended, but the position still names the frame the host was
    // told about last, and a later seek or Rewind starts over from the index.
    stateExact_ = false;
    ResumeAfterSeek();
    return result;
}

void MovieDecoder::FinishSeek(uint32_t target) {
    for (uint32_t i = 0; i < index_.SoundCount(); ++i) {
        Track* t = index_.SoundTrack(i);
        if (t->enabled || target == 0) {
            SoundAt(i, target);
            t->atFirstFrame = target == 0;
        } else if (!t->atFirstFrame) {
            SoundAt(i, 0);
            t->atFirstFrame = true;
        }
    }
    RestartPacingAt(clock_, target);
    position_ = target;
    ResumeAfterSeek();
}

}  // namespace qb
