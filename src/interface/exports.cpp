// The library's exported functions, the only symbols it exports (the Windows .def file and the
// Linux version script pin the list): the four that make and destroy movie objects, and the
// extension functions of qobz/qobz_ext.h and qobz/qobz_visible.h. QB_C_New and QB_C_Delete are the
// same functions typed for the C view of the object, whose first member is the table pointer that
// every C++ object starts with; the extension functions take the object in either view.
//
// On 32-bit Windows a host may call with its stack aligned to 4 bytes only. The whole library is
// compiled assuming no more than that (-mincoming-stack-boundary=2), and the exports realign besides,
// so that nothing below them, the statically linked runtime included, sees a misaligned stack.
#include <string.h>

#include "container/visible_size.h"
#include "interface/movie_decoder.h"
#include "interface/movie_factory.h"
#include "interface/streaming_movie_decoder.h"
#include "qobz/qobz.h"
#include "qobz/qobz_c.h"
#include "qobz/qobz_ext.h"
#include "qobz/qobz_visible.h"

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

#ifndef QB_VERSION_MAJOR
#error "the build defines QB_VERSION_MAJOR, QB_VERSION_MINOR and QB_VERSION_PATCH"
#endif

namespace {

// Every object the factory hands out is a StreamingMovieDecoder.
qb::StreamingMovieDecoder* Movie(QBX_CXX_MOVIE* movie) { return static_cast<qb::StreamingMovieDecoder*>(movie); }

}  // namespace

extern "C" {

QB_EXPORT QB_REALIGN MovieInterface* QB_CDECL Qb_New(void) { return qb::NewMovieDecoder(); }

QB_EXPORT QB_REALIGN void QB_CDECL Qb_Delete(MovieInterface* movie) { qb::DeleteMovieDecoder(movie); }

QB_EXPORT QB_REALIGN QbMovie* QB_CDECL QB_C_New(void) { return reinterpret_cast<QbMovie*>(qb::NewMovieDecoder()); }

QB_EXPORT QB_REALIGN void QB_CDECL QB_C_Delete(QbMovie* movie) {
    qb::DeleteMovieDecoder(reinterpret_cast<MovieInterface*>(movie));
}

QB_EXPORT QB_REALIGN uint32_t QB_CDECL QbX_GetVersion(void) {
    return (uint32_t{QB_VERSION_MAJOR} << 16) | (uint32_t{QB_VERSION_MINOR} << 8) | uint32_t{QB_VERSION_PATCH};
}

QB_EXPORT QB_REALIGN int32_t QB_CDECL QbX_GetMovieInfo(QBX_CXX_MOVIE* movie, QbMovieInfo* info) {
    return movie ? Movie(movie)->GetMovieInfo(info) : QBX_ERROR_ARGUMENT;
}

QB_EXPORT QB_REALIGN int32_t QB_CDECL QbX_GetPosition(QBX_CXX_MOVIE* movie, uint32_t* frameIndex) {
    return movie ? Movie(movie)->GetPosition(frameIndex) : QBX_ERROR_ARGUMENT;
}

QB_EXPORT QB_REALIGN int32_t QB_CDECL QbX_SeekToFrame(QBX_CXX_MOVIE* movie, uint32_t frameIndex, uint32_t flags) {
    return movie ? Movie(movie)->SeekToFrame(frameIndex, flags) : QBX_ERROR_ARGUMENT;
}

QB_EXPORT QB_REALIGN int32_t QB_CDECL QbX_GetKeyFrames(QBX_CXX_MOVIE* movie, uint32_t* frames, uint32_t capacity,
                                                       uint32_t* count) {
    return movie ? Movie(movie)->GetKeyFrames(frames, capacity, count) : QBX_ERROR_ARGUMENT;
}

QB_EXPORT QB_REALIGN int32_t QB_CDECL QbX_OpenStream(QBX_CXX_MOVIE* movie, const QbStreamFunctions* functions,
                                                     void* user, const QBX_CXX_OPEN_OPTIONS* options) {
    if (!movie) {
        // The host's reader is done with as on every other failed open.
        if (functions && functions->structSize >= sizeof(QbStreamFunctions) && functions->close) {
            functions->close(user);
        }
        return QBX_ERROR_ARGUMENT;
    }
    return Movie(movie)->OpenStream(functions, user, options);
}

QB_EXPORT QB_REALIGN int32_t QB_CDECL QbX_OpenFileRange(QBX_CXX_MOVIE* movie, const char* path, uint64_t offset,
                                                        uint64_t length, const QBX_CXX_OPEN_OPTIONS* options) {
    return movie ? Movie(movie)->OpenFileRange(path, offset, length, options) : QBX_ERROR_ARGUMENT;
}

QB_EXPORT QB_REALIGN int32_t QB_CDECL QbX_GetLastError(QBX_CXX_MOVIE* movie) {
    return movie ? Movie(movie)->LastError() : QBX_ERROR_ARGUMENT;
}

QB_EXPORT QB_REALIGN int32_t QB_CDECL QbX_ReadVisibleSize(const char* info, uint32_t codedWidth, uint32_t codedHeight,
                                                          uint32_t* width, uint32_t* height, uint32_t* flags) {
    if (!width || !height || !flags) return QBX_ERROR_ARGUMENT;
    const size_t length = info ? strlen(info) : 0;
    if (qb::ReadVisibleSize(info, length, codedWidth, codedHeight, *width, *height)) {
        *flags = QBX_VISIBLE_FOUND;
    } else {
        *flags = qb::HasVisibleSizeLine(info, length) ? QBX_VISIBLE_REJECTED : 0u;
    }
    return QBX_OK;
}

}  // extern "C"
