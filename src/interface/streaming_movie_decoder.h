// StreamingMovieDecoder: the class the factory makes. It adds to MovieDecoder reading a movie from
// a file, the time source and pixel conversion.
//
// A movie opened from a file is never read whole: its bytes pass through the ring of a
// FileStreaming (container/file_streaming.h), which the chunk reader walks in ring mode and asks,
// as its RingFeeder, for every byte before touching it. After each decoded frame the ring is
// refilled, by the reader thread while the host works or inside the decoding call when the host
// asked for synchronous reading (or when the thread or its events cannot be made).
//
// - OpenFile: the header (the HEAD list and the start of MOVI) must lie within the first ring
//   filling, else 1. A failed OpenFile leaves the object as Close does.
// - Reposition (used by looping and by Rewind) reopens the file and reads its start into the same
//   ring; Rewind decodes the first frame again with frame counter 0, as opening does.
// - Close and the destructor stop the reader thread before anything it uses goes away.
#ifndef QB_INTERFACE_STREAMING_MOVIE_DECODER_H
#define QB_INTERFACE_STREAMING_MOVIE_DECODER_H

#include "container/file_streaming.h"
#include "interface/movie_decoder.h"

namespace qb {

class StreamingMovieDecoder : public MovieDecoder {
public:
    StreamingMovieDecoder() : cursor_(reader_), streaming_(cursor_) {}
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

    // For diagnostics and tests: the stream of a movie opened from a file (no ring otherwise).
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

    static void RecordReadTime(void* self, double seconds);
    // Stops the reader thread, closes the file, releases the ring and detaches the reader from it.
    void CloseStream();

    ReaderCursor cursor_;
    FileStreaming streaming_;
    bool threaded_ = false;  // reading runs on the reader thread (as requested and obtained)
};

}  // namespace qb

#endif  // QB_INTERFACE_STREAMING_MOVIE_DECODER_H
