// MovieDecoder: the movie object's state and every operation that does not depend on where the
// movie's bytes come from. It plays a movie whose bytes lie in memory; StreamingMovieDecoder derives
// from it and adds files, the time source and pixel conversion.
//
// Virtual operations after the 23 of MovieInterface, in this order: the destructor, ReadAhead,
// DecodeFrame, Now, ConvertPixels, then Reposition and the hooks the extension functions use.
// OpenFile, Rewind, ReadAhead, Now and ConvertPixels stay abstract here.
//
// Frame decoding: DecodeFrame times the frame, loops at the end of MOVI while loops remain, and has
// frame dispatch (container/frame_dispatch.h) decode the list. The extension functions
// (qobz/qobz_ext.h) live in movie_extension.cpp: the index of frame lists (built when first needed,
// with reads that do not disturb playback), the position and exact seeking.
//
// Hooks for a derived class that streams a file:
// - OpenFile attaches `reader` to its ring (SetMovieBytes, reader.Attach in ring mode, SetFeeder),
//   calls ParseAttachedMovie(options), starts what it needs and then calls DecodeFrame once.
// - Reposition() is the one place that puts the reader back before the first frame list: the
//   memory version re-attaches the buffer in linear mode, enters QOBZ and MOVI, resets the clock and
//   releases pending P-frame pieces. A file version re-reads the start of the file into the ring and
//   then does the same (EnterMovieFrames, ResetPlaybackClock, ReleasePendingFrames). It serves both
//   the rewind that looping does inside DecodeFrame (which only repositions) and the host's Rewind,
//   which RewindToFirstFrame builds from it by decoding the first frame again.
// - DecodeFrame may be overridden to refill after MovieDecoder::DecodeFrame; AddReadTime records
//   the time refills take (it may be called from another thread).
#ifndef QB_INTERFACE_MOVIE_DECODER_H
#define QB_INTERFACE_MOVIE_DECODER_H

#include <stdint.h>

#include "container/chunk_reader.h"
#include "container/movie_index.h"
#include "container/movie_layout.h"
#include "container/track.h"
#include "interface/playback_clock.h"
#include "qobz/qobz.h"
#include "qobz/qobz_ext.h"
#include "video/video_decoder.h"

namespace qb {

class MovieDecoder : public MovieInterface {
public:
    int32_t OpenMemory(const void* data, uint32_t size, const OpenOptions* options) override;
    int32_t Close() override;
    const MovieHeader* GetMovieHeader() override;
    const char* GetName() override;
    const char* GetInfo() override;
    int32_t GetTrackCount(uint32_t kindMask) override;
    const TrackDescriptor* GetTrackDescriptor(int32_t index, uint32_t kindMask) override;
    const char* GetTrackName(int32_t index, uint32_t kindMask) override;
    const char* GetTrackInfo(int32_t index, uint32_t kindMask) override;
    int32_t GetVideoFrame(int32_t track, int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t pitch,
                          void* destination, PixelFormat format) override;
    int32_t GetAudioSize(int32_t track) override;
    void GetAudioData(int32_t track, void* region1, int32_t length1, void* region2, int32_t length2) override;
    void EnableTrack(int32_t index, uint32_t kindMask) override;
    void DisableTrack(int32_t index, uint32_t kindMask) override;
    bool IsTrackEnabled(int32_t index, uint32_t kindMask) override;
    uint32_t GetFrameNumber() override;
    bool NextFrame() override;
    bool IsFrameDue() override;
    void TogglePause() override;
    bool IsPaused() override;
#if QB_STATISTICS_BY_POINTER
    using MovieInterface::GetStatistics;
    PlaybackStats* GetStatistics(PlaybackStats* out) override;
#else
    PlaybackStats GetStatistics() override;
#endif

    // Releases the movie as Close does, without taking the end time (Now belongs to the derived
    // class, which is gone by now).
    virtual ~MovieDecoder();
    // One synchronous refill of a streamed movie.
    virtual void ReadAhead() = 0;
    // Decodes the next frame list: true when one was decoded, false at the end of the movie.
    virtual bool DecodeFrame();
    // Seconds from a monotonic high-resolution counter.
    virtual double Now() = 0;
    // Converts height rows of width RGB565 pixels to the host's format (see video/convert_pixels.h).
    virtual void ConvertPixels(void* destination, int32_t pitch, const uint16_t* source, int32_t sourcePitch,
                               uint32_t width, uint32_t height, uint32_t format) = 0;
    // Puts the reader before the first frame list again: 0, or 1 on failure (the reader then stands
    // outside every list, so no frame is found until the next successful Reposition).
    virtual int32_t Reposition();

    // The extension functions, behind the exports of qobz/qobz_ext.h; QBX_* results.
    int32_t GetMovieInfo(QbMovieInfo* info);
    int32_t GetPosition(uint32_t* frameIndex);
    int32_t SeekToFrame(uint32_t frameIndex, uint32_t flags);
    int32_t GetKeyFrames(uint32_t* frames, uint32_t capacity, uint32_t* count);
    int32_t LastError() const { return lastError_; }
    // A failed open records why; a successful one records QBX_OK.
    void SetLastError(int32_t error) { lastError_ = error; }

    // Hooks for the movie's source of bytes (the memory versions here, the streaming ones in
    // StreamingMovieDecoder).
    // Where the index reads the movie's bytes; null when it cannot.
    virtual IndexSource* MovieBytes();
    // Absolute offset where the movie's data ends (UINT64_MAX: unknown), the movie's size as the
    // host sees it, and the largest frame list (header included) the reading can hand out whole.
    virtual uint64_t DataEnd();
    virtual uint64_t ByteSize();
    virtual uint64_t LargestFrameList();
    // Puts the reader inside MOVI at absolute offset (a frame list's header): 0, or 1 on failure.
    // Streaming stops until ResumeAfterSeek.
    virtual int32_t PositionAt(uint64_t offset);
    // After a seek has decoded its frames: streaming goes on as after a decoded frame.
    virtual void ResumeAfterSeek() {}

    // Read-only views for diagnostics and tests.
    bool IsOpen() const { return movieOpen_; }
    Track* Tracks() const { return contents_.tracks; }
    const PlaybackClock& Clock() const { return clock_; }
    int32_t LoopCount() const { return loopCount_; }
    float FrameRate() const { return contents_.frameRate; }
    const ChunkReader& Reader() const { return reader_; }
    // The track at `index` among those whose kind has a bit in common with kindMask, or null.
    Track* FindTrackByIndex(int32_t index, uint32_t kindMask) const;

protected:
    MovieDecoder() = default;

    // The bytes `reader` walks: the host's buffer, or a streaming ring.
    void SetMovieBytes(const uint8_t* data, uint32_t size) {
        data_ = data;
        dataSize_ = size;
    }
    // With the reader attached at the movie's first byte: enters the form, takes the options, parses
    // the header, enters MOVI and resets the clock. 0, or 1 with everything released as by Close and
    // the movie header zeroed.
    int32_t ParseAttachedMovie(const OpenOptions* options);
    // Close keeps the movie header for the host to read; only opening replaces it, with the new
    // movie's or with zeros when the open fails.
    void ClearMovieHeader() { contents_.movieHeader = MovieHeader{}; }
    // The host's Rewind: Reposition, then the first frame is decoded with frame counter 0, as opening
    // does, except that this decode never loops. loopCount is not touched. 0, or 1 when no movie is
    // open or repositioning fails.
    int32_t RewindToFirstFrame();
    // Releases every track's pending P-frame pieces.
    void ReleasePendingFrames();
    // With the reader attached: puts it inside the form and MOVI as opening entered them, at the
    // absolute offset. False when its stack cannot grow.
    bool EnterMovieAt(uint64_t offset) { return reader_.Restore(movieLists_, 2, offset); }

    void ResetPlaybackClock() { qb::ResetPlaybackClock(clock_); }
    void StartPlaybackClock();
    void TakeEndTime();
    void AddReadTime(double seconds) { qb::AddReadTime(clock_, seconds); }

    ChunkReader reader_;

private:
    // Releases name, info, tracks and the walk; the object then has no movie (the header stays).
    void ReleaseMovie();
    // Builds the index if it is not there yet: QBX_OK or an error code.
    int32_t EnsureIndex();
    // Frees a video track's pictures (their bytes return to the budget) and pending pieces, so
    // that it starts again as when the movie was opened.
    void ResetVideoTrack(VideoTrack& track);
    // Gives sound track i of the index the sound of its last chunk at or before frame (none: no
    // sound), as decoding every list up to there would.
    void SoundAt(uint32_t i, uint32_t frame);
    // Ends a seek that failed part way: the position stays, the reader goes on as it can.
    int32_t AbandonSeek(int32_t result);
    // The end of every seek: each sound track's sound for target, the clock, the position, and
    // streaming going on.
    void FinishSeek(uint32_t target);

    uint32_t dataSize_ = 0;
    const uint8_t* data_ = nullptr;
    MovieContents contents_;  // movieHeader, name, info, tracks and frameRate
    PlaybackClock clock_;
    int32_t loopCount_ = 0;
    PictureBudget pictureBudget_{kPictureBudgetBytes};
    bool movieOpen_ = false;
    bool hostRewind_ = false;  // DecodeFrame runs for the host's Rewind and must not loop
    // The form and MOVI as the reader entered them at opening, for putting it back inside MOVI.
    ChunkFrame movieLists_[2] = {};
    uint32_t position_ = 0;  // the frame whose pictures and sound the host holds
    // Every enabled video track holds what playing from the opening gives at position_, and the
    // reader stands after that frame's list: true from opening or a seek until a rewind or a loop.
    bool stateExact_ = false;
    int32_t lastError_ = QBX_OK;
    MovieIndex index_;
    MemoryIndexSource memoryBytes_{nullptr, 0};
};

}  // namespace qb

#endif  // QB_INTERFACE_MOVIE_DECODER_H
