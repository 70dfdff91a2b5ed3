// Placeholder until the movie object lands.
#include "interface/movie_factory.h"

namespace qb {

MovieInterface* NewMovieDecoder() { return nullptr; }
void DeleteMovieDecoder(MovieInterface*) {}

}  // namespace qb
