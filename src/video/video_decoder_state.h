// A video track's decoder state: picture geometry, the two frame buffers, and the P-frame decoder
// bound to the track (its motion table and the row offsets it addresses blocks with).
#ifndef QB_VIDEO_VIDEO_DECODER_STATE_H
#define QB_VIDEO_VIDEO_DECODER_STATE_H

#include <stdint.h>

#include "video/video_decoder.h"

namespace qb {

// 256 signed pixel offsets dx + dy x width that P-frame blocks are displaced by.
struct MotionTable {
    int32_t offset[256];
};

// The track's P-frame decoder: its motion table and the constants bound at set-up.
struct PFrameDecoder {
    MotionTable motion;
    uint32_t width;         // pixels per row
    uint32_t height;        // rows
    uint32_t rowBytes;      // 2 x width
    uint32_t rowOffset[8];  // byte offset of row k below a block's first row: 2 x width x k
};

struct VideoDecoderState {
    uint32_t width;
    uint32_t height;
    bool decodable;  // width and height are nonzero multiples of 16
    PFrameDecoder pframeDecoder;
    uint16_t* pictures;       // owned, 2 x width x height pixels, cleared; null until the first picture chunk
    uint16_t* recentPicture;  // what GetVideoFrame shows and P-frames start from
    uint16_t* otherPicture;   // where the next picture is written
};

// Fills table for pictures of the given width.
void BuildMotionTable(uint32_t width, MotionTable& table);
// The displacement of motion table entry `index` in pixels (each of dx and dy in -32..31), the same
// for every track: its offset is dx + dy x width.
void MotionDisplacement(uint8_t index, int32_t& dx, int32_t& dy);

// Makes sure the track has its frame buffers before a picture chunk of chunkSize bytes is decoded.
// False (and nothing allocated) when the track is not decodable, the chunk is too short to describe
// a whole picture, the budget does not cover the buffers, or memory runs out.
bool EnsurePictures(VideoDecoderState& state, uint32_t chunkSize, PictureBudget& budget);

// Exchanges recentPicture and otherPicture.
void SwapPictures(VideoDecoderState& state);

// Picture kernels over plain buffers. They write only inside target (width x height pixels) and read
// only the payload's size bytes and, for P-frames, the recent picture.
void DecodeIFramePicture(const uint8_t* payload, uint32_t size, uint16_t* target, uint32_t width, uint32_t height);
void DecodePFramePicture(const uint8_t* payload, uint32_t size, const PFrameDecoder& decoder, const uint16_t* recent,
                         uint16_t* target);

}  // namespace qb

#endif  // QB_VIDEO_VIDEO_DECODER_STATE_H
