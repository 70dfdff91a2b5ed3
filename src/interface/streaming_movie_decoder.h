// StreamingMovieDecoder: the class the factory makes. It adds to MovieDecoder reading a movie from
// a file, from a range of a file or through the host's reading functions, the time source and
// pixel conversion.
//
// A streamed movie is never read whole: its bytes pass through the ring of a FileStreaming
// (container/file_streaming.h), filled from a StreamSource (container/stream_source.h), which the
// chunk reader walks in ring mode and asks, as its RingFeeder, for every byte before touching it.
// After each decoded frame the ring is refilled, by the reader thread while the host works or inside
// the decoding call when the host asked for synchronous reading (or when the thread or its events
// cannot be made).
//
// - Opening: the header (the HEAD list and the start of MOVI) must lie within the first ring
//   filling, else the open fails. A failed open leaves the object as Close does, and records why
//   (LastError).
// - Reposition (used by looping and by Rewind) starts the source again at the movie's start and
//   reads it into the same ring; Rewind decodes the first frame again with frame counter 0, as
//   opening does. A seek starts the ring at the sector of the frame list it restarts from and
//   decodes with synchronous refills; reading then goes on as it was.
// - The index's own reads go to the source while no refill runs (FileStreaming::ReadAt); a file's
//   go through a second handle of their own.
// - Close and the destructor stop the reader thread before anything it uses goes away; the host's
//   close function is called then, once.
#ifndef QB_INTERFACE_STREAMING_MOVIE_DECODER_H
#define QB_INTERFACE_STREAMING_MOVIE_DECODER_H

#include "container/file_streaming.h"
#include "interface/movie_decoder.h"

namespace qb {

class StreamingMovieDecoder : public MovieDecoder {
public:
    StreamingMovieDecoder() : cursor_(reader_), streaming_(cursor_), streamBytes_(streaming_) {}
    ~StreamingMovieDecoder() override;

    int32_t OpenMemory(const void* data, uint32_t size, const OpenOptions* options) override;
    int32_t OpenFile(const char* path, const OpenOptions* options) override;
    int32_t Close() override;
    int32_t Rewind() override;

    void ReadAhead() override;
    bool DecodeFrame() override;
    double Now() override;
    void ConvertPixels(void* destination, int32_t pitch, const uint16_t* source, int32_t sourcePitch, uint32_t width,
                       uint32_t height, uint32_t format) override;
    int32_t Reposition() override;

    IndexSource* MovieBytes() override;
    uint64_t DataEnd() override;
    uint64_t ByteSize() override;
    uint64_t LargestFrameList() override;
    int32_t PositionAt(uint64_t offset) override;
    void ResumeAfterSeek() override;

    // The extension opens; QBX_* results. The host's close function is called exactly once
    // whatever happens, also when the open fails.
    int32_t OpenStream(const QbStreamFunctions* functions, void* user, const OpenOptions* options);
    int32_t OpenFileRange(const char* path, uint64_t offset, uint64_t length, const OpenOptions* options);

    // For diagnostics and tests: the stream of a streamed movie (no ring otherwise).
    FileStreaming& Streaming() { return streaming_; }
    // Seconds the host has spent waiting for the reader thread since the file was opened.
    double ReaderWaitSeconds() const { return streaming_.WaitSeconds(); }

private:
    // The chunk reader's absolute offset, which is where the ring's consumer stands.
    class ReaderCursor final : public RingCursor {
    public:
        explicit ReaderCursor(const ChunkReader& reader) : reader_(reader) {}
        uint64_t ReadOffset() const override { return reader_.Offset(); }

    private:
        const ChunkReader& reader_;
    };

    // The index's reads, through the streaming.
    class StreamBytes final : public IndexSource {
    public:
        explicit StreamBytes(FileStreaming& streaming) : streaming_(streaming) {}
        int64_t ReadAt(uint64_t offset, void* destination, uint32_t n) override {
            return streaming_.ReadAt(offset, destination, n);
        }

    private:
        FileStreaming& streaming_;
    };

    static void RecordReadTime(void* self, double seconds);
    // Stops the reader thread, closes the file, releases the ring and detaches the reader from it.
    void CloseStream();
    // Opens the movie that source (owned from here, also on failure) holds: QBX_OK or an error.
    int32_t OpenSource(StreamSource* source, const OpenOptions* options);

    ReaderCursor cursor_;
    FileStreaming streaming_;
    StreamBytes streamBytes_;
    bool threaded_ = false;  // reading runs on the reader thread (as requested and obtained)
};

}  // namespace qb

#endif  // QB_INTERFACE_STREAMING_MOVIE_DECODER_H
