// The library's four exported functions, the only symbols it exports (the Windows .def file and the
// Linux version script pin the list). QB_C_New and QB_C_Delete are the same functions typed for the C
// view of the object, whose first member is the table pointer that every C++ object starts with.
//
// On 32-bit Windows a host may call with its stack aligned to 4 bytes only. The whole library is
// compiled assuming no more than that (-mincoming-stack-boundary=2), and the exports realign besides,
// so that nothing below them, the statically linked runtime included, sees a misaligned stack.
#include "interface/movie_factory.h"
#include "qobz/qobz.h"
#include "qobz/qobz_c.h"

#if defined(_WIN32)
#define QB_EXPORT
#else
#define QB_EXPORT __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && defined(__i386__)
#define QB_REALIGN __attribute__((force_align_arg_pointer))
#else
#define QB_REALIGN
#endif

extern "C" {

QB_EXPORT QB_REALIGN MovieInterface* QB_CDECL Qb_New(void) { return qb::NewMovieDecoder(); }

QB_EXPORT QB_REALIGN void QB_CDECL Qb_Delete(MovieInterface* movie) { qb::DeleteMovieDecoder(movie); }

QB_EXPORT QB_REALIGN QbMovie* QB_CDECL QB_C_New(void) { return reinterpret_cast<QbMovie*>(qb::NewMovieDecoder()); }

QB_EXPORT QB_REALIGN void QB_CDECL QB_C_Delete(QbMovie* movie) {
    qb::DeleteMovieDecoder(reinterpret_cast<MovieInterface*>(movie));
}

}  // extern "C"
