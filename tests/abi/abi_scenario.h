/* A host's whole conversation with the library, written in C against <qobz/qobz_c.h>: every one of the
 * 23 operations through the table and the four exports, on the fixture movie of abi_fixture.h. The
 * code uses no C library at all, so that hosts without a C runtime can run it too; each host supplies
 * the exports it looked up, the movie's bytes and a way to print. */
#ifndef QB_TESTS_ABI_SCENARIO_H
#define QB_TESTS_ABI_SCENARIO_H

#include <stdint.h>

#include "qobz/qobz_c.h"

typedef struct QbtHost {
    /* The exports, as the host found them. Qb_New and Qb_Delete hand out the same object that the C
     * names do; C sees it as a QbMovie. */
    QbMovie*(QB_CDECL* cNew)(void);
    void(QB_CDECL* cDelete)(QbMovie* movie);
    QbMovie*(QB_CDECL* cppNew)(void);
    void(QB_CDECL* cppDelete)(QbMovie* movie);
    /* The fixture's bytes; they stay valid while the scenario runs. */
    const uint8_t* movie;
    uint32_t movieSize;
    /* Prints one line: a failed check's source line number and its text. */
    void (*fail)(int line, const char* text);
    int checks;
    int failures;
} QbtHost;

/* Plays the fixture through every operation; counts checks and failures in *host. Takes a void
 * pointer so that a host can start it through a plain cdecl function pointer. */
void QbtPlayFixture(void* host);

/* Writes the decimal digits of value and a terminating zero into text (at least 11 bytes). */
void QbtDecimal(uint32_t value, char* text);

#endif /* QB_TESTS_ABI_SCENARIO_H */
