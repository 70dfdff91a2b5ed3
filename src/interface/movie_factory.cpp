// Creation and destruction of movie objects.
#include "interface/movie_factory.h"

#include <new>

#include "interface/streaming_movie_decoder.h"

namespace qb {

MovieInterface* NewMovieDecoder() { return new (std::nothrow) StreamingMovieDecoder; }

void DeleteMovieDecoder(MovieInterface* movie) {
    // MovieInterface's destructor is protected and not virtual (hosts never delete the object);
    // every object the factory hands out is a MovieDecoder, whose destructor is virtual.
    delete static_cast<MovieDecoder*>(movie);
}

}  // namespace qb
