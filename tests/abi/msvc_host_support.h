/* What the hosts built with the Microsoft ABI (clang --target=i686-pc-windows-msvc or
 * x86_64-pc-windows-msvc, linked with lld-link, no C runtime, kernel32 only) need to run: an entry
 * point that loads the library and the fixture named on the command line, and printing; on 32-bit
 * Windows two assembly helpers that call code with a stack aligned to 4 bytes only, on 64-bit Windows
 * proxies that check every call's callee-saved registers (msvc_host_x64.c).
 *
 * Built with QBT_LINKED defined, the entry point takes the four exports from the import library
 * qobz.lib, as a Visual Studio project links the DLL, and ignores the library argument. */
#ifndef QB_TESTS_ABI_MSVC_HOST_SUPPORT_H
#define QB_TESTS_ABI_MSVC_HOST_SUPPORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the entry point found. Exports are the raw addresses GetProcAddress returned. */
typedef struct QbtLoaded {
    void* qbNew;
    void* qbDelete;
    void* qbCNew;
    void* qbCDelete;
    void* ext[8]; /* the extension functions, in the order of QBT_EXTENSION_NAMES (abi_scenario.h) */
    const uint8_t* movie;
    uint32_t movieSize;
    const char* moviePath;
} QbtLoaded;

/* Each host defines this; its result is the process's exit code. */
int QbtMain(const QbtLoaded* loaded);

void QbtPrint(const char* text);
void QbtPrintNumber(uint32_t value);

#if defined(_M_IX86)
/* Calls fn(context) with ESP at the call instruction equal to 16 x k + residue, residue one of 0,
 * 4, 8, 12, so the code it runs sees every misalignment in turn. */
void QbtRunMisaligned(void (*fn)(void*), void* context, uint32_t residue);

/* One call made by QbtInvoke. The offsets are fixed: the assembly reads and writes them. */
typedef struct QbtCall {
    void* function;    /*  0 */
    uint32_t ecx;      /*  4: `this` for a table operation */
    uint32_t edx;      /*  8 */
    uint32_t argCount; /* 12: stack arguments, at most 8 */
    uint32_t args[8];  /* 16: pushed from last to first */
    uint32_t residue;  /* 48: ESP at the call instruction is 16 x k + residue */
    uint32_t eax;      /* 52: results */
    uint32_t edxOut;   /* 56 */
    uint32_t popped;   /* 60: bytes of arguments the callee removed */
    uint32_t saved[4]; /* 64: EBX, ESI, EDI, EBP after the call */
} QbtCall;

/* The values QbtInvoke loads into EBX, ESI, EDI and EBP before the call; a callee must give them back. */
extern const uint32_t kQbtSentinels[4];

/* Calls call->function with the given registers and stack arguments and records what came back. */
void QbtInvoke(QbtCall* call);
#endif

#if defined(_M_X64)
/* Checking proxies. *checked becomes a copy of *loaded whose four exports hand out and take proxy
 * objects, and whose extension functions take them (see QbtCheckedFunction): a proxy's table has the 23 slots, each a
 * stub that calls the real object's operation with RBX, RBP, RDI, RSI, R12-R15 and XMM6-XMM15 loaded with sentinel
 * values and checks afterwards that the operation gave every one of them and RSP back, kept the MXCSR and x87 control
 * words and left the direction flag clear. The exports themselves are checked the same way. Objects are passed on
 * untouched, so the proxy is the object as far as the host can tell. */
void QbtCheckedExports(const QbtLoaded* loaded, QbtLoaded* checked);

/* A checked stub for any other exported function (at most 12): it runs the function as the exports
 * are run, with a proxy given as its first argument replaced by the real object. */
void* QbtCheckedFunction(void* function);

/* Prints every slot, export or further function that broke the calling convention, and every slot
 * or export never called through a proxy; returns how many that were. */
int QbtCheckedVerdict(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QB_TESTS_ABI_MSVC_HOST_SUPPORT_H */
