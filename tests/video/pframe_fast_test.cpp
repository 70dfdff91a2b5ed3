// The fast P-frame decoder against the reference at every level: every action at every block size,
// every motion vector (those that leave the picture get their source clamped), runs of equal copies
// along block rows, pictures whose first block row is one run, cut and random payloads. Guard rows
// around the target; the recent picture and the payload must come out untouched.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoder/pframe_writer.h"
#include "video/fast_path_support.h"
#include "video/pframe_decoder.h"
#include "video/video_decoder_state.h"

namespace qb {
namespace {

constexpr uint16_t kGuard = 0xC33C;

void Describe(std::mt19937& random, PFrameWriter& writer, uint32_t w, uint32_t h, uint8_t motion, int style) {
    const uint32_t pick = random() % 10;
    if (style == 0 || pick < 4) {  // style 0: copies only, mostly with the same motion index
        writer.CopyDisplaced(w, h, style == 0 && random() % 4 ? motion : static_cast<uint8_t>(random()));
        return;
    }
    if (w * h > 2 && pick >= 7) {
        const bool topBottom = w == 1 || (h >= 2 && random() % 2);
        if (topBottom) {
            writer.SplitTopBottom(w, h);
            Describe(random, writer, w, h / 2, motion, style);
            Describe(random, writer, w, h / 2, motion, style);
        } else {
            writer.SplitLeftRight(w, h);
            Describe(random, writer, w / 2, h, motion, style);
            Describe(random, writer, w / 2, h, motion, style);
        }
        return;
    }
    switch (pick) {
        case 4:
            writer.CopyDisplacedAdd(w, h, static_cast<uint8_t>(random()), static_cast<uint16_t>(random()));
            break;
        case 5:
            writer.Fill(w, h, static_cast<uint16_t>(random()));
            break;
        case 6:
            if (!writer.FillEach(w, h, static_cast<uint16_t>(random()), static_cast<uint16_t>(random())))
                writer.Keep(w, h);
            break;
        default:
            writer.Keep(w, h);
            break;
    }
}

std::vector<uint16_t> DecodeAt(uint32_t level, const std::vector<uint8_t>& payload, const PFrameDecoder& decoder,
                               const std::vector<uint16_t>& recent) {
    ScopedCpuMask mask(level);
    const size_t width = decoder.width;
    std::vector<uint16_t> canvas(width * (decoder.height + 2), kGuard);
    const std::vector<uint16_t> recentCopy = recent;
    const std::vector<uint8_t> payloadCopy = payload;
    DecodePFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), decoder, recent.data(),
                        canvas.data() + width);
    EXPECT_EQ(recent, recentCopy) << "the recent picture changed";
    EXPECT_EQ(payload, payloadCopy) << "the payload changed";
    return canvas;
}

void ExpectEqualAtEveryLevel(const std::vector<uint8_t>& payload, const PFrameDecoder& decoder,
                             const std::vector<uint16_t>& recent, const std::string& what) {
    const std::vector<uint16_t> expected = DecodeAt(0, payload, decoder, recent);
    for (const uint32_t level : SupportedLevels()) {
        if (level == 0) continue;
        ASSERT_EQ(DecodeAt(level, payload, decoder, recent), expected) << LevelName(level) << ": " << what;
    }
}

TEST(PFrameFast, EqualsTheReference) {
    const uint32_t seed = 41;
    std::mt19937 random(seed);
    struct Size {
        uint32_t width, height;
    };
    // Small pictures put every block near an edge; in 160x112 the middle block rows have every
    // source inside.
    for (const Size size : {Size{64, 48}, Size{48, 32}, Size{40, 24}, Size{160, 112}}) {
        PFrameDecoder decoder;
        BindPFrameDecoder(size.width, size.height, decoder);
        std::vector<uint16_t> recent(static_cast<size_t>(size.width) * size.height);
        for (uint16_t& p : recent) p = static_cast<uint16_t>(random());
        // Every motion vector, as runs of whole-block copies over the whole picture.
        for (int m = 0; m < 256; ++m) {
            PFrameWriter writer;
            for (uint32_t b = 0; b < size.width * size.height / 64; ++b)
                writer.CopyDisplaced(8, 8, static_cast<uint8_t>(m));
            ExpectEqualAtEveryLevel(writer.Finish(), decoder, recent, "motion " + std::to_string(m));
        }
        for (int trial = 0; trial < 60; ++trial) {
            PFrameWriter writer;
            const uint8_t motion = static_cast<uint8_t>(random());
            // Odd trials open with a first block row of one run, which sends the fast decoder down
            // its run path for the whole picture.
            for (uint32_t b = 0; b < size.width * size.height / 64; ++b) {
                if (trial % 2 == 1 && b < size.width / 8) {
                    writer.CopyDisplaced(8, 8, motion);
                } else {
                    Describe(random, writer, 8, 8, motion, trial % 3);
                }
            }
            std::vector<uint8_t> payload = writer.Finish();
            const std::string what = "trial " + std::to_string(trial) + " seed " + std::to_string(seed);
            ExpectEqualAtEveryLevel(payload, decoder, recent, what);
            payload.resize(random() % (payload.size() + 1));  // streams that run out anywhere
            ExpectEqualAtEveryLevel(payload, decoder, recent, what + " cut");
            for (uint8_t& b : payload) b = static_cast<uint8_t>(random());  // noise
            ExpectEqualAtEveryLevel(payload, decoder, recent, what + " noise");
        }
    }
}

}  // namespace
}  // namespace qb
