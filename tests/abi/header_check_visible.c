/* Compiled, never run: the visible-size header alone, in strict C99, brings what its prototype needs. */
#include "qobz/qobz_visible.h"

int QbtHeaderCheckVisibleC(const char* info) {
    uint32_t width = 0, height = 0, flags = 0;
    return QbX_ReadVisibleSize(info, 80, 48, &width, &height, &flags) + (int)(flags & QBX_VISIBLE_FOUND);
}
