/* The movie every host test plays, described once for the program that writes it (C++) and for the
 * hosts that check what the library returns (C and C++). */
#ifndef QB_TESTS_ABI_FIXTURE_H
#define QB_TESTS_ABI_FIXTURE_H

#define QBT_MOVIE_NAME "abi fixture"
#define QBT_MOVIE_INFO "written by the movie writer"
#define QBT_HEADER_WORD 0x5a0b1c2du
#define QBT_FRAME_RATE 25.0f
#define QBT_FRAMES 4

/* Track 0 in file order: video. Every frame carries a P-frame that fills each 8x8 block with one
 * RGB565 colour, which depends on the frame and the block's column and row. */
#define QBT_VIDEO_NUMBER 7u
#define QBT_VIDEO_WIDTH 32u
#define QBT_VIDEO_HEIGHT 16u
#define QBT_VIDEO_NAME "picture"
#define QBT_VIDEO_INFO "filled blocks"
#define QBT_BLOCK_COLOUR(frame, column, row)                                                      \
    ((unsigned short)(((((frame)*5 + 3) & 31) << 11) | ((((column)*9 + (row)*3 + 1) & 63) << 5) | \
                      (((row)*7 + (column) + (frame)) & 31)))

/* Sound track 0: PCM, 16-bit mono. Sound track 1: PCM, 8-bit, two channels, no info. */
#define QBT_SOUND0_NUMBER 3u
#define QBT_SOUND0_RATE 22050u
#define QBT_SOUND0_NAME "voice"
#define QBT_SOUND0_INFO "sixteen bits"
#define QBT_SOUND1_NUMBER 4u
#define QBT_SOUND1_RATE 11025u
#define QBT_SOUND1_NAME "music"

/* Bytes of sound that sound track `track` (0 or 1) carries in frame `frame`, and their values. Sizes
 * are whole sample frames of each track. */
#define QBT_SOUND_SIZE(track, frame) ((track) == 0 ? 20 + 4 * (frame) : 12 + 2 * (frame))
#define QBT_SOUND_BYTE(track, frame, i) ((unsigned char)((track)*64 + (frame)*16 + (i)*3 + 1))

#endif /* QB_TESTS_ABI_FIXTURE_H */
