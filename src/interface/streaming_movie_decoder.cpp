// StreamingMovieDecoder: memory movies for now; the time source and pixel conversion.
#include "interface/streaming_movie_decoder.h"

#include "platform/platform.h"
#include "video/convert_pixels.h"

namespace qb {

StreamingMovieDecoder::~StreamingMovieDecoder() = default;

int32_t StreamingMovieDecoder::OpenMemory(const void* data, uint32_t size, const OpenOptions* options) {
    if (IsOpen()) Close();
    return MovieDecoder::OpenMemory(data, size, options);
}

int32_t StreamingMovieDecoder::OpenFile(const char*, const OpenOptions*) { return 1; }

int32_t StreamingMovieDecoder::Close() { return MovieDecoder::Close(); }

int32_t StreamingMovieDecoder::Rewind() { return RewindToFirstFrame(); }

void StreamingMovieDecoder::ReadAhead() {}

bool StreamingMovieDecoder::DecodeFrame() { return MovieDecoder::DecodeFrame(); }

double StreamingMovieDecoder::Now() { return qb::Now(); }

void StreamingMovieDecoder::ConvertPixels(void* destination, int32_t pitch, const uint16_t* source,
                                          int32_t sourcePitch, uint32_t width, uint32_t height, uint32_t format) {
    qb::ConvertPixels(destination, pitch, source, sourcePitch, width, height, format);
}

}  // namespace qb
