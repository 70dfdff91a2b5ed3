/* A C host as customers write them: it loads the built library at run time (dlopen, or LoadLibraryA
 * on Windows), looks up the four exports and the extension functions by their plain names and plays
 * the fixture through the table and the extensions. Arguments: the library's path, the fixture
 * movie's path. */
#include <stdio.h>
#include <stdlib.h>

#include "abi_scenario.h"

#if defined(_WIN32)
#include <windows.h>
/* Wraps the platform's library loader in five small functions, so that main is the same on both
   systems. main resolves every export before it plays anything, then gives the scenario the movie
   both as a path and as bytes in memory. It exits with 2 for wrong usage, 1 for a failed load,
   lookup, read or check, and 0 for success. */
typedef HMODULE Library;
static Library OpenLibrary(const char* path) { return LoadLibraryA(path); }
static void* FindExport(Library library, const char* name) { return (void*)(uintptr_t)GetProcAddress(library, name); }
static void CloseLibrary(Library library) { FreeLibrary(library); }
static const char* LoadError(void) { return "LoadLibraryA failed"; }
#else
#include <dlfcn.h>
typedef void* Library;
/* RTLD_NOW makes an unresolved function fail here rather than midway through the scenario;
   RTLD_LOCAL keeps the library's symbols from serving libraries loaded later. */
static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* FindExport(Library library, const char* name) { return dlsym(library, name); }
static void CloseLibrary(Library library) { dlclose(library); }
/* dlerror clears its message once read, so call this once, straight after the failure. */
static const char* LoadError(void) { return dlerror(); }
#endif

static void PrintFailure(int line, const char* text) { printf("abi_scenario.c:%d: check failed: %s\n", line, text); }

/* The caller frees the result. NULL means the file could not be opened, measured or read in full,
   or is empty; *size counts only when the result is not NULL. */
static unsigned char* ReadWholeFile(const char* path, uint32_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    long length;
    if (!file) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
        bytes = (unsigned char*)malloc((size_t)length);
        if (bytes && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
            free(bytes);
            bytes = NULL;
        }
        *size = (uint32_t)length;
    }
    fclose(file);
    return bytes;
}

int main(int argc, char** argv) {
    static const char* const names[QBT_EXTENSION_COUNT] = QBT_EXTENSION_NAMES;
    void* extensions[QBT_EXTENSION_COUNT];
    QbtHost host = {0};
    Library library;
    unsigned char* movie;
    int i;
    if (argc != 3) {
        fprintf(stderr, "usage: abi_c_host LIBRARY MOVIE\n");
        return 2;
    }
    library = OpenLibrary(argv[1]);
    if (!library) {
        printf("cannot load %s: %s\n", argv[1], LoadError());
        return 1;
    }
    host.cNew = (QbMovie * (QB_CDECL*)(void)) FindExport(library, "QB_C_New");
    host.cDelete = (void(QB_CDECL*)(QbMovie*))FindExport(library, "QB_C_Delete");
    host.cppNew = (QbMovie * (QB_CDECL*)(void)) FindExport(library, "Qb_New");
    host.cppDelete = (void(QB_CDECL*)(QbMovie*))FindExport(library, "Qb_Delete");
    if (!host.cNew || !host.cDelete || !host.cppNew || !host.cppDelete) {
        printf("%s lacks one of the four exports\n", argv[1]);
        return 1;
    }
    /* extensions[i] belongs to names[i], and QbtSetExtensions receives the pointers in that order. */
    for (i = 0; i < QBT_EXTENSION_COUNT; ++i) {
        extensions[i] = FindExport(library, names[i]);
        if (!extensions[i]) {
            printf("%s lacks the export %s\n", argv[1], names[i]);
            return 1;
        }
    }
    QbtSetExtensions(&host.ext, extensions);
    host.moviePath = argv[2];
    movie = ReadWholeFile(argv[2], &host.movieSize);
    if (!movie) {
        printf("cannot read %s\n", argv[2]);
        return 1;
    }
    host.movie = movie;
    host.fail = PrintFailure;
    QbtPlayFixture(&host);
    printf("abi_c_host: %d checks, %d failed\n", host.checks, host.failures);
    /* host still points to these bytes and into the library, so both are released only after the
       scenario has ended. */
    free(movie);
    CloseLibrary(library);
    /* A run that made no checks counts as failed, even with 0 failures. */
    return host.failures == 0 && host.checks > 0 ? 0 : 1;
}
