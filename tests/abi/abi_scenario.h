/* A host's whole conversation with the library, written in C against <qobz/qobz_c.h>: every one of the
 * 23 operations through the table and the four exports, on the fixture movie of abi_fixture.h. The
 * code uses no C library at all, so that hosts without a C runtime can run it too; each host supplies
 * the exports it looked up, the movie's bytes and a way to print. */
#ifndef QB_TESTS_ABI_SCENARIO_H
#define QB_TESTS_ABI_SCENARIO_H

#include <stdint.h>

#include "qobz/qobz_c.h"
#include "qobz/qobz_ext.h"

/* The extension functions of <qobz/qobz_ext.h>, as a host finds them by name (in this order). */
typedef struct QbtExtensions {
    uint32_t(QB_CDECL* getVersion)(void);
    int32_t(QB_CDECL* getMovieInfo)(QbMovie* movie, QbMovieInfo* info);
    int32_t(QB_CDECL* getPosition)(QbMovie* movie, uint32_t* frameIndex);
    int32_t(QB_CDECL* seekToFrame)(QbMovie* movie, uint32_t frameIndex, uint32_t flags);
    int32_t(QB_CDECL* getKeyFrames)(QbMovie* movie, uint32_t* frames, uint32_t capacity, uint32_t* count);
    int32_t(QB_CDECL* openStream)(QbMovie* movie, const QbStreamFunctions* functions, void* user,
                                  const QbOpenOptions* options);
    int32_t(QB_CDECL* openFileRange)(QbMovie* movie, const char* path, uint64_t offset, uint64_t length,
                                     const QbOpenOptions* options);
    int32_t(QB_CDECL* getLastError)(QbMovie* movie);
} QbtExtensions;

#define QBT_EXTENSION_COUNT 8
#define QBT_EXTENSION_NAMES                                                                             \
    {                                                                                                   \
        "QbX_GetVersion", "QbX_GetMovieInfo", "QbX_GetPosition", "QbX_SeekToFrame", "QbX_GetKeyFrames", \
            "QbX_OpenStream", "QbX_OpenFileRange", "QbX_GetLastError"                                   \
    }

typedef struct QbtHost {
    /* The exports, as the host found them. Qb_New and Qb_Delete hand out the same object that the C
     * names do; C sees it as a QbMovie. */
    QbMovie*(QB_CDECL* cNew)(void);
    void(QB_CDECL* cDelete)(QbMovie* movie);
    QbMovie*(QB_CDECL* cppNew)(void);
    void(QB_CDECL* cppDelete)(QbMovie* movie);
    QbtExtensions ext;
    /* The fixture's bytes; they stay valid while the scenario runs. Its file, for the range opens. */
    const uint8_t* movie;
    uint32_t movieSize;
    const char* moviePath;
    int streamCloses; /* counted by the scenario's stream functions */
    /* Prints one line: a failed check's source line number and its text. */
    void (*fail)(int line, const char* text);
    int checks;
    int failures;
} QbtHost;

/* Plays the fixture through every operation; counts checks and failures in *host. Takes a void
 * pointer so that a host can start it through a plain cdecl function pointer. */
void QbtPlayFixture(void* host);

/* Fills ext from the addresses found for QBT_EXTENSION_NAMES, in order. */
void QbtSetExtensions(QbtExtensions* ext, void* const addresses[QBT_EXTENSION_COUNT]);

/* Writes the decimal digits of value and a terminating zero into text (at least 11 bytes). */
void QbtDecimal(uint32_t value, char* text);

#endif /* QB_TESTS_ABI_SCENARIO_H */
