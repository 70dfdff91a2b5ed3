// The library's four exported functions. Everything else in the library is hidden.
#include "interface/movie_factory.h"

#if defined(_WIN32)
#define QB_EXPORT
#else
#define QB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

QB_EXPORT MovieInterface* QB_CDECL Qb_New(void) { return qb::NewMovieDecoder(); }
QB_EXPORT void QB_CDECL Qb_Delete(MovieInterface* movie) { qb::DeleteMovieDecoder(movie); }
QB_EXPORT MovieInterface* QB_CDECL QB_C_New(void) { return qb::NewMovieDecoder(); }
QB_EXPORT void QB_CDECL QB_C_Delete(MovieInterface* movie) { qb::DeleteMovieDecoder(movie); }

}  // extern "C"
