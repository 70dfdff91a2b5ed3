/* qobz: playback of QOBZ movies (RIFF form "QOBZ"), the C view.
 *
 * The same movie object that <qobz/qobz.h> describes for C++, seen from C: a QbMovie is a struct whose
 * first member points to the object's table of 23 operations, declared here as function pointers with
 * the calling convention compiled C++ uses for virtual calls on the target. Create an object with
 * QB_C_New, call its operations through the table, destroy it with QB_C_Delete:
 *
 *     QbMovie* movie = QB_C_New();
 *     if (movie && movie->vtbl->OpenMemory(QB_SELF(movie), bytes, size, NULL) == 0) {
 *         QbPlaybackStats stats;
 *         while (movie->vtbl->NextFrame(QB_SELF(movie))) { ... }
 *         QB_GET_STATISTICS(movie, &stats);
 *         movie->vtbl->Close(QB_SELF(movie));
 *     }
 *     QB_C_Delete(movie);
 *
 * Every operation takes the object first, written QB_SELF(movie) so that one call site compiles with
 * every compiler (see QB_THISCALL below). Results declared QbBool are one byte, nonzero meaning true.
 *
 * This header may be included together with <qobz/qobz.h> in one C++ translation unit; the names here
 * carry the prefixes Qb and QB_ so that nothing clashes.
 */
#ifndef QOBZ_QOBZ_C_H
#define QOBZ_QOBZ_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define QB_C_WIN32_X86 1
#else
#define QB_C_WIN32_X86 0
#endif

/* Calling convention of the exported functions: the C default, stated explicitly so that a host
 * compiled with another default still calls them correctly. */
#ifndef QB_CDECL
#if QB_C_WIN32_X86
#define QB_CDECL __cdecl
#else
#define QB_CDECL
#endif
#endif

/* Hosts may define QB_API (for example as __declspec(dllimport)) before including this header. */
#ifndef QB_API
#define QB_API
#endif

/* Calling convention of the table's operations.
 *
 * 32-bit Windows: C++ virtual calls use thiscall: the object in ECX, the other arguments on the stack
 * from right to left, removed by the callee. GCC and clang accept the thiscall attribute on function
 * pointers. Microsoft's C compiler does not, so there the table uses fastcall with an unused second
 * parameter: the object in ECX, the unused value in EDX, the rest on the stack and removed by the
 * callee, which is the same call. QB_SELF(movie) supplies the unused value where it is needed, so a
 * call written movie->vtbl->Op(QB_SELF(movie), ...) is right for both. A host may define
 * QB_C_USE_FASTCALL to 1 to choose the fastcall form with any compiler.
 *
 * Elsewhere the operations are plain C functions taking the object as their first argument. */
#ifndef QB_C_USE_FASTCALL
#if QB_C_WIN32_X86 && defined(_MSC_VER) && !defined(__clang__)
#define QB_C_USE_FASTCALL 1
#else
#define QB_C_USE_FASTCALL 0
#endif
#endif

#if QB_C_WIN32_X86 && QB_C_USE_FASTCALL
#define QB_THISCALL __fastcall
#define QB_SELF_PARAM(self) QbMovie *self, int32_t qbUnusedEdx
#define QB_SELF(movie) (movie), 0
#elif QB_C_WIN32_X86
#define QB_THISCALL __attribute__((thiscall))
#define QB_SELF_PARAM(self) QbMovie* self
#define QB_SELF(movie) (movie)
#else
#define QB_THISCALL
#define QB_SELF_PARAM(self) QbMovie* self
#define QB_SELF(movie) (movie)
#endif

/* Nonzero means true; one byte, as results and as fields. */
typedef uint8_t QbBool;

/* Track kinds; track queries take a mask of them. */
#define QB_TRACK_VIDEO 1u
#define QB_TRACK_SOUND 2u
#define QB_TRACK_ALL 3u

/* Pixel formats of GetVideoFrame's destination. */
#define QB_PIXEL_RGB555 1u /* 16 bits, 0RRRRRGGGGGBBBBB */
#define QB_PIXEL_RGB565 2u /* 16 bits, RRRRRGGGGGGBBBBB */
#define QB_PIXEL_XRGB32 3u /* 32 bits, 0x00RRGGBB */

/* Optional settings for OpenMemory and OpenFile; copied during the call. */
typedef struct QbOpenOptions {
    float frameRate;            /* above 0: replaces the file's rate; otherwise the file's rate */
    uint32_t bufferSectors;     /* OpenFile: ring size in 2048-byte sectors, 128..4096, else 1024 */
    int32_t loopCount;          /* restarts after the last frame; negative loops until Close */
    uint8_t allowFrameSkip;     /* nonzero: frames found late are not converted */
    uint8_t synchronousReading; /* OpenFile, nonzero: no reader thread, refills inside NextFrame */
    uint8_t reserved[2];        /* set to 0 */
} QbOpenOptions;

/* The movie's std_ chunk. */
typedef struct QbMovieHeader {
    uint32_t headerWord; /* not interpreted by the library */
    float frameRate;     /* frames per second as stored in the file */
} QbMovieHeader;

/* A video track's vtrk chunk, as stored in the file. */
typedef struct QbVideoTrackHeader {
    uint32_t trackNumber;
    uint32_t reserved1[6];
    uint32_t width;
    uint32_t height;
    uint32_t reserved2[8];
} QbVideoTrackHeader;

/* A sound track's strk chunk, as stored in the file. */
typedef struct QbAudioTrackHeader {
    uint32_t trackNumber;
    uint32_t coding; /* 0 PCM, 1 ADPCM */
    uint32_t reserved[5];
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
} QbAudioTrackHeader;

/* What GetTrackDescriptor returns: the kind, then the track's header as read from the file. A video
 * descriptor is 72 bytes, a sound descriptor 44; code that does not know the kind reads only `kind`
 * and the header's first field. */
typedef struct QbTrackDescriptor {
    uint32_t kind;
    union QbTrackHeader {
        QbVideoTrackHeader video;
        QbAudioTrackHeader audio;
    } header;
} QbTrackDescriptor;

/* Timing statistics returned by GetStatistics. */
typedef struct QbPlaybackStats {
    float frameRate;
    float achievedFrameRate;
    float shownFrameRate;
    uint32_t frames;
    int32_t droppedFrames;
    float decodePercent;
    float convertPercent;
    float readPercent;
    uint32_t slowestFrame;
    uint32_t runnerUpFrame;
    float slowestFrameRate;
    float runnerUpFrameRate;
} QbPlaybackStats;

typedef struct QbMovie QbMovie;

/* GCC, when pedantic, notes that thiscall is meant for class methods; on these pointers it is meant. */
#if QB_C_WIN32_X86 && !QB_C_USE_FASTCALL && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#define QB_C_QUIET_THISCALL 1
#endif

/* The object's table, in table order. The operations behave as MovieInterface's in <qobz/qobz.h>
 * describe; every operation of one object is called from one thread at a time. */
typedef struct QbMovieVtbl {
    /* 0 */ int32_t(QB_THISCALL* OpenMemory)(QB_SELF_PARAM(self), const void* data, uint32_t size,
                                             const QbOpenOptions* options);
    /* 1 */ int32_t(QB_THISCALL* OpenFile)(QB_SELF_PARAM(self), const char* path, const QbOpenOptions* options);
    /* 2 */ int32_t(QB_THISCALL* Close)(QB_SELF_PARAM(self));
    /* 3 */ int32_t(QB_THISCALL* Rewind)(QB_SELF_PARAM(self));
    /* 4 */ const QbMovieHeader*(QB_THISCALL* GetMovieHeader)(QB_SELF_PARAM(self));
    /* 5 */ const char*(QB_THISCALL* GetName)(QB_SELF_PARAM(self));
    /* 6 */ const char*(QB_THISCALL* GetInfo)(QB_SELF_PARAM(self));
    /* 7 */ int32_t(QB_THISCALL* GetTrackCount)(QB_SELF_PARAM(self), uint32_t kindMask);
    /* 8 */ const QbTrackDescriptor*(QB_THISCALL* GetTrackDescriptor)(QB_SELF_PARAM(self), int32_t index,
                                                                      uint32_t kindMask);
    /* 9 */ const char*(QB_THISCALL* GetTrackName)(QB_SELF_PARAM(self), int32_t index, uint32_t kindMask);
    /* 10 */ const char*(QB_THISCALL* GetTrackInfo)(QB_SELF_PARAM(self), int32_t index, uint32_t kindMask);
    /* 11 */ int32_t(QB_THISCALL* GetVideoFrame)(QB_SELF_PARAM(self), int32_t track, int32_t x, int32_t y,
                                                 uint32_t width, uint32_t height, int32_t pitch, void* destination,
                                                 uint32_t pixelFormat);
    /* 12 */ int32_t(QB_THISCALL* GetAudioSize)(QB_SELF_PARAM(self), int32_t track);
    /* 13 */ void(QB_THISCALL* GetAudioData)(QB_SELF_PARAM(self), int32_t track, void* region1, int32_t length1,
                                             void* region2, int32_t length2);
    /* 14 */ void(QB_THISCALL* EnableTrack)(QB_SELF_PARAM(self), int32_t index, uint32_t kindMask);
    /* 15 */ void(QB_THISCALL* DisableTrack)(QB_SELF_PARAM(self), int32_t index, uint32_t kindMask);
    /* 16 */ QbBool(QB_THISCALL* IsTrackEnabled)(QB_SELF_PARAM(self), int32_t index, uint32_t kindMask);
    /* 17 */ uint32_t(QB_THISCALL* GetFrameNumber)(QB_SELF_PARAM(self));
    /* 18 */ QbBool(QB_THISCALL* NextFrame)(QB_SELF_PARAM(self));
    /* 19 */ QbBool(QB_THISCALL* IsFrameDue)(QB_SELF_PARAM(self));
    /* 20 */ void(QB_THISCALL* TogglePause)(QB_SELF_PARAM(self));
    /* 21 */ QbBool(QB_THISCALL* IsPaused)(QB_SELF_PARAM(self));
    /* 22: GetStatistics, which C++ declares as returning the 48-byte record by value. How compiled C++
     * passes the result's address differs by target, so the slot is declared in the explicit form
     * that matches it; call it through QB_GET_STATISTICS(movie, out), which works on every target.
     *   32-bit Windows (Microsoft's C++ layout): the object in ECX, the result address at [esp+4],
     *     removed by the callee, returned in EAX.
     *   64-bit Windows (Microsoft's C++ layout): the object in RCX, the result address in RDX, returned
     *     in RAX.
     *   x86-64 elsewhere (Itanium C++ ABI, System V): the result address in RDI, the object in RSI,
     *     returned in RAX.
     *   Other targets (Itanium C++ ABI): a member function returns a record the way a C function
     *     does, so the slot is a C function returning the record by value. */
#if QB_C_WIN32_X86 || defined(_WIN64)
#define QB_C_STATISTICS_FORM 1
    /* 22 */ QbPlaybackStats*(QB_THISCALL* GetStatistics)(QB_SELF_PARAM(self), QbPlaybackStats* out);
#elif defined(__x86_64__)
#define QB_C_STATISTICS_FORM 2
    /* 22 */ QbPlaybackStats* (*GetStatistics)(QbPlaybackStats* out, QbMovie* self);
#else
#define QB_C_STATISTICS_FORM 3
    /* 22 */ QbPlaybackStats (*GetStatistics)(QbMovie* self);
#endif
} QbMovieVtbl;

#ifdef QB_C_QUIET_THISCALL
#pragma GCC diagnostic pop
#undef QB_C_QUIET_THISCALL
#endif

/* A movie object: its first member is the table. The rest of the object is private to the library. */
struct QbMovie {
    const QbMovieVtbl* vtbl;
};

/* Fills *out with movie's statistics and yields out. Evaluates its arguments more than once. */
#if QB_C_STATISTICS_FORM == 1
#define QB_GET_STATISTICS(movie, out) ((movie)->vtbl->GetStatistics(QB_SELF(movie), (out)))
#elif QB_C_STATISTICS_FORM == 2
#define QB_GET_STATISTICS(movie, out) ((movie)->vtbl->GetStatistics((out), (movie)))
#else
/* A function rather than a comma expression, so that a call whose result is unused draws no warning. */
static inline QbPlaybackStats* QbC_GetStatisticsByValue(QbMovie* movie, QbPlaybackStats* out) {
    *out = movie->vtbl->GetStatistics(movie);
    return out;
}
#define QB_GET_STATISTICS(movie, out) QbC_GetStatisticsByValue((movie), (out))
#endif

/* Creates a movie object with no movie open; null when memory cannot be obtained. */
QB_API QbMovie* QB_CDECL QB_C_New(void);
/* Destroys a movie object (open or not), stopping any reader thread first. Null does nothing. */
QB_API void QB_CDECL QB_C_Delete(QbMovie* movie);

/* Layout checks: a negative array size stops the compilation when a record is not as the library
 * lays it out. */
#define QB_C_CHECK(name, condition) typedef char qb_c_check_##name[(condition) ? 1 : -1]
QB_C_CHECK(open_options_size, sizeof(QbOpenOptions) == 16);
QB_C_CHECK(open_options_buffer_sectors, offsetof(QbOpenOptions, bufferSectors) == 4);
QB_C_CHECK(open_options_loop_count, offsetof(QbOpenOptions, loopCount) == 8);
QB_C_CHECK(open_options_allow_frame_skip, offsetof(QbOpenOptions, allowFrameSkip) == 12);
QB_C_CHECK(open_options_synchronous_reading, offsetof(QbOpenOptions, synchronousReading) == 13);
QB_C_CHECK(movie_header_size, sizeof(QbMovieHeader) == 8);
QB_C_CHECK(movie_header_frame_rate, offsetof(QbMovieHeader, frameRate) == 4);
QB_C_CHECK(video_header_size, sizeof(QbVideoTrackHeader) == 68);
QB_C_CHECK(video_header_width, offsetof(QbVideoTrackHeader, width) == 28);
QB_C_CHECK(video_header_height, offsetof(QbVideoTrackHeader, height) == 32);
QB_C_CHECK(audio_header_size, sizeof(QbAudioTrackHeader) == 40);
QB_C_CHECK(audio_header_coding, offsetof(QbAudioTrackHeader, coding) == 4);
QB_C_CHECK(audio_header_channels, offsetof(QbAudioTrackHeader, channels) == 28);
QB_C_CHECK(audio_header_sample_rate, offsetof(QbAudioTrackHeader, sampleRate) == 32);
QB_C_CHECK(audio_header_bits, offsetof(QbAudioTrackHeader, bitsPerSample) == 36);
QB_C_CHECK(descriptor_size, sizeof(QbTrackDescriptor) == 72);
QB_C_CHECK(descriptor_header, offsetof(QbTrackDescriptor, header) == 4);
QB_C_CHECK(sound_descriptor_size, 4 + sizeof(QbAudioTrackHeader) == 44);
QB_C_CHECK(stats_size, sizeof(QbPlaybackStats) == 48);
QB_C_CHECK(stats_frames, offsetof(QbPlaybackStats, frames) == 12);
QB_C_CHECK(stats_dropped, offsetof(QbPlaybackStats, droppedFrames) == 16);
QB_C_CHECK(stats_decode, offsetof(QbPlaybackStats, decodePercent) == 20);
QB_C_CHECK(stats_read, offsetof(QbPlaybackStats, readPercent) == 28);
QB_C_CHECK(stats_slowest, offsetof(QbPlaybackStats, slowestFrame) == 32);
QB_C_CHECK(stats_runner_up_rate, offsetof(QbPlaybackStats, runnerUpFrameRate) == 44);
QB_C_CHECK(table_size, sizeof(QbMovieVtbl) == 23 * sizeof(void*));
QB_C_CHECK(table_statistics_slot, offsetof(QbMovieVtbl, GetStatistics) == 22 * sizeof(void*));
QB_C_CHECK(bool_size, sizeof(QbBool) == 1);
#undef QB_C_CHECK

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QOBZ_QOBZ_C_H */
