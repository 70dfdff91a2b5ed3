// StreamingMovieDecoder: movies from files through the streaming ring, the time source and pixel
// conversion.
#include "interface/streaming_movie_decoder.h"

#include "container/movie_layout.h"
#include "platform/platform.h"
#include "video/convert_pixels.h"

namespace qb {

StreamingMovieDecoder::~StreamingMovieDecoder() {
    // The reader thread uses the clock and the ring: it ends before either goes.
    CloseStream();
}

void StreamingMovieDecoder::RecordReadTime(void* self, double seconds) {
    static_cast<StreamingMovieDecoder*>(self)->AddReadTime(seconds);
}

void StreamingMovieDecoder::CloseStream() {
    streaming_.Close();
    threaded_ = false;
    if (reader_.Ring()) {
        reader_.LeaveAll();
        reader_.Attach(nullptr, 0, false);
        SetMovieBytes(nullptr, 0);
    }
    reader_.SetFeeder(nullptr);
}

int32_t StreamingMovieDecoder::OpenMemory(const void* data, uint32_t size, const OpenOptions* options) {
    Close();
    return MovieDecoder::OpenMemory(data, size, options);
}

int32_t StreamingMovieDecoder::OpenFile(const char* path, const OpenOptions* options) {
    Close();
    ClearMovieHeader();
    if (!path) return 1;
    uint32_t sectors = options ? options->bufferSectors : kDefaultRingSectors;
    if (!streaming_.Open(path, sectors)) {
        CloseStream();
        return 1;
    }
    streaming_.SetReadTimeSink(RecordReadTime, this);
    SetMovieBytes(streaming_.Ring(), streaming_.RingSize());
    reader_.Attach(streaming_.Ring(), streaming_.RingSize(), true);
    reader_.SetFeeder(&streaming_);
    // Until playback starts the streaming hands out only the first filling, so a header reaching
    // beyond it fails to parse, or leaves the start of MOVI out of reach.
    if (ParseAttachedMovie(options) != 0 || reader_.Offset() > streaming_.FilledEnd()) {
        Close();
        ClearMovieHeader();
        return 1;
    }
    threaded_ = streaming_.StartPlayback(!(options && options->synchronousReading));
    DecodeFrame();
    return 0;
}

int32_t StreamingMovieDecoder::Close() {
    CloseStream();
    return MovieDecoder::Close();
}

int32_t StreamingMovieDecoder::Rewind() { return RewindToFirstFrame(); }

int32_t StreamingMovieDecoder::Reposition() {
    if (!streaming_.Ring()) return MovieDecoder::Reposition();
    if (!IsOpen()) return 1;
    // The reader thread ends before the reader and the ring start over.
    streaming_.Stop();
    TakeEndTime();
    reader_.LeaveAll();
    ReleasePendingFrames();
    if (!streaming_.Restart()) return 1;
    reader_.Attach(streaming_.Ring(), streaming_.RingSize(), true);
    if (!EnterMovieFrames(reader_)) {
        reader_.LeaveAll();
        return 1;
    }
    ResetPlaybackClock();
    threaded_ = streaming_.StartPlayback(threaded_);
    return 0;
}

void StreamingMovieDecoder::ReadAhead() { streaming_.ReadAhead(); }

bool StreamingMovieDecoder::DecodeFrame() {
    if (!MovieDecoder::DecodeFrame()) return false;
    streaming_.AfterFrame();
    return true;
}

double StreamingMovieDecoder::Now() { return qb::Now(); }

void StreamingMovieDecoder::ConvertPixels(void* destination, int32_t pitch, const uint16_t* source, int32_t sourcePitch,
                                          uint32_t width, uint32_t height, uint32_t format) {
    qb::ConvertPixels(destination, pitch, source, sourcePitch, width, height, format);
}

}  // namespace qb
