/* Compiled, never run: the extension header alone, in strict C99, brings what its prototypes need. */
#include "qobz/qobz_ext.h"

static int64_t QBX_CALLBACK ReadNothing(void* user, uint64_t offset, void* buffer, uint32_t size) {
    (void)user;
    (void)offset;
    (void)buffer;
    (void)size;
    return -1;
}

int QbtHeaderCheckExtC(QbMovie* movie) {
    QbStreamFunctions functions = {0};
    functions.structSize = sizeof functions;
    functions.read = ReadNothing;
    return QbX_OpenStream(movie, &functions, NULL, NULL) + (int)QbX_GetVersion();
}
