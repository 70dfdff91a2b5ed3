// The block-code walk that tells whether a P-frame keeps blocks agrees with the decoder: a frame
// keeps a block exactly when its decoded picture depends on what the target buffer held before.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "pframe_writer.h"
#include "video/pframe_block_scan.h"
#include "video/pframe_decoder.h"
#include "video/video_decoder_state.h"

namespace qb {
namespace {

// Whether decoding payload over two different earlier pictures gives two different results.
bool DecoderKeeps(const std::vector<uint8_t>& payload, uint32_t width, uint32_t height) {
    PFrameDecoder decoder{};
    BindPFrameDecoder(width, height, decoder);
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<uint16_t> recent(pixels);
    for (size_t i = 0; i < pixels; ++i) recent[i] = static_cast<uint16_t>(i * 40503u);
    std::vector<uint16_t> zeros(pixels, 0x0000), ones(pixels, 0xFFFF);
    DecodePFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), decoder, recent.data(), zeros.data());
    DecodePFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), decoder, recent.data(), ones.data());
    return zeros != ones;
}

TEST(PFrameBlockScan, AgreesWithTheDecoder) {
    std::mt19937 random(99);
    const uint32_t sizes[][2] = {{8, 8}, {16, 16}, {32, 16}, {24, 40}};
    uint32_t keeping = 0, total = 0;
    for (const auto& size : sizes) {
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> payload;
            if (round % 3 == 0) {
                // Random bytes: whatever the streams say, both walks read the same codes.
                payload.resize(20 + random() % 64);
                for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
                uint32_t bits = static_cast<uint32_t>(payload.size() - 20);
                memcpy(payload.data() + 8, &bits, 4);
            } else {
                // Written block by block, keeping each block with a chance that changes per round.
                PFrameWriter writer;
                const uint32_t keepChance = static_cast<uint32_t>(round % 40);
                for (uint32_t y = 0; y < size[1]; y += 8) {
                    for (uint32_t x = 0; x < size[0]; x += 8) {
                        if (random() % 400 < keepChance) {
                            writer.Keep(8, 8);
                        } else if (random() % 2) {
                            writer.SplitLeftRight(8, 8);
                            writer.Fill(4, 8, static_cast<uint16_t>(random()));
                            if (random() % 300 < keepChance) {
                                writer.SplitTopBottom(4, 8);
                                writer.CopyDisplaced(4, 4, static_cast<uint8_t>(random()));
                                writer.Keep(4, 4);
                            } else {
                                writer.CopyDisplacedAdd(4, 8, static_cast<uint8_t>(random()), 3);
                            }
                        } else {
                            writer.CopyDisplaced(8, 8, static_cast<uint8_t>(random()));
                        }
                    }
                }
                payload = writer.Finish();
            }
            const bool scanned =
                PFrameKeepsBlocks(payload.data(), static_cast<uint32_t>(payload.size()), size[0], size[1]);
            ASSERT_EQ(scanned, DecoderKeeps(payload, size[0], size[1])) << size[0] << "x" << size[1] << " " << round;
            keeping += scanned;
            ++total;
        }
    }
    // Both answers occur often enough for the agreement to mean something.
    EXPECT_GT(keeping, total / 5);
    EXPECT_LT(keeping, total * 4 / 5);
}

}  // namespace
}  // namespace qb
