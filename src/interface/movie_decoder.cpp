// MovieDecoder: opening a movie held in memory, closing, repositioning, frame decoding with its
// timing and looping, and the track queries. The clock's arithmetic lives in playback_clock.cpp,
// the walk over a frame list in container/frame_dispatch.cpp, the extension functions in
// movie_extension.cpp.
#include "interface/movie_decoder.h"

#include "audio/sound_decoder.h"
#include "common/bytes.h"
#include "container/frame_dispatch.h"
#include "video/convert_pixels.h"

namespace qb {

// The base ReleaseMovie is enough here: Close would also take the end time through Now, which is
// pure virtual by this point.
MovieDecoder::~MovieDecoder() { ReleaseMovie(); }

// Leaves loopCount_, the clock, lastError_ and the movie header alone. It has to cope with an
// object that holds no movie, because OpenMemory runs it right after Close.
void MovieDecoder::ReleaseMovie() {
    index_.Clear();
    position_ = 0;
    ReleaseContents(contents_);
    reader_.LeaveAll();
    movieOpen_ = false;
}

int32_t MovieDecoder::ParseAttachedMovie(const OpenOptions* options) {
    ClearMovieHeader();
    bool memory = false;
    if (!EnterMovieForm(reader_, &memory)) {
        ReleaseMovie();
        SetLastError(memory ? QBX_ERROR_MEMORY : QBX_ERROR_FORMAT);
        return 1;
    }
    if (options) {
        // Written as a test for greater than 0 so that a negative rate or one that is not a number
        // also ends up as 0.
        contents_.frameRate = options->frameRate > 0 ? options->frameRate : 0;
        loopCount_ = options->loopCount;
        clock_.allowFrameSkip = options->allowFrameSkip != 0;
    } else {
        contents_.frameRate = 0;
        loopCount_ = 0;
        clock_.allowFrameSkip = true;
    }
    bool parsed = ParseHeader(reader_, contents_);
    // Depth 2 means exactly the form and MOVI are entered, which the two saves into movieLists_
    // below rely on.
    if (!parsed || !EnterMovieList(reader_, &memory) || reader_.Depth() != 2) {
        // Read before ReleaseMovie, which releases the contents that carry the flag.
        memory = memory || (!parsed && contents_.outOfMemory);
        ReleaseMovie();
        ClearMovieHeader();
        SetLastError(memory ? QBX_ERROR_MEMORY : QBX_ERROR_FORMAT);
        return 1;
    }
    // The form, then MOVI: where seeking puts the reader back.
    movieLists_[1] = *reader_.Innermost();
    // Only the innermost list can be read out, so MOVI is left to reach the form; Restore then
    // enters both again, 12 bytes past MOVI's recorded start.
    reader_.Leave();
    movieLists_[0] = *reader_.Innermost();
    reader_.Restore(movieLists_, 2, movieLists_[1].start + 12);
    // ReleaseContents is not handed the budget, so each opening sets it back to the full amount.
    pictureBudget_.remainingBytes = kPictureBudgetBytes;
    ResetPlaybackClock();
    movieOpen_ = true;
    stateExact_ = true;
    SetLastError(QBX_OK);
    return 0;
}

// The buffer is not copied: data_ keeps the host's pointer and later decoding reads through it, so
// it must stay valid until the movie is closed.
int32_t MovieDecoder::OpenMemory(const void* data, uint32_t size, const OpenOptions* options) {
    if (movieOpen_) Close();
    ReleaseMovie();
    if (!data) size = 0;
    SetMovieBytes(static_cast<const uint8_t*>(data), size);
    memoryBytes_ = MemoryIndexSource(data_, dataSize_);
    reader_.Attach(data_, dataSize_, false);
    if (ParseAttachedMovie(options) != 0) return 1;
    // The result is not passed on, so a movie whose header parses opens with 0 even if no first
    // frame could be decoded.
    DecodeFrame();
    return 0;
}

int32_t MovieDecoder::Close() {
    if (movieOpen_) TakeEndTime();
    ReleaseMovie();
    return 0;
}

int32_t MovieDecoder::Reposition() {
    if (!movieOpen_) return 1;
    // Must come before ResetPlaybackClock, while the clock still describes the playback that is
    // ending.
    TakeEndTime();
    reader_.LeaveAll();
    // Pieces left from the old position would otherwise be decoded after the rewind; the pictures
    // themselves are kept.
    ReleasePendingFrames();
    reader_.Attach(data_, dataSize_, false);
    if (!EnterMovieFrames(reader_)) {
        reader_.LeaveAll();
        return 1;
    }
    ResetPlaybackClock();
    position_ = 0;
    // The first frame is decoded next over what the tracks hold from before, which is not always
    // what opening gives.
    stateExact_ = false;
    return 0;
}

int32_t MovieDecoder::RewindToFirstFrame() {
    if (!movieOpen_ || Reposition() != 0) return 1;
    // Reposition is virtual, so both values are set here whatever the override did.
    position_ = 0;
    stateExact_ = false;
    // The first frame is decoded as opening does, but this decode never loops: without a frame
    // list to decode, the movie keeps its loops.
    hostRewind_ = true;
    DecodeFrame();
    hostRewind_ = false;
    return 0;
}

void MovieDecoder::ReleasePendingFrames() {
    for (Track* t = contents_.tracks; t; t = t->next) {
        if (VideoTrack* video = AsVideoTrack(t)) video->pendingFrames.Clear();
    }
}

bool MovieDecoder::DecodeFrame() {
    if (!movieOpen_) return false;
    double t0 = Now();
    if (!FindFrameList(reader_)) {
        // With loopCount_ at 2, the first end of MOVI leaves 1 and the second leaves 0, each
        // followed by a rewind; the third returns false, after three passes in all.
        if (loopCount_ == 0 || hostRewind_) return false;
        // A negative count moves further from 0 and so keeps looping; it wraps rather than overflow.
        loopCount_ = WrapSub32(loopCount_, 1);
        stateExact_ = false;
        // The second search fails when MOVI holds no frame list at all, which keeps an endlessly
        // looping movie from spinning here.
        if (Reposition() != 0 || !FindFrameList(reader_)) return false;
    }
    FrameListScope scope;
    // Taken only after a possible loop, since Reposition resets the clock and the first list must
    // be decoded as frame 0.
    scope.frameCounter = clock_.frameCounter;
    if (!DecodeFrameList(reader_, contents_.tracks, scope, pictureBudget_)) return false;
    position_ = clock_.frameCounter;
    RecordDecodeTime(clock_, Now() - t0);
    return true;
}

// The index counts matching tracks only: in a movie with tracks video, sound, sound, index 1 with
// the sound mask is the third track. An index past the last match gives null.
Track* MovieDecoder::FindTrackByIndex(int32_t index, uint32_t kindMask) const {
    if (index < 0) return nullptr;
    int32_t seen = 0;
    for (Track* t = contents_.tracks; t; t = t->next) {
        if ((t->Kind() & kindMask) == 0) continue;
        if (seen == index) return t;
        ++seen;
    }
    return nullptr;
}

const MovieHeader* MovieDecoder::GetMovieHeader() { return &contents_.movieHeader; }
// This pointer belongs to the contents, so it is good only until the movie is closed or another is
// opened.
const char* MovieDecoder::GetName() { return contents_.name; }
const char* MovieDecoder::GetInfo() { return contents_.info; }

int32_t MovieDecoder::GetTrackCount(uint32_t kindMask) {
    int32_t count = 0;
    for (Track* t = contents_.tracks; t; t = t->next) {
        if ((t->Kind() & kindMask) != 0) ++count;
    }
    return count;
}

const TrackDescriptor* MovieDecoder::GetTrackDescriptor(int32_t index, uint32_t kindMask) {
    Track* t = FindTrackByIndex(index, kindMask);
    return t ? t->GetDescriptor() : nullptr;
}

const char* MovieDecoder::GetTrackName(int32_t index, uint32_t kindMask) {
    Track* t = FindTrackByIndex(index, kindMask);
    return t ? t->name : nullptr;
}

const char* MovieDecoder::GetTrackInfo(int32_t index, uint32_t kindMask) {
    Track* t = FindTrackByIndex(index, kindMask);
    return t ? t->info : nullptr;
}

void MovieDecoder::EnableTrack(int32_t index, uint32_t kindMask) {
    Track* t = FindTrackByIndex(index, kindMask);
    if (!t) return;
    // A video track joins only before the first NextFrame: its pictures build on the previous ones.
    if (t->Kind() == static_cast<uint32_t>(TrackKind::Video) && clock_.frameCounter != 0) return;
    t->enabled = true;
}

// Switching off is allowed at any time, but a video track switched off once the frame counter has
// left 0 cannot be enabled until the counter is 0 again.
void MovieDecoder::DisableTrack(int32_t index, uint32_t kindMask) {
    if (Track* t = FindTrackByIndex(index, kindMask)) t->enabled = false;
}

bool MovieDecoder::IsTrackEnabled(int32_t index, uint32_t kindMask) {
    Track* t = FindTrackByIndex(index, kindMask);
    return t && t->enabled;
}

// Returns 0 only when the frame is late and skipping is allowed. A missing track, a null
// destination or a rectangle clipped away draws nothing and still returns 1.
int32_t MovieDecoder::GetVideoFrame(int32_t track, int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t pitch,
                                    void* destination, PixelFormat format) {
    bool skipped = !clock_.frameOnTime && clock_.allowFrameSkip;
    if (!movieOpen_) return skipped ? 0 : 1;
    if (!skipped) {
        // The opening frame, at counter 0, is not counted as shown.
        if (clock_.frameCounter != 0) ++clock_.shownFrames;
        double t0 = Now();
        VideoTrack* video = AsVideoTrack(FindTrackByIndex(track, TrackKindMask::Video));
        const uint16_t* picture = video && video->decoderState ? RecentPicture(*video->decoderState) : nullptr;
        ClippedRect rect;
        if (picture && destination &&
            ClipPictureRect(picture, PictureWidth(*video->decoderState), PictureHeight(*video->decoderState), x, y,
                            width, height, pitch, destination, static_cast<uint32_t>(format), &rect)) {
            ConvertPixels(rect.destination, pitch, rect.source, rect.sourcePitch, rect.width, rect.height,
                          static_cast<uint32_t>(format));
        }
        clock_.convertTime = static_cast<float>(clock_.convertTime + (Now() - t0));
    }
    // Runs for a skipped frame too, so pacing does not depend on anything having been drawn.
    StartPlaybackClock();
    return skipped ? 0 : 1;
}

int32_t MovieDecoder::GetAudioSize(int32_t track) {
    AudioTrack* sound = AsAudioTrack(FindTrackByIndex(track, TrackKindMask::Sound));
    return sound && sound->output ? sound->output->length : 0;
}

void MovieDecoder::GetAudioData(int32_t track, void* region1, int32_t length1, void* region2, int32_t length2) {
    if (!movieOpen_) return;
    AudioTrack* sound = AsAudioTrack(FindTrackByIndex(track, TrackKindMask::Sound));
    // A null region is accepted only with length 0, so a host with one unbroken buffer can pass
    // null and 0 for the second.
    bool usable = length1 >= 0 && length2 >= 0 && (region1 || length1 == 0) && (region2 || length2 == 0);
    if (sound && sound->output && usable) CopyAudio(*sound->output, region1, length1, region2, length2);
    // Reached even when no audio was copied.
    StartPlaybackClock();
}

}  // namespace qb
