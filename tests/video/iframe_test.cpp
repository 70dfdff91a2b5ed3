/*
 * Pins the I-frame decoder to results worked out by hand, from the bottom up: prefix codes, the
 * frequency table, the coded stream, coefficients, then whole pictures. MakePayload builds the
 * picture inputs with codes taken from BuildPrefixTree, so the code tests have to hold before a
 * picture failure means much. Decode puts guard words around the output, and the malformed inputs
 * at the end mostly check those guards and drop the pixels.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chunk_writer.h"
#include "common/bytes.h"
#include "video/idct.h"
#include "video/iframe_decoder.h"
#include "video/video_decoder_state.h"

namespace qb {
namespace {

using Codes = std::map<int, std::string>;

// Walks the tree depth first and records the path to a leaf as its code. Indices up to
// kPrefixEndSymbol (256) are symbols and end the recursion; larger ones are internal nodes, child0
// adding a '0' and child1 a '1'.
void CollectCodes(const PrefixHuffman& h, int node, const std::string& path, Codes& codes) {
    if (node <= kPrefixEndSymbol) {
        codes[node] = path;
        return;
    }
    CollectCodes(h, h.child0[node], path + "0", codes);
    CollectCodes(h, h.child1[node], path + "1", codes);
}

Codes CodesOf(const std::map<int, int32_t>& frequencies) {
    auto h = std::make_unique<PrefixHuffman>();
    for (int32_t& f : h->frequency) f = 0;
    for (const auto& f : frequencies) h->frequency[f.first] = f.second;
    h->frequency[kPrefixEndSymbol] = 1;
    BuildPrefixTree(*h);
    Codes codes;
    // With no other symbols the root is itself the end symbol, a leaf, so its code is the empty
    // string and there is nothing to walk.
    if (h->root <= kPrefixEndSymbol)
        codes[h->root] = "";
    else
        CollectCodes(*h, h->root, "", codes);
    return codes;
}

// "1 01" -> bytes, most significant bit first, zero-padded.
std::vector<uint8_t> BitBytes(const std::string& bits) {
    std::vector<uint8_t> out;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// Bits into 32-bit little-endian words, bit 31 of each word first.
std::vector<uint8_t> BitWords(const std::string& bits) {
    std::vector<uint32_t> words;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (n % 32 == 0) words.push_back(0);
        if (c == '1') words.back() |= 0x80000000u >> (n % 32);
        ++n;
    }
    ByteBuilder b;
    for (uint32_t w : words) b.U32(w);
    return b.Data();
}

// An ifrm payload carrying the given prefix bytes and magnitude bits, coded with frequencies
// that are the symbol counts (capped at 255) in one range.
std::vector<uint8_t> MakePayload(const std::vector<uint8_t>& prefix, const std::string& bits) {
    // With L magnitude bytes the layout is L at 0, the magnitudes at 4, a filler word at 4 + L,
    // the prefix byte count N at 8 + L and the table at 12 + L. MalformedPayloadsStayInside
    // overwrites N by that offset, so the two must change together.
    std::map<int, int32_t> counts;
    // Table entries are one byte, so the count stops at 255 instead of wrapping to 0, which would
    // leave the symbol without a code.
    for (uint8_t b : prefix) counts[b] = counts[b] < 255 ? counts[b] + 1 : 255;
    std::vector<uint8_t> table;
    if (counts.empty()) {
        // First 1, last 0 is an empty range without frequency bytes, and the third byte ends the
        // table.
        table = {1, 0, 0};
    } else {
        const int first = counts.begin()->first, last = counts.rbegin()->first;
        table = {static_cast<uint8_t>(first), static_cast<uint8_t>(last)};
        for (int s = first; s <= last; ++s) table.push_back(static_cast<uint8_t>(counts.count(s) ? counts[s] : 0));
        table.push_back(0);
    }
    const Codes codes = CodesOf(counts);
    std::string coded;
    for (uint8_t b : prefix) coded += codes.at(b);
    // The end symbol stops decoding when N claims too much. For an empty prefix its code is empty
    // and no coded word is written.
    coded += codes.at(kPrefixEndSymbol);

    const std::vector<uint8_t> magnitude = BitBytes(bits);
    ByteBuilder p;
    p.U32(static_cast<uint32_t>(magnitude.size()))
        .Bytes(magnitude)
        .U32(0xDEADBEEF)
        .U32(static_cast<uint32_t>(prefix.size()));
    p.Bytes(table);
    // Padding is counted from the start of the table, not of the payload, as L can be odd. A
    // 6-byte table gets two bytes, and the coded words start 8 bytes after its start.
    while (table.size() % 4) {
        table.push_back(0xEE);
        p.U8(0xEE);
    }
    p.Bytes(BitWords(coded));
    return p.Data();
}

TEST(PrefixHuffman, CodesFollowTheScanAndTieRules) {
    struct Case {
        const char* what;
        std::map<int, int32_t> frequencies;
        Codes codes;
    };
    // In the small table 1 and 2 (frequency 1, lowest indices) merge first into a node of 2. The
    // end symbol (1) then takes leaf 3 (2) ahead of that equal node, giving a node of 3. The
    // lighter node becomes child 0 of the root, so 1 and 2 start with 0, the end symbol and 3 with
    // 1.
    const Case cases[] = {
        {"small table", {{1, 1}, {2, 1}, {3, 2}}, {{1, "00"}, {2, "01"}, {256, "10"}, {3, "11"}}},
        {"end symbol pairs with the lowest symbol of least frequency",
         {{65, 3}, {66, 3}, {67, 3}, {68, 3}},
         {{66, "00"}, {67, "01"}, {68, "10"}, {256, "110"}, {65, "111"}}},
        {"one symbol, frequency 2", {{7, 2}}, {{256, "0"}, {7, "1"}}},
        {"one symbol, frequency 1: lower index first", {{7, 1}}, {{7, "0"}, {256, "1"}}},
        // After 4 and 5 merge into node 257 (2), leaf 9 (2) wins the place beside the end symbol.
        {"leaf before internal node of equal frequency",
         {{4, 1}, {5, 1}, {9, 2}, {10, 5}},
         {{10, "0"}, {4, "100"}, {5, "101"}, {256, "110"}, {9, "111"}}},
        {"only the end symbol", {}, {{256, ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(CodesOf(c.frequencies), c.codes) << c.what;
}

TEST(PrefixHuffman, FrequencyTableRanges) {
    struct Case {
        const char* what;
        std::vector<uint8_t> table;
        size_t consumed;
        std::map<int, int32_t> frequencies;  // the nonzero ones
    };
    const Case cases[] = {
        {"first range may start at 0", {0, 2, 5, 6, 7, 0}, 6, {{0, 5}, {1, 6}, {2, 7}}},
        {"empty range carries no bytes", {5, 4, 10, 10, 7, 0}, 6, {{10, 7}}},
        {"later range overrides", {1, 3, 4, 4, 4, 2, 2, 9, 0}, 9, {{1, 4}, {2, 9}, {3, 4}}},
        {"a later 0 ends the table", {1, 1, 5, 0, 9, 9, 1}, 4, {{1, 5}}},
        {"runs out inside a range", {1, 3, 4}, 3, {{1, 4}}},
        {"runs out after a symbol", {200}, 1, {}},
        {"empty", {}, 0, {}},
    };
    for (const Case& c : cases) {
        // Exact-size heap copy, so a read past the table traps under the address sanitizer.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.table.size() + 1]);
        if (!c.table.empty()) memcpy(bytes.get(), c.table.data(), c.table.size());
        // Left uninitialised, so the scan below relies on the reader to clear the entries that no
        // range names, even when the table is empty.
        int32_t frequency[256];
        EXPECT_EQ(ReadFrequencyTable(bytes.get(), c.table.size(), frequency), c.consumed) << c.what;
        std::map<int, int32_t> nonzero;
        for (int s = 0; s < 256; ++s)
            if (frequency[s]) nonzero[s] = frequency[s];
        EXPECT_EQ(nonzero, c.frequencies) << c.what;
    }
}

TEST(PrefixHuffman, CodedStreamStartsOnTheNextWord) {
    // Codes: 1 = 00, 2 = 01, 256 = 10, 3 = 11. The table is 6 bytes; the two padding bytes would
    // decode as 3s if they were read.
    std::vector<uint8_t> bytes = {1, 3, 1, 1, 2, 0, 0xFF, 0xFF};
    const std::vector<uint8_t> words = BitWords("11 00 01 11 10");
    bytes.insert(bytes.end(), words.begin(), words.end());
    auto h = std::make_unique<PrefixHuffman>();
    StartPrefixHuffman(*h, bytes.data(), bytes.size());
    EXPECT_EQ(PrefixStreamCapacity(*h), 32u);
    uint8_t out[32];
    // Decoding stops at 10, the end symbol, which is not stored, so the 22 zero bits left in the
    // word do not come out as 1s.
    const size_t n = DecodePrefixSymbols(*h, out, sizeof out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{3, 1, 2, 3}));
    // The first bit is bit 31 of the little-endian word: the top bit of its last byte.
    EXPECT_EQ(bytes[11], 0xC7);
}

// One hand-coded input for the coefficient decoder. Indices in nonzero run on across macroblocks,
// 64 per block and 384 per macroblock; predictor is the DC value the reader must hold at the end.
struct CoefficientCase {
    const char* what;
    std::vector<uint8_t> prefix;
    std::string bits;
    std::map<int, int16_t> nonzero;  // index in the macroblock(s) -> value
    int macroblocks;
    int16_t predictor;
};

TEST(IFrameCoefficients, Decoding) {
    const std::vector<uint8_t> zeros49 = {0xF0, 0xF0, 0xF0};  // after the DC: coefficients 1..48
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A prefix byte holds a run in its high four bits and a size in its low four. In the first
    // case 0x03 reads 101 as DC 5; 0x12 skips index 1 and reads 01 for index 2, where the leading
    // 0 means negative: 1 - 3 = -2. 0x00 ends the block. The other five blocks find no prefix
    // bytes left, which counts as DC size 0 and end of block, so they repeat the 5.
    const CoefficientCase cases[] = {
        {"DC, one AC, end of block; the predictor serves the other blocks",
         {0x03, 0x12, 0x00},
         "101 01",
         {{0, 5}, {2, -2}, {64, 5}, {128, 5}, {192, 5}, {256, 5}, {320, 5}},
         1,
         5},
        {"high bits of a DC size byte are ignored",
         {0x53, 0x12, 0x00},
         "101 01",
         {{0, 5}, {2, -2}, {64, 5}, {128, 5}, {192, 5}, {256, 5}, {320, 5}},
         1,
         5},
        {"block ending at 63 has no end-of-block byte",
         join(join({0x00}, zeros49), {0xD1, 0x11, 0x02, 0x00}),
         "1 0 11",
         {{62, 1}, {63, -1}, {64, 3}, {128, 3}, {192, 3}, {256, 3}, {320, 3}},
         1,
         3},
        {"two ZRLs then run 2", {0x00, 0xF0, 0xF0, 0x21, 0x00}, "1", {{35, 1}}, 1, 0},
        {"size-0 run writes run + 1 zeros and reads no bits", {0x00, 0x20, 0x12, 0x00}, "10", {{5, 2}}, 1, 0},
        {"run past 63 stops there",
         join(join({0x00}, zeros49), {0xF5, 0x01}),
         "10000 1",
         {{63, 16}, {64, 1}, {128, 1}, {192, 1}, {256, 1}, {320, 1}},
         1,
         1},
        {"predictor carries across macroblocks and wraps at 16 bits",
         {0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
         "111111111111111 1",
         {{0, 32767},
          {64, 32767},
          {128, 32767},
          {192, 32767},
          {256, 32767},
          {320, 32767},
          {384, -32768},
          {448, -32768},
          {512, -32768},
          {576, -32768},
          {640, -32768},
          {704, -32768}},
         2,
         -32768},
        {"negative magnitudes",
         {0x04, 0x03, 0x00},
         "0000 000",
         {{0, -15}, {1, -7}, {64, -15}, {128, -15}, {192, -15}, {256, -15}, {320, -15}},
         1,
         -15},
    };
    for (const CoefficientCase& c : cases) {
        const std::vector<uint8_t> bits = BitBytes(c.bits);
        BitReader reader;
        StartBitReader(reader, bits.data(), bits.size(), c.prefix.data(), c.prefix.size());
        // Starting from 99 makes a coefficient the decoder fails to write show up as a nonzero
        // one.
        std::vector<int16_t> coefficients(kMacroblockCoefficients * c.macroblocks, 99);
        // The macroblocks share one reader, so the DC predictor carries over: in the wrapping case
        // 32767 + 1 becomes -32768 in the second.
        for (int m = 0; m < c.macroblocks; ++m)
            DecodeMacroblockCoefficients(reader, coefficients.data() + kMacroblockCoefficients * m);
        std::map<int, int16_t> nonzero;
        for (size_t i = 0; i < coefficients.size(); ++i)
            if (coefficients[i]) nonzero[static_cast<int>(i)] = coefficients[i];
        EXPECT_EQ(nonzero, c.nonzero) << c.what;
        EXPECT_EQ(reader.dcPredictor, c.predictor) << c.what;
        EXPECT_EQ(reader.prefixPosition, c.prefix.size()) << c.what;
    }
}

TEST(IFrameCoefficients, BitReaderWindow) {
    const uint8_t bytes[] = {0xA5, 0x0F, 0xF0, 0x3C};
    BitReader r;
    StartBitReader(r, bytes, sizeof bytes, nullptr, 0);
    // A read of zero bits must return 0 and leave the position alone, or the 101 below would not
    // match. The next four reads use exactly 32 bits (3 + 15 + 12 + 2).
    EXPECT_EQ(ReadBits(r, 0), 0u);
    EXPECT_EQ(ReadBits(r, 3), 0x5u);      // 101
    EXPECT_EQ(ReadBits(r, 15), 0x143Fu);  // 00101 00001111 11
    EXPECT_EQ(ReadBits(r, 12), 0xC0Fu);   // 110000 001111
    EXPECT_EQ(ReadBits(r, 2), 0u);        // 00, then zeros past the end
    EXPECT_EQ(ReadBits(r, 15), 0u);
    EXPECT_EQ(NextPrefixByte(r), 0x00);  // no prefix bytes: end of block
}

constexpr size_t kGuard = 64;

// Decodes payload (copied to an exact-size heap buffer) into a width x height picture with
// guard words around it; checks the guards and returns the picture.
std::vector<uint16_t> Decode(const std::vector<uint8_t>& payload, uint32_t width, uint32_t height,
                             uint16_t fill = 0x1234) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[payload.size() ? payload.size() : 1]);
    if (!payload.empty()) memcpy(bytes.get(), payload.data(), payload.size());
    // Picture and guards start with the same value, so a pixel the decoder skips keeps the fill;
    // decoding again with another fill reveals it.
    std::vector<uint16_t> buffer(kGuard * 2 + static_cast<size_t>(width) * height, fill);
    DecodeIFramePicture(bytes.get(), static_cast<uint32_t>(payload.size()), buffer.data() + kGuard, width, height);
    for (size_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(buffer[i], fill);
        EXPECT_EQ(buffer[buffer.size() - 1 - i], fill);
    }
    return std::vector<uint16_t>(buffer.begin() + kGuard, buffer.end() - kGuard);
}

TEST(IFrameDecoder, MacroblocksInRasterOrder) {
    // 32 x 32: four macroblocks; the second one (top right) has DC 100 in every block, the third
    // (bottom left) undoes it, the others are all zero.
    std::vector<uint8_t> prefix(12, 0x00);
    // 0x07 reads seven bits: 1100100 is 100, and the zero DC sizes after it keep the predictor
    // there. For the third macroblock 0011011 is 27 - 127 = -100, which brings the predictor back
    // to 0.
    const std::vector<uint8_t> second = {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> third = {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    prefix.insert(prefix.end(), second.begin(), second.end());
    prefix.insert(prefix.end(), third.begin(), third.end());
    prefix.insert(prefix.end(), 12, 0x00);
    const std::vector<uint16_t> picture = Decode(MakePayload(prefix, "1100100 0011011"), 32, 32);

    int16_t coefficients[kMacroblockCoefficients] = {};
    for (int b = 0; b < 6; ++b) coefficients[64 * b] = 100;
    uint16_t lit[256];
    ReconstructMacroblock(coefficients, lit, 16);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint16_t want = (x >= 16 && y < 16) ? lit[16 * y + (x - 16)] : 0x8410;
            ASSERT_EQ(picture[32 * y + x], want) << x << "," << y;
        }
    // If the lit block were as grey as the background, the comparison above would pass for any
    // order of macroblocks.
    EXPECT_NE(lit[0], 0x8410);
}

TEST(IFrameDecoder, DecodesIntoTheOtherBufferAndSwaps) {
    VideoDecoderState* state = SetUpVideoDecoder(32, 16);
    ASSERT_TRUE(state);
    PictureBudget budget{kPictureBudgetBytes};
    const std::vector<uint8_t> payload = MakePayload(std::vector<uint8_t>(24, 0x00), "");
    DecodeIFrame(payload.data(), static_cast<uint32_t>(payload.size()), *state, budget);
    ASSERT_NE(RecentPicture(*state), nullptr);
    // pictures holds both buffers back to back; the first decode lands in the second one, 512
    // pixels in, and leaves the first as zeros.
    EXPECT_EQ(RecentPicture(*state), state->pictures + 32 * 16);
    for (int i = 0; i < 32 * 16; ++i) ASSERT_EQ(RecentPicture(*state)[i], 0x8410);
    for (int i = 0; i < 32 * 16; ++i) ASSERT_EQ(state->otherPicture[i], 0);
    DestroyVideoDecoderState(state);

    // A track whose size is not a multiple of 16 decodes nothing.
    state = SetUpVideoDecoder(40, 16);
    DecodeIFrame(payload.data(), static_cast<uint32_t>(payload.size()), *state, budget);
    EXPECT_EQ(RecentPicture(*state), nullptr);
    DestroyVideoDecoderState(state);
}

// A payload with varied content: random run/size bytes that keep within each block.
std::vector<uint8_t> RandomPayload(std::mt19937& random, int macroblocks) {
    std::vector<uint8_t> prefix;
    std::string bits;
    for (int b = 0; b < 6 * macroblocks; ++b) {
        const uint32_t dc = random() % 8;
        prefix.push_back(static_cast<uint8_t>(dc));
        for (uint32_t i = 0; i < dc; ++i) bits += random() % 2 ? '1' : '0';
        int k = 1;
        while (k < 64 && random() % 6) {
            const uint32_t run = random() % 4, size = 1 + random() % 6;
            // k is the next free index. From k = 61 a run of 3 would reach 64, so the block stops
            // and gets an end-of-block byte. From k = 60 the same run fills 63 and k becomes 64;
            // an end byte would then be read as the DC size of the next block.
            if (k + static_cast<int>(run) > 63) break;
            prefix.push_back(static_cast<uint8_t>(run << 4 | size));
            for (uint32_t i = 0; i < size; ++i) bits += random() % 2 ? '1' : '0';
            k += static_cast<int>(run) + 1;
        }
        if (k < 64) prefix.push_back(0x00);
    }
    return MakePayload(prefix, bits);
}

TEST(IFrameDecoder, MalformedPayloadsStayInside) {
    std::mt19937 random(77);
    const std::vector<uint8_t> good = RandomPayload(random, 4 * 3);
    const std::vector<uint16_t> whole = Decode(good, 64, 48);
    EXPECT_EQ(Decode(good, 64, 48, 0x5555), whole);  // every pixel is written
    // Cuts at every length. The pictures are dropped; what counts are the guard checks inside
    // Decode.
    for (size_t size = 0; size < good.size(); ++size)
        Decode(std::vector<uint8_t>(good.begin(), good.begin() + size), 64, 48);

    // Huge L, huge N, and both.
    for (int field : {0, 1, 2}) {
        std::vector<uint8_t> bad = good;
        // Field 0 breaks L, 1 breaks N and 2 both. l is read from the intact payload, because the
        // place of N depends on the true length, which bad may no longer hold.
        const uint32_t l = LoadLe32(good.data());
        if (field != 1) StoreLe32(bad.data(), 0xFFFFFFF0u);
        if (field != 0) StoreLe32(bad.data() + 8 + l, 0xFFFFFFFFu);
        Decode(bad, 64, 48);
    }
    // N larger than the coded stream holds: the end symbol still stops decoding.
    std::vector<uint8_t> bigN = good;
    StoreLe32(bigN.data() + 8 + LoadLe32(good.data()), 0x7FFFFFFFu);
    EXPECT_EQ(Decode(bigN, 64, 48), whole);

    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> noise(random() % 400);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        // An L drawn from 32 random bits would nearly always exceed the at most 399 bytes here, so
        // odd trials plant one below the size.
        if (noise.size() >= 4 && trial % 2) StoreLe32(noise.data(), static_cast<uint32_t>(random() % noise.size()));
        Decode(noise, 64, 48);
        std::vector<uint8_t> flipped = good;
        flipped[random() % flipped.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        Decode(flipped, 64, 48);
    }
}

}  // namespace
}  // namespace qb
