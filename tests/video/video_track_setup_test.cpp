/*
 * Checks how decoder state is created and when it gets picture memory. Each test builds its states
 * through NewState, whose pointers destroy them at scope end. Geometry and lookup tables are ready
 * at once, while pictures wait for EnsurePictures, which weighs a chunk size against the
 * dimensions and draws on a PictureBudget that several tracks can share. It has to succeed before
 * the picture pointers can be compared or swapped.
 */
#include <gtest/gtest.h>

#include <memory>

#include "video/video_decoder_state.h"

namespace qb {
namespace {

struct StateDeleter {
    void operator()(VideoDecoderState* state) const { DestroyVideoDecoderState(state); }
};
using StatePtr = std::unique_ptr<VideoDecoderState, StateDeleter>;

StatePtr NewState(uint32_t width, uint32_t height) { return StatePtr(SetUpVideoDecoder(width, height)); }

TEST(VideoTrackSetup, GeometryAndBoundConstants) {
    struct Case {
        uint32_t width, height;
        bool decodable;
    };
    // Both sides must be nonzero multiples of 16. 328 is 20.5 times 16, so 328x240 still yields a
    // state, but with decodable false.
    const Case cases[] = {{320, 240, true},  {16, 16, true},   {0, 16, false},  {16, 0, false},
                          {328, 240, false}, {320, 256, true}, {24, 16, false}, {16, 40, false}};
    for (const Case& c : cases) {
        StatePtr state = NewState(c.width, c.height);
        ASSERT_TRUE(state);
        EXPECT_EQ(PictureWidth(*state), c.width);
        EXPECT_EQ(PictureHeight(*state), c.height);
        EXPECT_EQ(state->decodable, c.decodable) << c.width << "x" << c.height;
        EXPECT_EQ(RecentPicture(*state), nullptr);  // no picture memory before a picture chunk

        const PFrameDecoder& d = state->pframeDecoder;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        // Pixels take 16 bits, so at width 320 a row is 640 bytes and rowOffset[7] is 4480.
        EXPECT_EQ(d.rowBytes, 2 * c.width);
        for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(d.rowOffset[k], 2 * c.width * k);
        MotionTable table;
        BuildMotionTable(c.width, table);
        for (int m = 0; m < 256; ++m) ASSERT_EQ(d.motion.offset[m], table.offset[m]) << m;
    }
    // Called directly because unique_ptr skips its deleter for a null pointer.
    DestroyVideoDecoderState(nullptr);
}

TEST(VideoTrackSetup, PicturesFollowTheChunkAndTheBudget) {
    constexpr uint32_t kWidth = 64, kHeight = 32;
    constexpr uint64_t kBytes = 4ull * kWidth * kHeight;  // two buffers of 16-bit pixels
    constexpr uint32_t kShortest = kWidth * kHeight / 512;

    struct Case {
        const char* what;
        uint32_t width, height, chunkSize;
        uint64_t budget;
        bool allocated;
    };
    // Refusals are isolated by cause: 72x40 has ample budget, and for the huge picture 2^40 / 512
    // = 2^31 keeps the chunk long enough, so its 2^42 bytes must be refused by the budget. That
    // count would wrap to 0 in 32 bits.
    const Case cases[] = {
        {"whole picture possible", kWidth, kHeight, kShortest, kBytes, true},
        {"chunk too short", kWidth, kHeight, kShortest - 1, kBytes, false},
        {"budget one byte short", kWidth, kHeight, 1000, kBytes - 1, false},
        {"not a multiple of 16", 72, 40, 1000, kBytes * 4, false},
        {"huge but well-formed", 1u << 20, 1u << 20, 0xFFFFFFFFu, kPictureBudgetBytes, false},
    };
    for (const Case& c : cases) {
        StatePtr state = NewState(c.width, c.height);
        PictureBudget budget{c.budget};
        EXPECT_EQ(EnsurePictures(*state, c.chunkSize, budget), c.allocated) << c.what;
        EXPECT_EQ(RecentPicture(*state) != nullptr, c.allocated) << c.what;
        EXPECT_EQ(budget.remainingBytes, c.allocated ? c.budget - kBytes : c.budget) << c.what;
    }
}

TEST(VideoTrackSetup, BuffersStartBlackAndSwap) {
    StatePtr state = NewState(32, 16);
    PictureBudget budget{kPictureBudgetBytes};
    ASSERT_TRUE(EnsurePictures(*state, 100, budget));
    const uint64_t left = budget.remainingBytes;
    EXPECT_EQ(state->recentPicture, state->pictures);
    EXPECT_EQ(state->otherPicture, state->recentPicture + 32 * 16);
    for (int i = 0; i < 2 * 32 * 16; ++i) ASSERT_EQ(state->pictures[i], 0) << i;

    // Once there, the pictures stay; later chunks of any size neither reallocate nor charge.
    uint16_t* recent = state->recentPicture;
    uint16_t* other = state->otherPicture;
    // Size 0 is below the 1-byte minimum for 32x16, so this passes only because the pictures
    // already exist.
    EXPECT_TRUE(EnsurePictures(*state, 0, budget));
    EXPECT_EQ(budget.remainingBytes, left);
    SwapPictures(*state);
    EXPECT_EQ(RecentPicture(*state), other);
    EXPECT_EQ(state->otherPicture, recent);
    SwapPictures(*state);
    EXPECT_EQ(RecentPicture(*state), recent);
}

TEST(VideoTrackSetup, TracksShareTheMovieBudget) {
    StatePtr first = NewState(64, 64);
    StatePtr second = NewState(64, 64);
    StatePtr small = NewState(16, 16);
    // Room for 16384 + 1024 bytes. The refused second track must leave the 1024 untouched, or the
    // small one would fail.
    PictureBudget budget{4 * 64 * 64 + 4 * 16 * 16};
    EXPECT_TRUE(EnsurePictures(*first, 1000, budget));
    EXPECT_FALSE(EnsurePictures(*second, 1000, budget));
    EXPECT_TRUE(EnsurePictures(*small, 1000, budget));
    EXPECT_EQ(budget.remainingBytes, 0u);
}

}  // namespace
}  // namespace qb
