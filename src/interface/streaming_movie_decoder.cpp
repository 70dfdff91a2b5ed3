// StreamingMovieDecoder: movies from files through the streaming ring, the time source and pixel
// conversion.
#include "interface/streaming_movie_decoder.h"

#include <new>

#include "container/movie_layout.h"
#include "container/stream_source.h"
#include "platform/platform.h"
#include "video/convert_pixels.h"

namespace qb {

StreamingMovieDecoder::~StreamingMovieDecoder() {
    // The reader thread uses the clock and the ring: it ends before either goes.
    CloseStream();
}

// A static function with an object pointer, because the sink is a plain callback. It can run on
// the reader thread, so it does nothing but the atomic addition in AddReadTime.
void StreamingMovieDecoder::RecordReadTime(void* self, double seconds) {
    static_cast<StreamingMovieDecoder*>(self)->AddReadTime(seconds);
}

// The streaming closes first, which ends the reader thread, and only then is the chunk reader
// taken off the ring. OpenSource pointed the movie bytes at that same ring, so they are cleared
// along with it. The feeder goes last, as it is the streaming itself.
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

// Closing first lets go of any ring and source, so that the base class attaches the caller's bytes
// to a reader no longer in ring mode.
int32_t StreamingMovieDecoder::OpenMemory(const void* data, uint32_t size, const OpenOptions* options) {
    Close();
    return MovieDecoder::OpenMemory(data, size, options);
}

int32_t StreamingMovieDecoder::OpenSource(StreamSource* source, const OpenOptions* options) {
    uint32_t sectors = options ? options->bufferSectors : kDefaultRingSectors;
    if (!streaming_.OpenFrom(source, sectors)) {
        // Chosen before CloseStream, which releases the ring this looks at. A missing ring despite
        // a valid source means memory ran out; in the other cases the reading failed.
        int32_t error = streaming_.Ring() || !source ? QBX_ERROR_IO : QBX_ERROR_MEMORY;
        CloseStream();
        SetLastError(error);
        return error;
    }
    streaming_.SetReadTimeSink(RecordReadTime, this);
    SetMovieBytes(streaming_.Ring(), streaming_.RingSize());
    reader_.Attach(streaming_.Ring(), streaming_.RingSize(), true);
    reader_.SetFeeder(&streaming_);
    reader_.StartAt(source->Skew());
    // Until playback starts the streaming hands out only the first filling, so a header reaching
    // beyond it fails to parse, or leaves the start of MOVI out of reach.
    if (ParseAttachedMovie(options) != 0 || reader_.Offset() > streaming_.FilledEnd()) {
        // LastError can still be QBX_OK here, when the header parsed but the reader stands beyond
        // the first filling; that counts as a format error. The error and source->ReadFailed() are
        // both read before Close, which ends the source, and the error is stored again after it.
        int32_t error = LastError() == QBX_OK ? QBX_ERROR_FORMAT : LastError();
        // Bytes that did not arrive because reading failed say nothing about the movie.
        if (source->ReadFailed() && error == QBX_ERROR_FORMAT) error = QBX_ERROR_IO;
        Close();
        ClearMovieHeader();
        SetLastError(error);
        return error;
    }
    // Without options the reader thread is asked for. threaded_ takes what StartPlayback obtained,
    // not what was requested, so later restarts repeat the mode that worked.
    threaded_ = streaming_.StartPlayback(!(options && options->synchronousReading));
    // Needs playback started, since until then only the first filling is handed out. The result is
    // not used: once the header has parsed the open succeeds, and the next line clears an error
    // left by this decode.
    DecodeFrame();
    SetLastError(QBX_OK);
    return QBX_OK;
}

// Returns only 0 or 1, with the reason in LastError, whereas OpenFileRange returns the error
// itself. The previous movie is closed before the path is checked, so even a null path ends it.
int32_t StreamingMovieDecoder::OpenFile(const char* path, const OpenOptions* options) {
    Close();
    ClearMovieHeader();
    if (!path) {
        SetLastError(QBX_ERROR_ARGUMENT);
        return 1;
    }
    FileRangeSource* source = new (std::nothrow) FileRangeSource;
    int32_t error = source ? source->Open(path, false, 0, 0) : QBX_ERROR_MEMORY;
    if (error != QBX_OK) {
        // The source is still owned here, as OpenSource has not been reached; after a failed
        // allocation it is null and the delete does nothing.
        delete source;
        SetLastError(error);
        return 1;
    }
    return OpenSource(source, options) == QBX_OK ? 0 : 1;
}

int32_t StreamingMovieDecoder::OpenFileRange(const char* path, uint64_t offset, uint64_t length,
                                             const OpenOptions* options) {
    Close();
    ClearMovieHeader();
    if (!path) {
        SetLastError(QBX_ERROR_ARGUMENT);
        return QBX_ERROR_ARGUMENT;
    }
    FileRangeSource* source = new (std::nothrow) FileRangeSource;
    int32_t error = source ? source->Open(path, true, offset, length) : QBX_ERROR_MEMORY;
    if (error != QBX_OK) {
        delete source;
        SetLastError(error);
        return error;
    }
    return OpenSource(source, options);
}

int32_t StreamingMovieDecoder::OpenStream(const QbStreamFunctions* functions, void* user, const OpenOptions* options) {
    Close();
    ClearMovieHeader();
    // A record of an unknown size cannot be trusted to hold a close function where ours does.
    if (!functions || functions->structSize < sizeof(QbStreamFunctions)) {
        SetLastError(QBX_ERROR_ARGUMENT);
        return QBX_ERROR_ARGUMENT;
    }
    if (!functions->read) {
        // The record has its full size, so its close function can be reached. No source exists yet
        // to call it, so it is called here, as it is when the allocation below fails.
        if (functions->close) functions->close(user);
        SetLastError(QBX_ERROR_ARGUMENT);
        return QBX_ERROR_ARGUMENT;
    }
    CallbackSource* source = new (std::nothrow) CallbackSource(*functions, user);
    if (!source) {
        if (functions->close) functions->close(user);
        SetLastError(QBX_ERROR_MEMORY);
        return QBX_ERROR_MEMORY;
    }
    // OpenSource owns the source from here, also on failure, so no path after this calls close
    // directly.
    return OpenSource(source, options);
}

int32_t StreamingMovieDecoder::Close() {
    CloseStream();
    return MovieDecoder::Close();
}

int32_t StreamingMovieDecoder::Rewind() { return RewindToFirstFrame(); }

// A failed restart or a missing first frame list returns 1 before ResetPlaybackClock, so the
// counters survive and playback is not started again. TakeEndTime comes before the reset, which
// clears its flag but keeps the time.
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
    reader_.StartAt(streaming_.Source()->Skew());
    if (!EnterMovieFrames(reader_)) {
        reader_.LeaveAll();
        return 1;
    }
    ResetPlaybackClock();
    threaded_ = streaming_.StartPlayback(threaded_);
    return 0;
}

// Index reads take this separate path so that they do not move the chunk reader, whose offset
// tells the streaming how far the ring has been consumed. The result points to a member and is not
// the caller's to delete.
IndexSource* StreamingMovieDecoder::MovieBytes() {
    if (!streaming_.Ring()) return MovieDecoder::MovieBytes();
    return &streamBytes_;
}

uint64_t StreamingMovieDecoder::DataEnd() {
    if (!streaming_.Ring()) return MovieDecoder::DataEnd();
    return streaming_.Source()->DataEnd();
}

uint64_t StreamingMovieDecoder::ByteSize() {
    if (!streaming_.Ring()) return MovieDecoder::ByteSize();
    return streaming_.Source()->ByteSize();
}

// One sector less than the ring: 131072 bytes of ring allow a list of 129024.
uint64_t StreamingMovieDecoder::LargestFrameList() {
    if (!streaming_.Ring()) return MovieDecoder::LargestFrameList();
    // What the streaming hands out at once while playing (FileStreaming::EnsureFilled).
    return streaming_.RingSize() - kSectorSize;
}

// Leaves threaded_ untouched although it starts playback without the thread: ResumeAfterSeek reads
// it to return to the mode used before the seek. Returns 1 if the source cannot restart at offset
// or no frame list can be entered there.
int32_t StreamingMovieDecoder::PositionAt(uint64_t offset) {
    if (!streaming_.Ring()) return MovieDecoder::PositionAt(offset);
    reader_.LeaveAll();
    if (!streaming_.RestartAt(offset)) return 1;
    reader_.Attach(streaming_.Ring(), streaming_.RingSize(), true);
    if (!EnterMovieAt(offset)) return 1;
    // The seek decodes with refills in the decoding thread; ResumeAfterSeek restores the reader.
    streaming_.StartPlayback(false);
    return 0;
}

void StreamingMovieDecoder::ResumeAfterSeek() {
    if (!streaming_.Ring() || !streaming_.HasFile()) return;
    threaded_ = streaming_.StartPlayback(threaded_);
    // Asks for a refill at once in the restored mode, without waiting for the next decoded frame.
    streaming_.AfterFrame();
}

void StreamingMovieDecoder::ReadAhead() { streaming_.ReadAhead(); }

// The refill follows the decode because ring space can be reused only after the reader has moved
// past it. A failed decode asks for none. NextFrame reaches this override through its virtual
// call.
bool StreamingMovieDecoder::DecodeFrame() {
    if (!MovieDecoder::DecodeFrame()) return false;
    streaming_.AfterFrame();
    return true;
}

// The qualification is needed: a plain Now() would find this member and call itself without end.
// The same holds for ConvertPixels below.
double StreamingMovieDecoder::Now() { return qb::Now(); }

void StreamingMovieDecoder::ConvertPixels(void* destination, int32_t pitch, const uint16_t* source, int32_t sourcePitch,
                                          uint32_t width, uint32_t height, uint32_t format) {
    qb::ConvertPixels(destination, pitch, source, sourcePitch, width, height, format);
}

}  // namespace qb
