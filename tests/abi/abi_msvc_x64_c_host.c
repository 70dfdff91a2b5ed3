/* The C host of the 64-bit DLL built with the Microsoft ABI against <qobz/qobz_c.h> and
 * <qobz/qobz_ext.h>. It plays the fixture through the shared scenario twice: on the library's own
 * objects, and on checking proxies (msvc_host_x64.c) that run every table operation, export and
 * extension function with sentinel values in RBX, RBP, RDI, RSI, R12-R15 and XMM6-XMM15 and check
 * that each comes back, as do RSP and the control words. The scenario checks slot
 * 22's 48 written bytes, the guard bytes around them and the object's bytes. */
#include "abi_fixture.h"
#include "abi_scenario.h"
#include "msvc_host_support.h"

static void PrintFailure(int line, const char* text) {
    QbtPrint("abi_scenario.c:");
    QbtPrintNumber((uint32_t)line);
    QbtPrint(": check failed: ");
    QbtPrint(text);
    QbtPrint("\n");
}

static void Play(const QbtLoaded* loaded, QbtHost* host) {
    host->cNew = (QbMovie * (QB_CDECL*)(void)) loaded->qbCNew;
    host->cDelete = (void(QB_CDECL*)(QbMovie*))loaded->qbCDelete;
    host->cppNew = (QbMovie * (QB_CDECL*)(void)) loaded->qbNew;
    host->cppDelete = (void(QB_CDECL*)(QbMovie*))loaded->qbDelete;
    QbtSetExtensions(&host->ext, loaded->ext);
    host->movie = loaded->movie;
    host->movieSize = loaded->movieSize;
    host->moviePath = loaded->moviePath;
    host->fail = PrintFailure;
    QbtPlayFixture(host);
}

int QbtMain(const QbtLoaded* loaded) {
    QbtHost host;
    QbtLoaded checked;
    int registerFailures;
    host.checks = 0;
    host.failures = 0;
    Play(loaded, &host);
    QbtCheckedExports(loaded, &checked);
    Play(&checked, &host);
    registerFailures = QbtCheckedVerdict();
    QbtPrint("abi_msvc_x64_c_host: ");
    QbtPrintNumber((uint32_t)host.checks);
    QbtPrint(" checks, ");
    QbtPrintNumber((uint32_t)(host.failures + registerFailures));
    QbtPrint(" failed\n");
    return host.failures == 0 && registerFailures == 0 && host.checks > 0 ? 0 : 1;
}
