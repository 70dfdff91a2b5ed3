/* qobz: playback of QOBZ movies (RIFF form "QOBZ"), the extension functions.
 *
 * Plain exported C functions beside the movie object's table: the library's version, a movie's frame
 * count, duration and restart points, the current position, frame-exact seeking, movies read by the
 * host's own code, and movies stored inside a larger file. Every function takes a movie object made
 * by Qb_New or QB_C_New of the same library: declared as QbMovie* in C and as MovieInterface* in C++
 * (one prototype each, the same exported symbol). Like the table's operations, these are called from
 * one host thread at a time per object.
 *
 * Usable from C and C++, alone or together with <qobz/qobz.h> and <qobz/qobz_c.h>. In C it includes
 * <qobz/qobz_c.h>, in C++ <qobz/qobz.h>.
 *
 * Records begin with structSize, which the caller sets to sizeof the record it was compiled with, so
 * that later versions of the library can grow them; 64-bit fields come first after it, at 8-byte
 * offsets, so the layout is the same under every compiler (pinned at the end of this file).
 *
 * Results are QBX_* codes; QBX_OK is 0.
 */
#ifndef QOBZ_QOBZ_EXT_H
#define QOBZ_QOBZ_EXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "qobz/qobz.h"
#else
#include "qobz/qobz_c.h"
#endif

/* The C++ types the prototypes name: the ones <qobz/qobz.h> declares in namespace qobz, so that the
 * prototypes hold with and without QB_NO_GLOBAL_NAMES. */
#ifdef __cplusplus
#define QBX_CXX_MOVIE ::qobz::MovieInterface
#define QBX_CXX_OPEN_OPTIONS ::qobz::OpenOptions
#endif

/* Result codes. */
#define QBX_OK 0
#define QBX_ERROR_ARGUMENT 1 /* null pointer, bad structSize, unknown flag */
#define QBX_ERROR_NO_MOVIE 2 /* no movie is open on the object */
#define QBX_ERROR_RANGE 3    /* frame index past the end, or a range outside the file */
#define QBX_ERROR_IO 4       /* the file is missing or unreadable; a stream's callbacks failed */
#define QBX_ERROR_MEMORY 5   /* memory could not be obtained */
#define QBX_ERROR_FORMAT 6   /* not a movie, or its header or MOVI list is missing or does not parse */

/* QbMovieInfo flags. */
#define QBX_INFO_CUT_OFF 1u /* the data ends inside a frame list or inside MOVI */

/* QbX_SeekToFrame flags. */
#define QBX_SEEK_KEY_FRAME 1u /* land on the last restart point at or before the target */

/* Calling convention of the callbacks in QbStreamFunctions: __cdecl on 32-bit Windows. */
#define QBX_CALLBACK QB_CDECL

#ifdef __cplusplus
extern "C" {
#endif

/* What QbX_GetMovieInfo reports. Set structSize to sizeof(QbMovieInfo) before the call. */
typedef struct QbMovieInfo {
    uint32_t structSize;    /* set by the caller */
    uint32_t reserved;      /* 0 */
    uint64_t byteSize;      /* bytes of the movie: memory size, file size, or range length */
    double duration;        /* frameCount / frameRate in seconds; 0 when frameRate is 0 */
    uint32_t frameCount;    /* frame lists in MOVI that are wholly present: frames one pass plays */
    uint32_t keyFrameCount; /* restart points (see QbX_GetKeyFrames) */
    float frameRate;        /* the rate the movie plays at, after the options' override */
    uint32_t flags;         /* QBX_INFO_* */
} QbMovieInfo;

/* The host's reader of a movie for QbX_OpenStream. While the movie plays the callbacks are called
 * from the movie's reader thread (with synchronous reading, from the thread calling NextFrame);
 * during QbX_OpenStream, Rewind, a seek and the first QbX_GetMovieInfo, from the calling thread.
 * Always one call at a time, and never after close.
 *   read: copies up to size bytes from the movie's byte offset into buffer; returns the bytes read,
 *         fewer than asked only at the end of the data, or -1 on error.
 *   size: the movie's total bytes, or -1 when unknown.
 *   close: may be null; called exactly once when the movie is closed or the object destroyed, and
 *         also when QbX_OpenStream fails. */
typedef struct QbStreamFunctions {
    uint32_t structSize; /* set by the caller */
    uint32_t reserved;   /* 0 */
    int64_t(QBX_CALLBACK* read)(void* user, uint64_t offset, void* buffer, uint32_t size);
    int64_t(QBX_CALLBACK* size)(void* user);
    void(QBX_CALLBACK* close)(void* user);
} QbStreamFunctions;

/* The library's version: (major << 16) | (minor << 8) | patch. */
QB_API uint32_t QB_CDECL QbX_GetVersion(void);

#ifdef __cplusplus
/* C++ view: the movie object as MovieInterface. */

/* Frame count, duration, restart points, byte size and whether the movie is cut off. Decodes no
 * picture and does not disturb playback; the first call on a file walks its frame list headers with
 * reads of its own, later calls return the kept result. */
QB_API int32_t QB_CDECL QbX_GetMovieInfo(QBX_CXX_MOVIE* movie, QbMovieInfo* info);
/* The index in the current pass of the frame whose pictures and sound the host now holds. */
QB_API int32_t QB_CDECL QbX_GetPosition(QBX_CXX_MOVIE* movie, uint32_t* frameIndex);
/* Flags 0: afterwards the movie is exactly as if opened (or rewound) and advanced with NextFrame to
 * frameIndex. QBX_SEEK_KEY_FRAME: lands on the last restart point at or before frameIndex instead.
 * frameIndex past the last frame: QBX_ERROR_RANGE, and the movie is left as it was. */
QB_API int32_t QB_CDECL QbX_SeekToFrame(QBX_CXX_MOVIE* movie, uint32_t frameIndex, uint32_t flags);
/* The restart points (key frames) in order: *count gets their total, at most capacity are written
 * to frames (which may be null when capacity is 0). A frame whose following P-frame turns out, when a
 * seek first needs it, to use blocks from before it leaves the list. */
QB_API int32_t QB_CDECL QbX_GetKeyFrames(QBX_CXX_MOVIE* movie, uint32_t* frames, uint32_t capacity, uint32_t* count);
/* Opens a movie that the host's callbacks read, streamed as OpenFile streams a file. */
QB_API int32_t QB_CDECL QbX_OpenStream(QBX_CXX_MOVIE* movie, const QbStreamFunctions* functions, void* user,
                                       const QBX_CXX_OPEN_OPTIONS* options);
/* Opens the movie stored at offset for length bytes (0: to the end of the file) inside a file. */
QB_API int32_t QB_CDECL QbX_OpenFileRange(QBX_CXX_MOVIE* movie, const char* path, uint64_t offset, uint64_t length,
                                          const QBX_CXX_OPEN_OPTIONS* options);
/* Why the last open on this object failed, or QBX_OK after a successful one. */
QB_API int32_t QB_CDECL QbX_GetLastError(QBX_CXX_MOVIE* movie);

#else
/* C view: the movie object as QbMovie. The functions behave as described for C++ above. */

QB_API int32_t QB_CDECL QbX_GetMovieInfo(QbMovie* movie, QbMovieInfo* info);
QB_API int32_t QB_CDECL QbX_GetPosition(QbMovie* movie, uint32_t* frameIndex);
QB_API int32_t QB_CDECL QbX_SeekToFrame(QbMovie* movie, uint32_t frameIndex, uint32_t flags);
QB_API int32_t QB_CDECL QbX_GetKeyFrames(QbMovie* movie, uint32_t* frames, uint32_t capacity, uint32_t* count);
QB_API int32_t QB_CDECL QbX_OpenStream(QbMovie* movie, const QbStreamFunctions* functions, void* user,
                                       const QbOpenOptions* options);
QB_API int32_t QB_CDECL QbX_OpenFileRange(QbMovie* movie, const char* path, uint64_t offset, uint64_t length,
                                          const QbOpenOptions* options);
QB_API int32_t QB_CDECL QbX_GetLastError(QbMovie* movie);
#endif

/* Layout checks: a negative array size stops the compilation when a record is not as the library
 * lays it out. */
#define QBX_CHECK(name, condition) typedef char qbx_check_##name[(condition) ? 1 : -1]
QBX_CHECK(info_size, sizeof(QbMovieInfo) == 40);
QBX_CHECK(info_byte_size, offsetof(QbMovieInfo, byteSize) == 8);
QBX_CHECK(info_duration, offsetof(QbMovieInfo, duration) == 16);
QBX_CHECK(info_frame_count, offsetof(QbMovieInfo, frameCount) == 24);
QBX_CHECK(info_key_frame_count, offsetof(QbMovieInfo, keyFrameCount) == 28);
QBX_CHECK(info_frame_rate, offsetof(QbMovieInfo, frameRate) == 32);
QBX_CHECK(info_flags, offsetof(QbMovieInfo, flags) == 36);
QBX_CHECK(stream_read, offsetof(QbStreamFunctions, read) == 8);
QBX_CHECK(stream_size, offsetof(QbStreamFunctions, size) == 8 + sizeof(void*));
QBX_CHECK(stream_close, offsetof(QbStreamFunctions, close) == 8 + 2 * sizeof(void*));
QBX_CHECK(stream_record, sizeof(QbStreamFunctions) == 8 + 3 * sizeof(void*));
#undef QBX_CHECK

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QOBZ_QOBZ_EXT_H */
