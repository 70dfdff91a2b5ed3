// Compiled, never run: the visible-size header alone in C++.
#include "qobz/qobz_visible.h"

int QbtHeaderCheckVisibleCpp(const char* info) {
    uint32_t width = 0, height = 0, flags = 0;
    return QbX_ReadVisibleSize(info, 80, 48, &width, &height, &flags) + static_cast<int>(flags & QBX_VISIBLE_REJECTED);
}
