// StreamingMovieDecoder: the class the factory makes. It adds to MovieDecoder reading a movie from
// a file, the time source and pixel conversion. Until files are streamed, OpenFile fails and the
// object plays movies held in memory.
//
// Where file streaming joins in (see MovieDecoder's header comment): OpenFile attaches the reader
// to the ring with a RingFeeder and calls ParseAttachedMovie; Reposition is overridden for a file
// and falls back to MovieDecoder::Reposition for memory; Rewind stays RewindToFirstFrame;
// DecodeFrame refills after MovieDecoder::DecodeFrame; Close and the destructor stop the stream
// before MovieDecoder releases the movie.
#ifndef QB_INTERFACE_STREAMING_MOVIE_DECODER_H
#define QB_INTERFACE_STREAMING_MOVIE_DECODER_H

#include "interface/movie_decoder.h"

namespace qb {

class StreamingMovieDecoder : public MovieDecoder {
public:
    StreamingMovieDecoder() = default;
    ~StreamingMovieDecoder() override;

    int32_t OpenMemory(const void* data, uint32_t size, const OpenOptions* options) override;
    int32_t OpenFile(const char* path, const OpenOptions* options) override;
    int32_t Close() override;
    int32_t Rewind() override;

    void ReadAhead() override;
    bool DecodeFrame() override;
    double Now() override;
    void ConvertPixels(void* destination, int32_t pitch, const uint16_t* source, int32_t sourcePitch,
                       uint32_t width, uint32_t height, uint32_t format) override;
};

}  // namespace qb

#endif  // QB_INTERFACE_STREAMING_MOVIE_DECODER_H
