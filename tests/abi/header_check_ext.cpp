// Compiled, never run: the extension header alone in C++ brings the C++ view it declares against.
#include "qobz/qobz_ext.h"

int QbtHeaderCheckExtCpp(MovieInterface* movie) {
    OpenOptions options{};
    options.synchronousReading = 1;
    return QbX_OpenFileRange(movie, "pack.bin", 4097, 0, &options) + QbX_GetLastError(movie);
}
