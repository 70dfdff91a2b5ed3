// The P-frame encoder against the library's P-frame decoder: what it predicts is what decodes, its
// payloads pass the strict check, lossless mode is exact, and motion is found.
#include "pframe_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "encoder/encoder_test_support.h"
#include "movie_checker.h"
#include "movie_encoder.h"
#include "picture_prep.h"
#include "video/pframe_decoder.h"

namespace qb {
namespace {

// Both sides are multiples of 8, the block side the tests below step by: 12 by 8 blocks, 6144
// pixels in all.
constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 64;

std::vector<uint16_t> Rgb565(const RgbImage& image) {
    std::vector<uint16_t> pixels;
    ToRgb565Picture(image, pixels);
    return pixels;
}

// One round trip's results. EncodeAndDecode has already expected predicted and decoded to be
// equal, so a test may compare either with its target.
struct Coded {
    std::vector<uint8_t> payload;
    std::vector<uint16_t> predicted;
    std::vector<uint16_t> decoded;
    PFrameStats stats;
};

// Encodes target over recent (and older, or noise standing for an unknown buffer when older is
// null) and decodes the payload as a player would.
Coded EncodeAndDecode(const std::vector<uint16_t>& target, const std::vector<uint16_t>& recent,
                      const std::vector<uint16_t>* older, const PFrameEncoderOptions& options) {
    // The encoder and the decoder share this one binding, so both work from the same size and the
    // same displacements.
    PFrameDecoder decoder{};
    BindPFrameDecoder(kWidth, kHeight, decoder);
    Coded c;
    // The encoder writes this picture through a bare pointer, so it must have its full size
    // beforehand; the payload is a vector and needs no sizing here.
    c.predicted.assign(target.size(), 0);
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function returning
    // void. After a failure the decode below still runs.
    EXPECT_TRUE(EncodePFrame(target.data(), recent.data(), older ? older->data() : nullptr, decoder, options, c.payload,
                             c.predicted.data(), &c.stats));
    // The picture is decoded in place over this buffer, so a pixel the payload leaves alone shows
    // what was here before. With noise here, a payload that kept pixels without a known older
    // picture would differ from the prediction.
    c.decoded = older ? *older : test::NoisePixels(target.size(), 99);
    DecodePFramePicture(c.payload.data(), static_cast<uint32_t>(c.payload.size()), decoder, recent.data(),
                        c.decoded.data());
    EXPECT_EQ(CheckPFramePayload(c.payload.data(), c.payload.size(), kWidth, kHeight, older != nullptr), "");
    EXPECT_EQ(c.decoded, c.predicted) << "the encoder's model of the decoder is wrong";
    return c;
}

TEST(PFrameEncoder, LosslessIsExactWhateverThePictures) {
    // The 40 spare pixels each way keep both windows inside the photograph: the second spans
    // columns 23 to 118 of 136 and rows 18 to 81 of 104.
    const RgbImage photo = test::PhotoLike(kWidth + 40, kHeight + 40, 3);
    const std::vector<uint16_t> still = Rgb565(test::Window(photo, 20, 20, kWidth, kHeight));
    const std::vector<uint16_t> moved = Rgb565(test::Window(photo, 23, 18, kWidth, kHeight));
    const std::vector<uint16_t> noiseA = test::NoisePixels(still.size(), 1);
    const std::vector<uint16_t> noiseB = test::NoisePixels(still.size(), 2);
    struct Case {
        const char* name;
        // The pictures are held by reference and pointer, so the vectors above must outlive the
        // table.
        const std::vector<uint16_t>& target;
        const std::vector<uint16_t>& recent;
        const std::vector<uint16_t>* older;
    } cases[] = {
        {"noise over other noise", noiseA, noiseB, nullptr},
        {"noise with a known older picture", noiseA, noiseB, &still},
        {"a pan", moved, still, nullptr},
        {"back to the older picture", still, moved, &still},
        {"unchanged", still, still, &noiseB},
    };
    PFrameEncoderOptions options;
    options.lossless = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Coded coded = EncodeAndDecode(c.target, c.recent, c.older, options);
        EXPECT_EQ(coded.decoded, c.target);
        // An exact comparison of doubles is right here: with no pixel differing, the sum has only
        // zeros to add.
        EXPECT_EQ(coded.stats.squaredError, 0.0);
    }
}

TEST(PFrameEncoder, FindsMotionAndUsesKeepOnlyWhenAllowed) {
    // Windows start at 32,32 in a photograph 64 larger each way, so a motion may reach 32 pixels
    // in any direction; the largest below is 20.
    const RgbImage photo = test::PhotoLike(kWidth + 64, kHeight + 64, 5);
    const std::vector<uint16_t> before = Rgb565(test::Window(photo, 32, 32, kWidth, kHeight));
    // The least share of pixels coded as displaced copies: measured (1.0, 1.0, 0.97, 0.82, 0.56; the
    // strip entering the picture has no source), less a margin.
    struct Motion {
        int dx, dy;
        // The floors fall as the motion grows. At -20,11 the two windows share (96 - 20) * (64 -
        // 11) = 4028 of 6144 pixels, about 0.66, and the floor is 0.45.
        double share;
    } motions[] = {{0, 0, 0.95}, {3, 0, 0.95}, {-5, 2, 0.9}, {7, -6, 0.75}, {-20, 11, 0.45}};
    for (const Motion& m : motions) {
        SCOPED_TRACE(testing::Message() << "motion " << m.dx << "," << m.dy);
        const std::vector<uint16_t> after = Rgb565(test::Window(photo, 32 + m.dx, 32 + m.dy, kWidth, kHeight));
        const Coded coded = EncodeAndDecode(after, before, nullptr, PFrameEncoderOptions());
        const double pixels = static_cast<double>(kWidth) * kHeight;
        // The statistics count pixels, not blocks, for each action, so dividing by the picture's
        // area gives a share.
        const double copied = static_cast<double>(coded.stats.pixels[static_cast<int>(PBlockAction::CopyDisplaced)]);
        EXPECT_GT(copied / pixels, m.share);
        // No older picture was given, so the encoder cannot know what keeping a pixel would show;
        // even one kept pixel is an error.
        EXPECT_EQ(coded.stats.pixels[static_cast<int>(PBlockAction::Keep)], 0u);
    }
    // With the older picture equal to the target, keeping is the cheapest exact description.
    const std::vector<uint16_t> other = Rgb565(test::Window(photo, 0, 0, kWidth, kHeight));
    const Coded kept = EncodeAndDecode(before, other, &before, PFrameEncoderOptions());
    EXPECT_EQ(kept.stats.pixels[static_cast<int>(PBlockAction::Keep)], static_cast<uint64_t>(kWidth) * kHeight);
}

TEST(PFrameEncoder, LambdaTradesErrorForSize) {
    const RgbImage photo = test::PhotoLike(kWidth, kHeight, 8);
    const std::vector<uint16_t> target = Rgb565(photo);
    // Noise unrelated to the target gives copies little to offer, so the payload has to describe
    // the picture itself and the weight has something to trade.
    const std::vector<uint16_t> recent = test::NoisePixels(target.size(), 4);
    // These starting values let the first weight pass both comparisons: no size exceeds SIZE_MAX
    // and no squared error is below 0.
    size_t previousSize = SIZE_MAX;
    double previousError = -1;
    for (double lambda : {0.0, 100.0, 1000.0, 10000.0}) {
        PFrameEncoderOptions options;
        options.lambda = lambda;
        const Coded coded = EncodeAndDecode(target, recent, nullptr, options);
        // Ties are allowed, since two weights may lead to the same choices. The weights must rise
        // through the loop, as each result is compared with the one before.
        EXPECT_LE(coded.payload.size(), previousSize) << "lambda " << lambda;
        EXPECT_GE(coded.stats.squaredError, previousError) << "lambda " << lambda;
        previousSize = coded.payload.size();
        previousError = coded.stats.squaredError;
    }
}

TEST(PFrameEncoder, ThreadsMakeTheSamePayload) {
    const RgbImage photo = test::PhotoLike(kWidth + 64, kHeight + 64, 6);
    const std::vector<uint16_t> before = Rgb565(test::Window(photo, 32, 32, kWidth, kHeight));
    const std::vector<uint16_t> after = Rgb565(test::Window(photo, 35, 30, kWidth, kHeight));
    const std::vector<uint16_t> older = Rgb565(test::Window(photo, 38, 28, kWidth, kHeight));
    PFrameDecoder decoder{};
    BindPFrameDecoder(kWidth, kHeight, decoder);
    struct Case {
        const char* name;
        bool lossless;
        double quickAccept;
        bool fast;           // quick blocks whole, no parts under 4 pixels
        uint32_t shortlist;  // which takes in the displacements of the blocks above
    } cases[] = {{"full search", false, 0, false, 0},
                 {"shortlist", false, 0, false, 32},
                 {"quick search", false, 8, false, 0},
                 {"fast", false, 64, true, 16},
                 {"lossless", true, 0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> single, several;
        std::vector<uint16_t> singlePicture(after.size()), severalPicture(after.size());
        PFrameStats singleStats, severalStats;
        PFrameEncoderOptions options;
        options.lossless = c.lossless;
        options.quickAccept = c.quickAccept;
        // One flag of the case drives four options: when set, it also turns weighAdd off and
        // raises smallestPart from 2 to 4.
        options.quickWhole = c.fast;
        options.exactWhole = c.fast;
        options.weighAdd = !c.fast;
        options.smallestPart = c.fast ? 4 : 2;
        options.shortlist = c.shortlist;
        ASSERT_TRUE(EncodePFrame(after.data(), before.data(), older.data(), decoder, options, single,
                                 singlePicture.data(), &singleStats));
        // Only the thread count changes between the two encodings, so any difference in the
        // results comes from it.
        options.threads = 3;
        ASSERT_TRUE(EncodePFrame(after.data(), before.data(), older.data(), decoder, options, several,
                                 severalPicture.data(), &severalStats));
        EXPECT_EQ(single, several);
        EXPECT_EQ(singlePicture, severalPicture);
        // Compared exactly on purpose: a sum of doubles can depend on the order of its terms, so
        // the total must not vary with the order in which threads finish.
        EXPECT_EQ(singleStats.squaredError, severalStats.squaredError);
    }
}

// The shortlist takes in the displacements of the blocks above: rows coded at once must wait for
// them. Many rows of blocks moving in different directions make a race show.
TEST(PFrameEncoder, ThreadsMakeTheSamePayloadWithTheShortlist) {
    constexpr uint32_t kSide = 256;
    const RgbImage photo = test::PhotoLike(kSide + 64, kSide + 64, 12);
    const std::vector<uint16_t> before = Rgb565(test::Window(photo, 32, 32, kSide, kSide));
    std::vector<uint16_t> after(before.size());
    // A band is two rows of 8-pixel blocks, so the motion changes at every second row of blocks.
    // The shifts run from -2 to 2 across and -1 to 1 down; band 4 gets 2,0 and band 5 gets -2,1.
    for (uint32_t band = 0; band < kSide / 16; ++band) {
        // Bands of 16 rows, each moved its own way.
        const RgbImage moved = test::Window(photo, 32 + band % 5 - 2, 32 + band % 3 - 1, kSide, kSide);
        const std::vector<uint16_t> pixels = Rgb565(moved);
        // A whole moved picture is made, but only this band's rows are taken: band 1 copies pixels
        // 4096 to 8191.
        std::copy(pixels.begin() + band * 16 * kSide, pixels.begin() + (band + 1) * 16 * kSide,
                  after.begin() + band * 16 * kSide);
    }
    PFrameDecoder decoder{};
    BindPFrameDecoder(kSide, kSide, decoder);
    PFrameEncoderOptions options;
    options.shortlist = 8;
    std::vector<uint8_t> single, several;
    ASSERT_TRUE(EncodePFrame(after.data(), before.data(), nullptr, decoder, options, single, nullptr, nullptr));
    options.threads = 8;
    // A race depends on timing and may not show in a single run, so the threaded encoding is
    // repeated against the same reference.
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(EncodePFrame(after.data(), before.data(), nullptr, decoder, options, several, nullptr, nullptr));
        EXPECT_EQ(single, several) << "run " << run;
    }
}

TEST(PFrameEncoder, FastOptionsDecodeAsPredictedAndLeaveOutSmallParts) {
    // Noise to a photograph at weight 0: the full choice fills many two-pixel parts pixel by
    // pixel; with no parts under 4 pixels none is left, except in lossless mode, which needs them.
    const RgbImage photo = test::PhotoLike(kWidth + 64, kHeight + 64, 9);
    const std::vector<uint16_t> target = Rgb565(test::Window(photo, 32, 32, kWidth, kHeight));
    const std::vector<uint16_t> moved = Rgb565(test::Window(photo, 34, 31, kWidth, kHeight));
    const std::vector<uint16_t> noise = test::NoisePixels(target.size(), 5);
    const int fillEach = static_cast<int>(PBlockAction::FillEach);
    PFrameEncoderOptions options;
    options.lambda = 0;
    // This shows that the pictures do provoke pixel-by-pixel fills; without it, the count of 0
    // expected below would prove nothing.
    EXPECT_GT(EncodeAndDecode(target, noise, nullptr, options).stats.pixels[fillEach], 0u);
    options.smallestPart = 4;
    options.quickAccept = 64;
    options.quickWhole = true;
    EXPECT_EQ(EncodeAndDecode(target, noise, nullptr, options).stats.pixels[fillEach], 0u);
    // The result is dropped because the checks are inside EncodeAndDecode: here they cover the
    // fast options with a related recent picture and a known older one.
    EncodeAndDecode(target, moved, &noise, options);
    // The other options stay as set above, smallestPart 4 included, and the result must still be
    // exact.
    options.lossless = true;
    const Coded exact = EncodeAndDecode(target, noise, nullptr, options);
    EXPECT_EQ(exact.decoded, target);
}

TEST(PFrameEncoder, FastOptionsTakeExactDisplacementsWhole) {
    // Each block of the target is a block of noise from its own displacement, so neighbours'
    // displacements do not fit and only the search finds the exact one.
    PFrameDecoder decoder{};
    BindPFrameDecoder(kWidth, kHeight, decoder);
    const std::vector<uint16_t> recent = test::NoisePixels(kWidth * kHeight, 7);
    const std::vector<uint16_t> older = test::NoisePixels(kWidth * kHeight, 8);
    std::vector<uint16_t> target(recent.size());
    // The span runs from a block's first pixel to just past its last: 7 * 96 + 8 = 680. The types
    // are signed because displacements can be negative.
    const int64_t span = 7 * static_cast<int64_t>(kWidth) + 8, count = kWidth * kHeight;
    for (uint32_t by = 0; by < kHeight; by += 8) {
        for (uint32_t bx = 0; bx < kWidth; bx += 8) {
            const int64_t block = static_cast<int64_t>(by) * kWidth + bx;
            // Neighbours start from different entries: the block at 8,0 from entry 56, the one at
            // 0,8 from entry 104.
            uint32_t m = (bx * 7 + by * 13) % 256;
            // Steps on, wrapping after entry 255, until the source block lies wholly inside the
            // picture. For the first block that means an offset from 0 to 6144 - 680 = 5464. The
            // loop relies on some entry fitting each block.
            while (block + decoder.motion.offset[m] < 0 || block + decoder.motion.offset[m] + span > count)
                m = (m + 1) % 256;
            for (uint32_t r = 0; r < 8; ++r)
                for (uint32_t c = 0; c < 8; ++c)
                    target[block + r * kWidth + c] = recent[block + decoder.motion.offset[m] + r * kWidth + c];
        }
    }
    MovieEncoderOptions fast;
    // The options come from the movie encoder's own fast mode, so the test follows that mode if
    // its settings change.
    SetFastMode(fast);
    const PFrameEncoderOptions options = PFrameOptionsFor(fast, fast.lambda);
    // The cast gives both list elements one type; a bare nullptr beside &older would not let the
    // list's type be deduced.
    for (const std::vector<uint16_t>* o : {static_cast<const std::vector<uint16_t>*>(nullptr), &older}) {
        const Coded c = EncodeAndDecode(target, recent, o, options);
        EXPECT_EQ(c.decoded, target);
        // Every pixel must be a displaced copy, with or without an older picture: a block that was
        // split up and filled instead would lower the count.
        EXPECT_EQ(c.stats.pixels[static_cast<int>(PBlockAction::CopyDisplaced)], target.size());
    }
}

TEST(PFrameEncoder, RefusesSizesTheDecoderCannotWalk) {
    PFrameDecoder decoder{};
    // A width of 20 is two blocks of 8 and 4 pixels over; the height of 16 divides evenly, so the
    // width alone is the cause.
    BindPFrameDecoder(20, 16, decoder);
    std::vector<uint16_t> pixels(20 * 16);
    std::vector<uint8_t> payload;
    // Target and recent are the same picture, so the content gives no reason to refuse. A refusal
    // must also leave the payload empty.
    EXPECT_FALSE(EncodePFrame(pixels.data(), pixels.data(), nullptr, decoder, {}, payload, nullptr, nullptr));
    EXPECT_TRUE(payload.empty());
}

}  // namespace
}  // namespace qb
