// Every reconstruction variant against the reference, byte for byte, with guard pixels around the
// macroblock: the reference's own path (zig-zag coefficients through ReconstructMacroblock) for
// values a payload can carry, and the natural-order reference for any 32-bit values.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "video/fast_path_support.h"
#include "video/idct.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

// A macroblock is 16 pixels wide, so 8 columns per row remain as guard; they also catch writes
// left of the next row.
constexpr size_t kStride = 24;  // guard columns right of the macroblock
constexpr size_t kGuardRows = 2;
constexpr uint16_t kGuard = 0xA55A;

// DcOnlyMarkedAc has the same coefficients as DcOnly but sets the AC flag, so a kernel's full path
// must agree with the reference on a block that has only a DC value.
enum class Kind { Zero, DcOnly, DcOnlyMarkedAc, Sparse, Dense, Extreme16, OneCoefficient };

struct Macroblock {
    int16_t sent[kMacroblockCoefficients];  // transmission order, as the entropy decoder gives them
    uint8_t acPresent[6];
};

// Fills all six blocks with the same kind. Only OneCoefficient uses `which`, as the position
// modulo 64, so 64 consecutive trials put the lone extreme value at every position once.
Macroblock Make(std::mt19937& random, Kind kind, int which) {
    Macroblock m{};
    for (int b = 0; b < 6; ++b) {
        int16_t* c = m.sent + 64 * b;
        // Gives a value from -range to range inclusive: for 40, the remainder modulo 81 is 0 to
        // 80, shifted to -40 to 40.
        const auto value = [&](int range) {
            return static_cast<int16_t>(static_cast<int>(random() % (2 * range + 1)) - range);
        };
        switch (kind) {
            case Kind::Zero:
                break;
            case Kind::DcOnly:
            case Kind::DcOnlyMarkedAc:
                c[0] = static_cast<int16_t>(random());
                break;
            case Kind::Sparse:
                c[0] = value(1000);
                // Positions 1 to 20 may repeat and a value may be 0, so a block gets at most four
                // AC values and possibly none.
                for (int n = 0; n < 4; ++n) c[1 + random() % 20] = value(40);
                break;
            case Kind::Dense:
                for (int j = 0; j < 64; ++j) c[j] = value(j < 10 ? 300 : 20);
                break;
            case Kind::Extreme16:
                for (int j = 0; j < 64; ++j) c[j] = random() % 2 ? INT16_MIN : INT16_MAX;
                break;
            case Kind::OneCoefficient:
                c[which % 64] = random() % 2 ? INT16_MIN : INT16_MAX;
                break;
        }
        // The flag is computed from the stored values, not from the kind, since Sparse may draw
        // only zeros and OneCoefficient at position 0 is a pure DC block.
        bool ac = false;
        for (int j = 1; j < 64; ++j) ac = ac || c[j] != 0;
        m.acPresent[b] = ac || kind == Kind::DcOnlyMarkedAc;
    }
    return m;
}

// The canvas is 24 x 20 pixels, 480 in all, and the macroblock starts at pixel 48, after two guard
// rows. Whole canvases are compared, so a write into any guard pixel fails the test too.
std::vector<uint16_t> Canvas() { return std::vector<uint16_t>(kStride * (16 + 2 * kGuardRows), kGuard); }
uint16_t* Origin(std::vector<uint16_t>& canvas) { return canvas.data() + kStride * kGuardRows; }

TEST(ReconstructFast, EqualsTheReferenceOnPayloadValues) {
    const Kind kinds[] = {Kind::Zero,  Kind::DcOnly,    Kind::DcOnlyMarkedAc, Kind::Sparse,
                          Kind::Dense, Kind::Extreme16, Kind::OneCoefficient};
    for (const uint32_t level : SupportedLevels()) {
        VideoKernels k;
        InitVideoKernels(k, level);
        // The seed depends on the level and is printed on failure, so a failing case can be
        // generated again.
        const uint32_t seed = 1000 + level;
        std::mt19937 random(seed);
        for (const Kind kind : kinds) {
            for (int trial = 0; trial < 64; ++trial) {
                const Macroblock m = Make(random, kind, trial);
                std::vector<uint16_t> expected = Canvas();
                ReconstructMacroblock(m.sent, Origin(expected), kStride);

                // Needs no initialiser: kZigZag is a permutation of 0 to 63, so the loop below
                // writes every element. For example, the third value sent goes to natural index 8.
                int32_t natural[kMacroblockCoefficients];
                for (int b = 0; b < 6; ++b)
                    for (int j = 0; j < 64; ++j) natural[64 * b + kZigZag[j]] = m.sent[64 * b + j];
                std::vector<uint16_t> got = Canvas();
                k.reconstructNatural(natural, m.acPresent, Origin(got), kStride);
                ASSERT_EQ(got, expected) << LevelName(level) << " kind " << static_cast<int>(kind) << " trial " << trial
                                         << " seed " << seed;
                // The kernel must also hand the coefficients back zeroed, including those of
                // blocks whose AC flag is clear.
                const int32_t zero[kMacroblockCoefficients] = {};
                ASSERT_EQ(memcmp(natural, zero, sizeof natural), 0) << LevelName(level) << " left coefficients";
            }
        }
    }
}

// Any 32-bit coefficients, where every sum and product of the transform wraps.
TEST(ReconstructFast, EqualsTheReferenceOnAny32BitValues) {
    // Every third trial, starting with trial 0, draws from this list; the others use random 32-bit
    // values.
    const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1, 1, 0x10000, -0x10000, 0x7FFF, 24970740, -24970741};
    for (const uint32_t level : SupportedLevels()) {
        VideoKernels k;
        InitVideoKernels(k, level);
        const uint32_t seed = 2000 + level;
        std::mt19937 random(seed);
        for (int trial = 0; trial < 400; ++trial) {
            int32_t natural[kMacroblockCoefficients] = {};
            uint8_t acPresent[6];
            for (int b = 0; b < 6; ++b) {
                // Adding the block number mixes patterns within one macroblock: trial 0 gives 0,
                // 1, 2, 3, 0, 1, so flagged and unflagged blocks sit side by side.
                const int pattern = (trial + b) % 4;  // dense, sparse, DC only, a row or column
                for (int i = 0; i < 64; ++i) {
                    const int32_t v = trial % 3 ? static_cast<int32_t>(random())
                                                : extremes[random() % (sizeof extremes / sizeof extremes[0])];
                    // Pattern 3 fills both the first row and the first column, 15 positions in
                    // all; positions not chosen stay zero.
                    if (pattern == 0 || (pattern == 1 && random() % 8 == 0) || (pattern == 2 && i == 0) ||
                        (pattern == 3 && (i < 8 || i % 8 == 0)))
                        natural[64 * b + i] = v;
                }
                // Only the DC pattern clears the flag, and it stores nothing beyond index 0. A
                // sparse block keeps the flag even if it drew no AC value.
                acPresent[b] = pattern != 2;
            }
            // Reference and kernel each get their own array, because reconstruction may overwrite
            // its coefficients.
            int32_t copy[kMacroblockCoefficients];
            memcpy(copy, natural, sizeof natural);
            std::vector<uint16_t> expected = Canvas();
            ReconstructNatural(copy, acPresent, Origin(expected), kStride);
            std::vector<uint16_t> got = Canvas();
            k.reconstructNatural(natural, acPresent, Origin(got), kStride);
            ASSERT_EQ(got, expected) << LevelName(level) << " trial " << trial << " seed " << seed;
        }
    }
}

}  // namespace
}  // namespace qb
