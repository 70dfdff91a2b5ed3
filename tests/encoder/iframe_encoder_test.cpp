/*
 * Checks the I-frame encoder from its smallest steps up to whole pictures, with the decoder as the
 * judge. Colour search, forward transform, quantisation and entropy coding are tried one at a
 * time, with brute-force searches or the decoder's own routines giving the expected answer. The
 * picture tests then join the steps: a drawn picture is encoded, the payload is taken apart
 * strictly, and the decoded pixels must equal those the encoder predicted. The random generators
 * have fixed seeds, so the inputs depend on the order of the draws, and adding or moving a draw
 * changes the cases that follow.
 */
#include "iframe_encoder.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "iframe_check.h"
#include "video/idct.h"
#include "video/iframe_decoder.h"
#include "video/video_decoder_state.h"

namespace qb {
namespace {

// Tries each of the 65536 colours as a flat 2x2 group: the four brightness samples and one chroma
// pair found for it are repeated over a macroblock, which must pack to that colour at every pixel.
TEST(IFrameEncoderColour, UniformGroupsPackExactly) {
    // Every RGB565 colour is reachable without wrapping; the search must find it.
    int32_t luma[256], cb[64], cr[64];
    uint16_t out[256];
    for (uint32_t colour = 0; colour < 65536; ++colour) {
        const uint16_t group[4] = {static_cast<uint16_t>(colour), static_cast<uint16_t>(colour),
                                   static_cast<uint16_t>(colour), static_cast<uint16_t>(colour)};
        int32_t y[4], u, v;
        ChooseGroupSamples(group, y, u, v);
        // Brightness comes as four 8x8 blocks and y holds a group row by row, so a sample takes
        // y[2 * (row % 2) + column % 2]. Row 3, column 4 takes y[2]. Blocks have even sides, so
        // the 2x2 pattern carries on unbroken from one to the next.
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 64; ++i) luma[64 * b + i] = y[(i / 8 % 2) * 2 + i % 2];
        // One chroma sample serves a 2x2 group, so 64 of each kind cover the 256 pixels.
        for (int i = 0; i < 64; ++i) cb[i] = u, cr[i] = v;
        PackMacroblock(luma, cb, cr, out, 16);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], colour) << "pixel " << i;
    }
}

TEST(IFrameEncoderColour, NearestRgb565) {
    struct Case {
        uint8_t r, g, b;
        uint16_t pixel;
    };
    // The last two cases sit at the rounding edge. With bits repeated to widen a channel, red and
    // blue levels 0 and 1 stand for 0 and 8, and green's for 0 and 4. Red 4, green 2 and blue 4
    // are halfway and go down to level 0, while blue 5 goes up to 1. Levels 16 and 32 widen to
    // exactly 132 and 130.
    const Case cases[] = {{0, 0, 0, 0x0000}, {255, 255, 255, 0xFFFF}, {132, 130, 4, 0x8400}, {4, 2, 5, 0x0001}};
    for (const Case& c : cases)
        EXPECT_EQ(NearestRgb565(c.r, c.g, c.b), c.pixel) << int(c.r) << " " << int(c.g) << " " << int(c.b);
}

TEST(IFrameEncoderTransform, MatchesTheDecoderScale) {
    double flat[64], levels[64];
    for (double& s : flat) s = 25;
    ForwardDct8x8(flat, levels);
    EXPECT_NEAR(levels[0], 100, 1e-9);  // a lone DC of 100 decodes to 25
    for (int i = 1; i < 64; ++i) EXPECT_NEAR(levels[i], 0, 1e-9) << i;

    // Every basis pattern at the amplitude the decoder's transform gives a level of 7 comes back
    // as that level alone.
    constexpr double kPi = 3.14159265358979323846;
    // The decoder's transform expects its inputs scaled by c(u) * c(v), as fast DCTs of this kind
    // do, so the pattern below divides that scale out again. norm is the usual DCT weight, which
    // halves the energy of a zero frequency.
    auto c = [](int k) { return k == 0 ? 1.0 : sqrt(2.0) * cos(k * kPi / 16); };
    auto norm = [](int k) { return k == 0 ? sqrt(0.5) : 1.0; };
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double samples[64];
            // At u = v = 0 the two norms multiply to 1/2, so a DC level L gives L *
            // kDequantTable[0] / 64 at every sample. The index 8 * u + v puts the vertical
            // frequency first, in raster order and not in transmission order.
            for (int r = 0; r < 8; ++r)
                for (int j = 0; j < 8; ++j)
                    samples[8 * r + j] = 7.0 * kDequantTable[8 * u + v] / (c(u) * c(v)) * norm(u) * norm(v) *
                                         cos((2 * r + 1) * u * kPi / 16) * cos((2 * j + 1) * v * kPi / 16) / 32;
            ForwardDct8x8(samples, levels);
            for (int i = 0; i < 64; ++i)
                ASSERT_NEAR(levels[i], i == 8 * u + v ? 7 : 0, 1e-9) << u << "," << v << ": " << i;
        }

    // Gradients come back through the decoder's own transform to within a sample, once they aim
    // half a step above the integers the decoder floors to.
    std::mt19937 random(5);
    for (int trial = 0; trial < 200; ++trial) {
        const double a = static_cast<int>(random() % 200) - 100.0;
        // The cast comes before the subtraction because the generator's values are unsigned:
        // without it, 3 - 10 would wrap to a huge number. Slopes run from -2.5 to 2.5 in quarter
        // steps.
        const double gx = (static_cast<int>(random() % 21) - 10) / 4.0,
                     gy = (static_cast<int>(random() % 21) - 10) / 4.0;
        double target[64], samples[64];
        for (int r = 0; r < 8; ++r)
            for (int j = 0; j < 8; ++j) {
                target[8 * r + j] = floor(a + gx * j + gy * r);
                // The decoder floors, so any value from t up to t + 1 shows as t. Aiming at t +
                // 0.5 leaves equal room on both sides for the error that rounding the levels
                // brings in.
                samples[8 * r + j] = target[8 * r + j] + 0.5;
            }
        ForwardDct8x8(samples, levels);
        int32_t in[64], out[64];
        for (int i = 0; i < 64; ++i) in[i] = static_cast<int32_t>(lround(levels[i]));
        InverseDct8x8(in, out);
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(out[i], target[i], 1.0) << "trial " << trial << " sample " << i;
    }
}

// Squared error + weight x bits of a block's AC levels, as the prefix and magnitude streams code
// them: run/size bytes (sixteen-zeros bytes for long runs), the values' bits, the end-of-block
// byte unless the last level is at 63.
double BlockCost(const double* x, const double* step, const int16_t* levels, double errorWeight, double rateWeight,
                 const SymbolCosts& costs) {
    // Arrays are in transmission order and x holds the unrounded levels. Index 0 is the DC, which
    // is priced elsewhere, so the loops start at 1.
    double cost = 0;
    int run = 0, last = 0;
    for (int j = 1; j < 64; ++j) {
        const double e = (x[j] - levels[j]) * step[j];
        cost += errorWeight * e * e;
        if (levels[j] == 0) {
            ++run;
            continue;
        }
        // The size is the number of bits in the magnitude: 5 is 101 in binary, so size 3.
        int size = 0;
        for (int m = abs(levels[j]); m; m >>= 1) ++size;
        // A run of 20 zeros before a level of 5 costs one 0xF0 byte for sixteen of the zeros, then
        // byte 0x43 for the other four and size 3, then 3 value bits.
        cost += rateWeight * ((run >> 4) * costs.bits[0xF0] + costs.bits[(run & 15) << 4 | size] + size);
        run = 0;
        last = j;
    }
    // An empty block leaves last at 0 and so still pays for its end-of-block byte.
    if (last < 63) cost += rateWeight * costs.bits[0x00];
    return cost;
}

TEST(IFrameEncoderQuantise, RateWeightedLevelsAreTheCheapest) {
    // Against every combination of zero, the nearest level, the one below it and the largest level
    // one size shorter at a few positions (the levels the quantiser weighs), the quantiser's choice
    // costs no more: its search over runs and end-of-block places finds the cheapest. Positions
    // that hold nothing stay zero.
    constexpr double kPi = 3.14159265358979323846;
    auto c = [](int k) { return k == 0 ? 1.0 : sqrt(2.0) * cos(k * kPi / 16); };
    double step[64];  // sample-energy size of one level, transmission order
    for (int j = 0; j < 64; ++j) {
        const int u = kZigZag[j] / 8, v = kZigZag[j] % 8;
        // Scaled so that the square of a level error times step is the squared error summed over
        // the block's 64 samples. For the DC, one level moves every sample by table / 64, and the
        // root of 64 such squares is table / 8.
        step[j] = kDequantTable[kZigZag[j]] / (8 * c(u) * c(v));
    }
    SymbolCosts costs;
    DefaultSymbolCosts(costs);
    std::mt19937 random(21);
    for (int trial = 0; trial < 300; ++trial) {
        double levels[64] = {}, x[64] = {};
        int positions[5];
        const int used = 1 + static_cast<int>(random() % 5);
        for (int n = 0; n < used; ++n) {
            // Runs below sixteen, and now and then one that needs a sixteen-zeros byte.
            positions[n] = trial % 4 == 0 && n == used - 1 ? 20 + static_cast<int>(random() % 44)
                                                           : 1 + static_cast<int>(random() % 15);
            // Magnitudes run from 0.6 to 10.59, so the nearest level is between 1 and 11 and is
            // never zero by itself. A zero in the result is then a choice made on cost.
            const double magnitude = 0.6 + (random() % 1000) / 100.0;
            x[positions[n]] = random() % 2 ? magnitude : -magnitude;
        }
        // The quantiser takes its input in raster order but returns levels in transmission order,
        // which is why chosen is compared with x directly while levels goes through kZigZag.
        for (int j = 1; j < 64; ++j) levels[kZigZag[j]] = x[j];
        // From bits that are nearly free to bits dear enough to make dropping levels pay, so both
        // ends of the trade are tried.
        const double weight = trial % 3 == 0 ? 5 : trial % 3 == 1 ? 60 : 600;
        int16_t chosen[64];
        QuantiseBlock(levels, 3.0, weight, costs, chosen);
        const double found = BlockCost(x, step, chosen, 3.0, weight, costs);

        double best = 1e300;
        int16_t trialLevels[64] = {};
        // Visits the drawn positions one after another and prices the whole block once each has a
        // level. With four options at five positions that is at most 1024 blocks.
        std::function<void(int)> search = [&](int n) {
            if (n == used) {
                best = std::min(best, BlockCost(x, step, trialLevels, 3.0, weight, costs));
                return;
            }
            const int j = positions[n];
            // The count is what catches a repeated position whose first visit chose zero. Without
            // it, the second visit would overwrite that choice.
            if (trialLevels[j] != 0 || (n > 0 && std::count(positions, positions + n, j))) {
                search(n + 1);  // a position drawn twice
                return;
            }
            const long nearest = lround(fabs(x[j]));
            int size = 0;
            for (long m = nearest; m; m >>= 1) ++size;
            // For a nearest level of 9, which has size 4, the options are 0, 9, 8 and 7. Level 7
            // is the largest of size 3 and saves a value bit.
            const long options[4] = {0, nearest, nearest - 1, size ? (1L << (size - 1)) - 1 : 0};
            for (long o : options) {
                trialLevels[j] = static_cast<int16_t>(x[j] < 0 ? -o : o);
                search(n + 1);
            }
            // Must go back to zero before returning: a level left here would look like a position
            // drawn twice on the next branch, and its options would be skipped.
            trialLevels[j] = 0;
        };
        search(0);
        // Runs of sixteen or more are priced from the one start that is cheapest before its bytes,
        // so there the choice may cost a little more.
        const bool longRun = trial % 4 == 0;
        ASSERT_LE(found, longRun ? best * 1.03 : best + 1e-9) << "trial " << trial;
        for (int j = 1; j < 64; ++j) {
            if (x[j] == 0) {
                ASSERT_EQ(chosen[j], 0) << "trial " << trial << " position " << j;
            }
        }
    }
}

TEST(IFrameEncoderQuantise, DcChainIsTheCheapest) {
    // Against every combination of levels over short chains, with symbol costs that do not grow
    // with the size (so no shortcut over the sizes holds), and ranges near and far apart (so the
    // differences take many sizes, zero included): the chain search's levels cost no more.
    std::mt19937 random(16);
    SymbolCosts costs;
    for (int trial = 0; trial < 200; ++trial) {
        DefaultSymbolCosts(costs);
        // Sizes get unrelated prices from 1 to 9.9 bits, so a larger difference can be cheaper to
        // code than a small one.
        for (int size = 0; size < 16; ++size) costs.bits[size] = 1 + static_cast<double>(random() % 90) / 10;
        constexpr size_t kBlocks = 5;
        double ideal[kBlocks], weight[kBlocks];
        int low[kBlocks], high[kBlocks];
        for (size_t i = 0; i < kBlocks; ++i) {
            const int spread = trial % 2 ? 20 : 600;
            low[i] = static_cast<int>(random() % (2 * spread)) - spread;
            // A range holds one to six levels, which keeps the full search to at most 6^5 = 7776
            // chains.
            high[i] = low[i] + static_cast<int>(random() % 6);
            // The ideal runs from 2 below the low end to almost 8 above it, so it often lies
            // outside the permitted range and the nearest permitted level has to do.
            ideal[i] = low[i] - 2 + static_cast<double>(random() % 1000) / 100;
            weight[i] = trial % 3 == 0 ? 12 : 68;
        }
        const double rateWeight = trial % 4 == 0 ? 5 : 300;
        auto cost = [&](const int16_t* dc) {
            double total = 0;
            // The first block is coded as a difference from 0. Levels 3 and 10 give differences 3
            // and 7, of sizes 2 and 3. A level therefore changes the price of its successor too,
            // and the blocks cannot be settled one by one.
            int previous = 0;
            for (size_t i = 0; i < kBlocks; ++i) {
                int magnitude = abs(dc[i] - previous), size = 0;
                for (; magnitude; magnitude >>= 1) ++size;
                total += weight[i] * (dc[i] - ideal[i]) * (dc[i] - ideal[i]) + rateWeight * (costs.bits[size] + size);
                previous = dc[i];
            }
            return total;
        };
        int16_t chosen[kBlocks];
        ChooseDcChain(ideal, low, high, weight, rateWeight, costs, kBlocks, chosen);
        for (size_t i = 0; i < kBlocks; ++i) {
            ASSERT_GE(chosen[i], low[i]);
            ASSERT_LE(chosen[i], high[i]);
        }
        double best = 1e300;
        int16_t levels[kBlocks];
        std::function<void(size_t)> search = [&](size_t i) {
            if (i == kBlocks) {
                best = std::min(best, cost(levels));
                return;
            }
            for (int level = low[i]; level <= high[i]; ++level) {
                levels[i] = static_cast<int16_t>(level);
                search(i + 1);
            }
        };
        search(0);
        ASSERT_LE(cost(chosen), best + 1e-9) << "trial " << trial;
    }
}

using Codes = std::map<int, std::string>;

// Writes the encoder's codes as strings of 0 and 1, highest bit first, so that they compare
// directly with the paths Walk finds in the decoder's tree. A length of 0 marks an unused symbol,
// but the end symbol 256 is listed regardless.
Codes EncoderCodes(const uint8_t* frequency) {
    PrefixCode code;
    BuildPrefixCode(frequency, code);
    Codes codes;
    for (int s = 0; s <= 256; ++s) {
        if (code.length[s] == 0 && s != 256) continue;
        std::string bits;
        for (int i = code.length[s] - 1; i >= 0; --i) bits += (code.code[s] >> i) & 1 ? '1' : '0';
        codes[s] = bits;
    }
    return codes;
}

// Nodes numbered up to kPrefixEndSymbol are leaves and stand for their own symbol; higher ones are
// inner nodes with two children. The path from the root is the code.
void Walk(const PrefixHuffman& h, int node, const std::string& path, Codes& codes) {
    if (node <= kPrefixEndSymbol) {
        codes[node] = path;
        return;
    }
    Walk(h, h.child0[node], path + "0", codes);
    Walk(h, h.child1[node], path + "1", codes);
}

TEST(IFrameEncoderEntropy, PrefixCodeIsTheDecodersTree) {
    uint8_t f[256] = {};
    // The end symbol counts as frequency 1. Symbols 1 and 2 join first, as the lowest numbers
    // among equals, making a node of 2. The end symbol then joins symbol 3, which goes ahead of
    // the equally heavy node, making 3. The lighter node takes the 0 branch at the root.
    f[1] = 1, f[2] = 1, f[3] = 2;
    EXPECT_EQ(EncoderCodes(f), (Codes{{1, "00"}, {2, "01"}, {256, "10"}, {3, "11"}}));
    memset(f, 0, sizeof f);
    // Here the end symbol (1) joins 65 to make 4, 66 and 67 make 6, and 68 joins the 4 to make 7.
    // The order among equal weights decides which symbols get the short codes, so encoder and
    // decoder must break ties alike.
    f[65] = f[66] = f[67] = f[68] = 3;
    EXPECT_EQ(EncoderCodes(f), (Codes{{66, "00"}, {67, "01"}, {68, "10"}, {256, "110"}, {65, "111"}}));

    std::mt19937 random(9);
    for (int trial = 0; trial < 200; ++trial) {
        const int used = 1 + static_cast<int>(random() % (trial % 2 ? 256 : 12));
        memset(f, 0, sizeof f);
        // Every third trial draws frequencies from 1 to 3, which makes ties frequent; the others
        // use the full range from 1 to 255.
        for (int n = 0; n < used; ++n) f[random() % 256] = static_cast<uint8_t>(1 + random() % (trial % 3 ? 255 : 3));
        auto h = std::make_unique<PrefixHuffman>();
        for (int s = 0; s < kPrefixNodes; ++s) h->frequency[s] = s < 256 ? f[s] : 0;
        // The decoder's tree is given the end symbol's frequency here, while BuildPrefixCode
        // receives just the 256 byte frequencies and has to count the end symbol itself.
        h->frequency[kPrefixEndSymbol] = 1;
        BuildPrefixTree(*h);
        Codes decoder;
        Walk(*h, h->root, "", decoder);
        const Codes encoder = EncoderCodes(f);
        ASSERT_EQ(encoder, decoder) << "trial " << trial;
        for (const auto& c : encoder) ASSERT_LE(c.second.size(), 32u);
    }
}

TEST(IFrameEncoderEntropy, FrequencyTablesReadBack) {
    std::mt19937 random(3);
    for (int trial = 0; trial < 300; ++trial) {
        uint8_t f[256] = {};
        // May be zero, so a table with no used symbols has to survive the trip as well.
        const int used = static_cast<int>(random() % 40);
        for (int n = 0; n < used; ++n) f[random() % (trial % 2 ? 256 : 24)] = static_cast<uint8_t>(random());
        if (trial % 5 == 0) f[0] = 7;
        const std::vector<uint8_t> table = WriteFrequencyTable(f);
        int32_t read[256];
        // The reader returns the bytes it consumed, so this also shows that the table ends where
        // the writer stopped, with nothing left over.
        ASSERT_EQ(ReadFrequencyTable(table.data(), table.size(), read), table.size()) << "trial " << trial;
        for (int s = 0; s < 256; ++s) ASSERT_EQ(read[s], f[s]) << "trial " << trial << " symbol " << s;
    }
}

// Decodes a payload's coefficients with the decoder's pieces and checks that every stream is used
// exactly as its lengths say.
std::vector<int16_t> StrictCoefficients(const std::vector<uint8_t>& payload, size_t macroblocks) {
    std::vector<int16_t> out(macroblocks * kMacroblockCoefficients);
    // The payload holds the length l, then l bytes of value bits, a zero word, the prefix count n,
    // and from offset 12 + l the prefix-coded stream with its frequency table. The checks are
    // EXPECT because gtest's ASSERT macros need a function that returns void.
    const uint32_t l = LoadLe32(payload.data());
    const uint32_t n = LoadLe32(payload.data() + 8 + l);
    EXPECT_EQ(LoadLe32(payload.data() + 4 + l), 0u);
    auto h = std::make_unique<PrefixHuffman>();
    StartPrefixHuffman(*h, payload.data() + 12 + l, payload.size() - 12 - l);
    // One slot more than n, so that a stream with its end symbol too late decodes n + 1 symbols
    // and fails the count instead of passing as full.
    std::vector<uint8_t> prefix(n + 1);
    const size_t decoded = DecodePrefixSymbols(*h, prefix.data(), prefix.size());
    EXPECT_EQ(decoded, n);                                     // exactly N symbols before the end symbol
    EXPECT_EQ(h->wordIndex * 4 + 4, payload.size() - 12 - l);  // and the end symbol in the last word
    BitReader reader;
    StartBitReader(reader, payload.data() + 4, l, prefix.data(), n);
    for (size_t m = 0; m < macroblocks; ++m) DecodeMacroblockCoefficients(reader, &out[m * kMacroblockCoefficients]);
    EXPECT_EQ(reader.prefixPosition, n);
    const size_t bitsUsed = (reader.bytePosition - 3) * 8 + reader.count;
    // Rounds up to whole bytes: 17 bits used must mean a length of 3, so neither a missing nor a
    // spare byte passes.
    EXPECT_EQ((bitsUsed + 7) / 8, l);
    return out;
}

TEST(IFrameEncoderEntropy, CoefficientsRoundTrip) {
    std::mt19937 random(11);
    constexpr size_t kMacroblocks = 12;
    std::vector<int16_t> c(kMacroblocks * kMacroblockCoefficients, 0);
    for (size_t i = 0; i < c.size(); ++i) {
        const int k = static_cast<int>(i % 64);
        const uint32_t pick = random() % 100;
        if (k == 0)
            c[i] = static_cast<int16_t>(static_cast<int>(random() % 32767) - 16383);
        else if (pick < 8)
            c[i] = static_cast<int16_t>(static_cast<int>(random() % 41) - 20);
        else if (pick == 8)
            c[i] = static_cast<int16_t>(random() % 2 ? 32767 : -32767);
    }
    for (int k = 1; k < 64; ++k) c[64 * 3 + k] = 0;  // an empty block
    c[64 * 7 + 63] = -1;                             // a block ending at 63
    c[64 * 8 + 40] = 5;                              // a long zero run
    std::vector<uint8_t> payload;
    ASSERT_TRUE(EncodeIFrameCoefficients(c.data(), kMacroblocks, payload));
    EXPECT_EQ(StrictCoefficients(payload, kMacroblocks), c);

    std::vector<int16_t> bad(kMacroblockCoefficients, 0);
    // A magnitude of 32768 needs 16 bits, and the size has just the low four bits of the run/size
    // byte, so 15 is the largest that fits.
    bad[5] = -32768;
    EXPECT_FALSE(EncodeIFrameCoefficients(bad.data(), 1, payload));
    bad[5] = 0;
    bad[0] = 16384;
    bad[64] = -16384;  // difference -32768
    EXPECT_FALSE(EncodeIFrameCoefficients(bad.data(), 1, payload));
}

// A picture with detail at every scale and no flat field: octaves of smooth noise for brightness
// and colour, hard-edged discs, thin lines, and stretches near black and white.
std::vector<uint16_t> DrawPicture(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    struct Octave {
        int cell;
        std::vector<float> lattice;
        int columns;
    };
    auto makeField = [&](int octaves, double falloff) {
        std::vector<std::pair<Octave, double>> field;
        double amplitude = 1;
        for (int o = 0; o < octaves; ++o) {
            Octave oct;
            oct.cell = 128 >> o;
            // Two more than the whole cells: interpolation reads the lattice point to the right of
            // the pixel's cell, and a width that is no multiple of the cell has a part cell at its
            // end. Width 48 with cell 128 gives columns 0 and 1, both of which are read.
            oct.columns = static_cast<int>(width) / oct.cell + 2;
            const int rows = static_cast<int>(height) / oct.cell + 2;
            oct.lattice.resize(static_cast<size_t>(oct.columns) * rows);
            for (float& v : oct.lattice) v = static_cast<float>(random() % 2001) / 1000.0f - 1.0f;
            field.push_back({oct, amplitude});
            amplitude *= falloff;
        }
        return field;
    };
    auto sample = [](const std::vector<std::pair<Octave, double>>& field, double x, double y) {
        double sum = 0;
        for (const auto& f : field) {
            const Octave& o = f.first;
            const double fx = x / o.cell, fy = y / o.cell;
            const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
            double tx = fx - ix, ty = fy - iy;
            // Smooths the fraction so that the slope is zero at the lattice points, which hides
            // the grid's creases.
            tx = tx * tx * (3 - 2 * tx);
            ty = ty * ty * (3 - 2 * ty);
            auto at = [&](int cx, int cy) { return o.lattice[static_cast<size_t>(cy) * o.columns + cx]; };
            const double top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
            const double bottom = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
            sum += f.second * (top * (1 - ty) + bottom * ty);
        }
        return sum;
    };
    // The three fields and the discs draw from one generator in this order, so reordering them
    // changes the picture and with it the measured figures in PictureRoundTrip.
    const auto light = makeField(7, 0.5), warm = makeField(5, 0.5), green = makeField(5, 0.5);
    struct Disc {
        double x, y, r;
        int red, green, blue;
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 12; ++i)
        discs.push_back({static_cast<double>(random() % width), static_cast<double>(random() % height),
                         4.0 + random() % 30, static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                         static_cast<int>(random() % 256)});
    std::vector<uint16_t> picture(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Seven octaves add up to almost 2 at the most, so brightness can pass both ends of
            // the range and is clipped below.
            const double l = 128 + 110 * sample(light, x, y);
            const double w = 60 * sample(warm, x, y), g = 60 * sample(green, x, y);
            double rgb[3] = {l + w, l + g - w / 2, l - w - g / 2};
            // There is no early exit, so where discs overlap the last one wins. The lines are
            // drawn after them and cross everything, dark over bright.
            for (const Disc& d : discs) {
                const double dx = x - d.x, dy = y - d.y;
                if (dx * dx + dy * dy < d.r * d.r) {
                    const double shade = 0.8 + 0.3 * sample(green, x, y);  // textured, not flat
                    rgb[0] = d.red * shade, rgb[1] = d.green * shade, rgb[2] = d.blue * shade;
                }
            }
            if ((x + 3 * y) % 97 < 2) rgb[0] = rgb[1] = rgb[2] = 250;  // thin bright lines
            if ((5 * x + y) % 131 < 1) rgb[0] = rgb[1] = rgb[2] = 5;   // and dark ones
            uint8_t c[3];
            for (int i = 0; i < 3; ++i)
                c[i] = static_cast<uint8_t>(rgb[i] < 0 ? 0 : rgb[i] > 255 ? 255 : lround(rgb[i]));
            picture[static_cast<size_t>(y) * width + x] = NearestRgb565(c[0], c[1], c[2]);
        }
    return picture;
}

// Compares in 8-bit channels, widening RGB565 by repeating the top bits: red 16 becomes 128 + 4 =
// 132, and 31 becomes 255. Identical pictures give a mean error of 0 and a result of infinity.
double Psnr(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    auto expand = [](uint16_t p, int channel) {
        if (channel == 0) return ((p >> 11) << 3) | (p >> 13);
        if (channel == 1) return (((p >> 5) & 63) << 2) | ((p >> 9) & 3);
        return ((p & 31) << 3) | ((p >> 2) & 7);
    };
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = expand(a[i], c) - expand(b[i], c);
            sum += d * d;
        }
    const double mse = sum / (3.0 * a.size());
    return 10 * log10(255.0 * 255.0 / mse);
}

TEST(IFrameEncoder, PictureRoundTrip) {
    constexpr uint32_t kWidth = 256, kHeight = 192;
    const std::vector<uint16_t> source = DrawPicture(kWidth, kHeight, 2024);
    struct Case {
        double rateWeight;
        double psnrFloor;
        bool quick;
    };
    // Measured: 29.0, 28.8, 25.2 and 20.4 dB at 4.4, 3.7, 1.7 and 0.4 bits per pixel. The picture is
    // harder than most photographs: it clips, and its discs and lines put unlike colours into the
    // same 2x2 chroma group (colour conversion alone reaches 31 dB). Quick at 300: 24.9 dB at 1.7.
    const Case cases[] = {{0, 27.5, false}, {30, 27, false}, {300, 23, false}, {2000, 18.5, false}, {300, 23, true}};
    // Every payload must be smaller than the one before, which works because the default cases are
    // listed by rising rate weight. The quick case goes back to 300 after 2000, so the limit is
    // lifted for it.
    size_t previousSize = SIZE_MAX;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quick ? "quick" : "default");
        if (c.quick) previousSize = SIZE_MAX;
        IFrameEncoderOptions options;
        options.rateWeight = c.rateWeight;
        options.quick = c.quick;
        std::vector<uint8_t> payload;
        std::vector<uint16_t> predicted(source.size());
        ASSERT_TRUE(EncodeIFrame(source.data(), kWidth, kWidth, kHeight, options, payload, predicted.data()));
        // Called for the checks inside it; the coefficients themselves are not needed here.
        StrictCoefficients(payload, (kWidth / 16) * (kHeight / 16));
        std::string problem;
        EXPECT_TRUE(CheckIFramePayload(payload.data(), payload.size(), kWidth, kHeight, &problem)) << problem;

        // Filled with an arbitrary pixel so that any area the decoder fails to write shows up as a
        // difference.
        std::vector<uint16_t> decoded(source.size(), 0x1234);
        DecodeIFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), decoded.data(), kWidth, kHeight);
        // Exact equality, not closeness: the encoder's prediction has to follow the decoder's
        // arithmetic to the last bit.
        EXPECT_EQ(decoded, predicted) << "rate weight " << c.rateWeight;
        const double psnr = Psnr(source, decoded);
        const double bitsPerPixel = 8.0 * payload.size() / source.size();
        RecordProperty("psnr_" + std::to_string(static_cast<int>(c.rateWeight)), std::to_string(psnr));
        printf("rate weight %6.0f: %7zu bytes, %.3f bits/pixel, PSNR %.2f dB\n", c.rateWeight, payload.size(),
               bitsPerPixel, psnr);
        EXPECT_GT(psnr, c.psnrFloor) << "rate weight " << c.rateWeight;
        EXPECT_LT(payload.size(), previousSize) << "rate weight " << c.rateWeight;
        previousSize = payload.size();
    }
}

TEST(IFrameEncoder, Rgb888Input) {
    constexpr uint32_t kWidth = 48, kHeight = 32;
    constexpr size_t kStride = 3 * kWidth + 5;  // rows need not be packed
    const std::vector<uint16_t> picture = DrawPicture(kWidth, kHeight, 7);
    // The five spare bytes at the end of a row keep the value 0xAA. An encoder that read them as
    // pixels, or ignored the stride, would give a different payload from the packed copy.
    std::vector<uint8_t> rgb(kStride * kHeight, 0xAA), packed(3 * kWidth * kHeight);
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t x = 0; x < kWidth; ++x) {
            const uint16_t p = picture[y * kWidth + x];
            uint8_t* out = &rgb[y * kStride + 3 * x];
            out[0] = static_cast<uint8_t>((p >> 11) << 3 | (p >> 13));
            out[1] = static_cast<uint8_t>(((p >> 5) & 63) << 2 | ((p >> 9) & 3));
            out[2] = static_cast<uint8_t>((p & 31) << 3 | ((p >> 2) & 7));
            memcpy(&packed[3 * (y * kWidth + x)], out, 3);
        }
    std::vector<uint8_t> strided, fromPacked;
    std::vector<uint16_t> shown(picture.size()), decoded(picture.size());
    ASSERT_TRUE(
        EncodeIFrameRgb888(rgb.data(), kStride, kWidth, kHeight, IFrameEncoderOptions{}, strided, shown.data()));
    ASSERT_TRUE(EncodeIFrameRgb888(packed.data(), 3 * kWidth, kWidth, kHeight, IFrameEncoderOptions{}, fromPacked));
    EXPECT_EQ(strided, fromPacked);
    DecodeIFramePicture(strided.data(), static_cast<uint32_t>(strided.size()), decoded.data(), kWidth, kHeight);
    EXPECT_EQ(decoded, shown);

    // Channels at the ends of their range aim at the RGB565 colours, as from RGB565 input.
    std::vector<uint16_t> bars(picture.size());
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t x = 0; x < kWidth; ++x) {
            // Bars are 6 pixels wide and 8 high, both even, so no 2x2 chroma group mixes two
            // colours, yet the edges still fall inside macroblocks.
            const int colour = static_cast<int>((x / 6 + y / 8) % 8);
            uint8_t* p = &packed[3 * (y * kWidth + x)];
            // Bits 0, 1 and 2 of the colour number switch red, green and blue on: colour 5 is red
            // with blue.
            for (int k = 0; k < 3; ++k) p[k] = colour >> k & 1 ? 255 : 0;
            bars[y * kWidth + x] = NearestRgb565(p[0], p[1], p[2]);
        }
    std::vector<uint8_t> from565, from888;
    ASSERT_TRUE(EncodeIFrame(bars.data(), kWidth, kWidth, kHeight, IFrameEncoderOptions{}, from565));
    ASSERT_TRUE(EncodeIFrameRgb888(packed.data(), 3 * kWidth, kWidth, kHeight, IFrameEncoderOptions{}, from888));
    EXPECT_EQ(from888, from565);
}

TEST(IFrameEncoder, RejectsSizesTheFormatCannotHold) {
    std::vector<uint16_t> pixels(24 * 24, 0x1234);
    // Starts with a byte in it, so the check below shows that a refused picture clears the
    // payload.
    std::vector<uint8_t> payload = {1};
    // Width 24 is not a multiple of 16, and the next refusal is for a height of 0. The last call
    // keeps the stride of 24 but takes a width of 16, which is accepted: the limit is on the
    // picture's size and not on its stride.
    EXPECT_FALSE(EncodeIFrame(pixels.data(), 24, 24, 16, IFrameEncoderOptions{}, payload));
    EXPECT_TRUE(payload.empty());
    EXPECT_FALSE(EncodeIFrame(pixels.data(), 24, 16, 0, IFrameEncoderOptions{}, payload));
    EXPECT_TRUE(EncodeIFrame(pixels.data(), 24, 16, 16, IFrameEncoderOptions{}, payload));
}

}  // namespace
}  // namespace qb
