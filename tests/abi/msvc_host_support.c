/* The little runtime of the Microsoft-ABI hosts. The few kernel32 functions are declared here, since
 * the hosts are built without any Windows SDK; their import library comes from kernel32.def. */
#if defined(QBT_LINKED)
/* Linked through the import library: the headers' prototypes are the DLL's imports. */
#define QB_API __declspec(dllimport)
#endif
#include "msvc_host_support.h"

#include <stddef.h>

#include "abi_scenario.h"

typedef void* Handle;
#define QBT_IMPORT __declspec(dllimport)
#if defined(_M_IX86)
/* On 32-bit x86 the kernel32 functions pop their own arguments; declared as cdecl they would
   unbalance the stack and not match the decorated import names. */
#define QBT_WINAPI __stdcall
#else
#define QBT_WINAPI
#endif
QBT_IMPORT Handle QBT_WINAPI GetStdHandle(uint32_t which);
QBT_IMPORT int QBT_WINAPI WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written, void* overlapped);
/* noreturn matters to QbtEntry: its error branches end here, and the code after them relies on the
   checked pointers being non-null. */
QBT_IMPORT __declspec(noreturn) void QBT_WINAPI ExitProcess(uint32_t code);
QBT_IMPORT const char* QBT_WINAPI GetCommandLineA(void);
QBT_IMPORT Handle QBT_WINAPI LoadLibraryA(const char* path);
QBT_IMPORT Handle QBT_WINAPI GetModuleHandleA(const char* name);
QBT_IMPORT void* QBT_WINAPI GetProcAddress(Handle module, const char* name);
QBT_IMPORT Handle QBT_WINAPI CreateFileA(const char* path, uint32_t access, uint32_t share, void* security,
                                         uint32_t disposition, uint32_t flags, Handle pattern);
QBT_IMPORT uint32_t QBT_WINAPI GetFileSize(Handle file, uint32_t* high);
QBT_IMPORT int QBT_WINAPI ReadFile(Handle file, void* data, uint32_t size, uint32_t* read, void* overlapped);
QBT_IMPORT int QBT_WINAPI CloseHandle(Handle file);
QBT_IMPORT void* QBT_WINAPI VirtualAlloc(void* address, size_t size, uint32_t type, uint32_t protection);

#if defined(QBT_LINKED)
/* The C++ header's two exports as the import library names them (QB_C_New and QB_C_Delete come
 * from the C header). */
QBT_IMPORT void* Qb_New(void);
/* Only the addresses of these two are used, so void pointers can stand for the C++ class that C
   cannot name. */
QBT_IMPORT void Qb_Delete(void* movie);
#endif

/* Code that uses floating point refers to this symbol; the C runtime would define it. */
int _fltused = 1;

/* The compiler may turn loops and record copies into calls of these. */
void* memset(void* destination, int value, size_t count) {
    uint8_t* d = (uint8_t*)destination;
    while (count--) *d++ = (uint8_t)value;
    return destination;
}

void* memcpy(void* destination, const void* source, size_t count) {
    uint8_t* d = (uint8_t*)destination;
    const uint8_t* s = (const uint8_t*)source;
    while (count--) *d++ = *s++;
    return destination;
}

/* Adds no line end; callers put one into the text where they want it. */
void QbtPrint(const char* text) {
    uint32_t length = 0, written;
    while (text[length]) ++length;
    WriteFile(GetStdHandle((uint32_t)-11), text, length, &written, 0);
}

/* Digits come out lowest first and are then reversed: 305 is collected as 5, 0, 3. The do loop
   runs once even for 0, which prints as "0", and the largest value has 10 digits, so 12 bytes
   suffice. */
void QbtPrintNumber(uint32_t value) {
    char digits[12];
    int count = 0;
    char text[12];
    int i = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) text[i++] = digits[--count];
    text[i] = 0;
    QbtPrint(text);
}

/* The next space-separated word of the command line (quotes group words), copied into word. */
static const char* NextWord(const char* line, char* word, uint32_t room) {
    uint32_t length = 0;
    int quoted = 0;
    while (*line == ' ' || *line == '\t') ++line;
    /* Quotes toggle grouping and are dropped, so "a b"c d yields the word a bc and returns the
       position of the space before d. An unclosed quote runs to the end of the line. Characters
       beyond room - 1 are skipped but still consumed, so a word that is too long is cut short
       without spilling into the next one. */
    while (*line && (quoted || (*line != ' ' && *line != '\t'))) {
        if (*line == '"') {
            quoted = !quoted;
        } else if (length + 1 < room) {
            word[length++] = *line;
        }
        ++line;
    }
    /* With no word left this stores an empty string, which is how QbtEntry notices a missing
       argument. */
    word[length] = 0;
    return line;
}

/* Returns null on failure. The buffer is never released, since the movie's bytes must stay valid
   until the process ends. */
static const uint8_t* ReadWholeFile(const char* path, uint32_t* size) {
    const uint32_t kGenericRead = 0x80000000u, kShareRead = 1, kOpenExisting = 3;
    Handle file = CreateFileA(path, kGenericRead, kShareRead, 0, kOpenExisting, 0, 0);
    uint8_t* bytes;
    uint32_t length, got = 0;
    /* CreateFileA signals failure with the handle value -1, not with null. */
    if (file == (Handle)-1) return 0;
    length = GetFileSize(file, 0);
    /* The extra byte keeps the request above zero for an empty file, since VirtualAlloc refuses a
       size of 0; such a file gives a non-null buffer and size 0. */
    bytes = (uint8_t*)VirtualAlloc(0, length + 1, 0x3000 /* commit and reserve */, 4 /* read and write */);
    if (!bytes || length == 0xFFFFFFFFu || !ReadFile(file, bytes, length, &got, 0) || got != length) bytes = 0;
    CloseHandle(file);
    *size = length;
    return bytes;
}

/* The process starts here without a C runtime, so the command line is split by hand and the
   function must leave through ExitProcess. Status 2 means missing arguments, 1 a failed setup
   step, otherwise it is QbtMain's result. A linked host needs the library argument too, though it
   only checks that it is present. */
void __cdecl QbtEntry(void) {
    static const char* const names[QBT_EXTENSION_COUNT] = QBT_EXTENSION_NAMES;
    static char moviePath[512];
    char program[512], libraryPath[512];
    QbtLoaded loaded;
    int i;
    Handle library;
    const char* line = GetCommandLineA();
    line = NextWord(line, program, sizeof program);
    line = NextWord(line, libraryPath, sizeof libraryPath);
    NextWord(line, moviePath, sizeof moviePath);
    if (!libraryPath[0] || !moviePath[0]) {
        QbtPrint("usage: HOST LIBRARY MOVIE\n");
        ExitProcess(2);
    }
#if defined(QBT_LINKED)
    /* The loader brought the DLL in through the import library; anything else is found in it by name. */
    library = GetModuleHandleA("qobz.dll");
    if (!library) {
        QbtPrint("qobz.dll is not loaded\n");
        ExitProcess(1);
    }
    loaded.qbNew = (void*)Qb_New;
    loaded.qbDelete = (void*)Qb_Delete;
    loaded.qbCNew = (void*)QB_C_New;
    loaded.qbCDelete = (void*)QB_C_Delete;
#else
    library = LoadLibraryA(libraryPath);
    if (!library) {
        QbtPrint("cannot load the library\n");
        ExitProcess(1);
    }
    loaded.qbNew = GetProcAddress(library, "Qb_New");
    loaded.qbDelete = GetProcAddress(library, "Qb_Delete");
    loaded.qbCNew = GetProcAddress(library, "QB_C_New");
    loaded.qbCDelete = GetProcAddress(library, "QB_C_Delete");
#endif
    if (!loaded.qbNew || !loaded.qbDelete || !loaded.qbCNew || !loaded.qbCDelete) {
        QbtPrint("the library lacks one of the four exports\n");
        ExitProcess(1);
    }
    /* Slot i must hold the function named by names[i], because later code tells the addresses
       apart by position alone. The null check cannot notice two swapped entries in the linked
       table. */
    for (i = 0; i < QBT_EXTENSION_COUNT; ++i) {
#if defined(QBT_LINKED)
        /* Through the import library, by the prototypes of <qobz/qobz_ext.h>. */
        static void* const linked[QBT_EXTENSION_COUNT] = {
            (void*)QbX_GetVersion,   (void*)QbX_GetMovieInfo, (void*)QbX_GetPosition,   (void*)QbX_SeekToFrame,
            (void*)QbX_GetKeyFrames, (void*)QbX_OpenStream,   (void*)QbX_OpenFileRange, (void*)QbX_GetLastError};
        loaded.ext[i] = linked[i];
#else
        loaded.ext[i] = GetProcAddress(library, names[i]);
#endif
        if (!loaded.ext[i]) {
            QbtPrint("the library lacks the export ");
            QbtPrint(names[i]);
            QbtPrint("\n");
            ExitProcess(1);
        }
    }
    loaded.moviePath = moviePath;
    loaded.movie = ReadWholeFile(moviePath, &loaded.movieSize);
    if (!loaded.movie) {
        QbtPrint("cannot read the movie\n");
        ExitProcess(1);
    }
    ExitProcess((uint32_t)QbtMain(&loaded));
}

#if defined(_M_IX86)
/* Loaded into ebx, esi, edi and ebp, in this order, just before the call. cdecl and stdcall
   callees must preserve these registers, so a stored value that differs afterwards exposes one
   that did not. */
const uint32_t kQbtSentinels[4] = {0x1B1B2C2Cu, 0x5E5E6F6Fu, 0xD1D1E2E2u, 0xB9B9CACAu};

/* The stack pointer is kept in memory because no register can be relied on after the call. These
   three globals hold one call at a time, so _QbtInvoke must not be nested or run on two threads. */
uint32_t qbtSavedEsp;
/* ESP once the arguments are pushed. Subtracted from ESP after the return, it gives the bytes the
   callee popped: 0 for cdecl, 12 for a stdcall function with three 4-byte arguments. */
uint32_t qbtEspAtCall;
QbtCall* qbtCurrent;

/* Both routines choose ESP modulo 16 at the call. _QbtInvoke aligns down, then adds 4 bytes per
   argument plus the residue: with 3 arguments and residue 4 it starts at 16k + 16, and three
   pushes leave 16k + 4. Arguments are pushed last to first, so the first lies lowest. The numeric
   offsets fix QbtCall's layout: arguments from 16 to 47 (at most eight), the residue at 48,
   results from 52, so moving a field means changing them too. _QbtRunMisaligned restores ESP from
   ebp, so its function must preserve ebp. */
__asm__(
    ".intel_syntax noprefix\n"
    ".text\n"
    ".globl _QbtRunMisaligned\n"
    "_QbtRunMisaligned:\n"
    "    push ebp\n"
    "    mov ebp, esp\n"
    "    mov eax, [ebp+8]\n"  /* fn */
    "    mov ecx, [ebp+12]\n" /* context */
    "    lea edx, [esp-64]\n"
    "    and edx, -16\n"
    "    add edx, [ebp+16]\n" /* ESP wanted at the call */
    "    lea esp, [edx+4]\n"
    "    push ecx\n"
    "    call eax\n"
    "    mov esp, ebp\n"
    "    pop ebp\n"
    "    ret\n"
    "\n"
    ".globl _QbtInvoke\n"
    "_QbtInvoke:\n"
    "    push ebp\n"
    "    push ebx\n"
    "    push esi\n"
    "    push edi\n"
    "    mov eax, [esp+20]\n"
    "    mov [_qbtSavedEsp], esp\n"
    "    mov [_qbtCurrent], eax\n"
    "    lea edx, [esp-512]\n"
    "    and edx, -16\n"
    "    mov ecx, [eax+12]\n"
    "    lea edx, [edx+ecx*4]\n"
    "    add edx, [eax+48]\n" /* after the pushes ESP is 16 x k + residue */
    "    mov esp, edx\n"
    "1:  test ecx, ecx\n"
    "    jz 2f\n"
    "    dec ecx\n"
    "    push dword ptr [eax+16+ecx*4]\n"
    "    jmp 1b\n"
    "2:  mov [_qbtEspAtCall], esp\n"
    "    mov ecx, [eax+4]\n"
    "    mov edx, [eax+8]\n"
    "    mov eax, [eax]\n"
    "    mov ebx, [_kQbtSentinels]\n"
    "    mov esi, [_kQbtSentinels+4]\n"
    "    mov edi, [_kQbtSentinels+8]\n"
    "    mov ebp, [_kQbtSentinels+12]\n"
    "    call eax\n"
    "    mov ecx, [_qbtCurrent]\n"
    "    mov [ecx+52], eax\n"
    "    mov [ecx+56], edx\n"
    "    mov edx, esp\n"
    "    sub edx, [_qbtEspAtCall]\n"
    "    mov [ecx+60], edx\n"
    "    mov [ecx+64], ebx\n"
    "    mov [ecx+68], esi\n"
    "    mov [ecx+72], edi\n"
    "    mov [ecx+76], ebp\n"
    "    mov esp, [_qbtSavedEsp]\n"
    "    pop edi\n"
    "    pop esi\n"
    "    pop ebx\n"
    "    pop ebp\n"
    "    ret\n"
    ".att_syntax prefix\n");
#endif
