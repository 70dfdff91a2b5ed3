/* qobz: playback of QOBZ movies (RIFF form "QOBZ"), the visible size of a padded video track.
 *
 * A video track's pictures are coded in whole macroblocks of 16x16 pixels. A movie whose pictures
 * are of another size carries padding on the right and at the bottom of every picture, and keeps the
 * visible size in the track's info text (GetTrackInfo) as a line "visible=WIDTHxHEIGHT". A host that
 * shows only that part, the top-left of each picture, reads the line with QbX_ReadVisibleSize, as
 * the qobz tool does; a host that knows nothing of it shows the whole coded picture.
 *
 * Usable from C and C++, alone or together with the other qobz headers.
 */
#ifndef QOBZ_QOBZ_VISIBLE_H
#define QOBZ_QOBZ_VISIBLE_H

#include <stdint.h>

#include "qobz/qobz_ext.h"

/* QbX_ReadVisibleSize flags. QBX_VISIBLE_FOUND: the text keeps a visible size that fits the coded
 * picture. QBX_VISIBLE_REJECTED: the text has a visible line that is malformed, zero or larger than
 * the coded picture, which is passed over. Neither: the text has no visible line. */
#define QBX_VISIBLE_FOUND 1u
#define QBX_VISIBLE_REJECTED 2u

#ifdef __cplusplus
extern "C" {
#endif

/* The visible size of pictures coded codedWidth x codedHeight, from their track's info text `info`
 * (a zero-terminated text; null: none). Sets width and height to the visible size, or to the coded
 * size when the text keeps none that fits, and flags to QBX_VISIBLE_* bits. Needs no movie object.
 * Returns QBX_OK, or QBX_ERROR_ARGUMENT when width, height or flags is null. */
QB_API int32_t QB_CDECL QbX_ReadVisibleSize(const char* info, uint32_t codedWidth, uint32_t codedHeight,
                                            uint32_t* width, uint32_t* height, uint32_t* flags);

#ifdef __cplusplus
}
#endif

#endif /* QOBZ_QOBZ_VISIBLE_H */
