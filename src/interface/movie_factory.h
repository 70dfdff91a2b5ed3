// Creation and destruction of movie objects, behind the exported functions.
#ifndef QB_INTERFACE_MOVIE_FACTORY_H
#define QB_INTERFACE_MOVIE_FACTORY_H

#include "qobz/qobz.h"

namespace qb {

// A new StreamingMovieDecoder with no movie open, or null when memory cannot be obtained.
MovieInterface* NewMovieDecoder();
// Destroys an object made by NewMovieDecoder through its virtual destructor; null does nothing.
void DeleteMovieDecoder(MovieInterface* movie);

}  // namespace qb

#endif  // QB_INTERFACE_MOVIE_FACTORY_H
