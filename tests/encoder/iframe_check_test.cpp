#include "iframe_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chunk_writer.h"
#include "common/bytes.h"
#include "iframe_encoder.h"
#include "video/idct.h"

namespace qb {
namespace {

// A payload carrying exactly the given prefix bytes and magnitude bits ("1 01" style), coded with
// the encoder's prefix code. L covers the bits given.
std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& prefix, const std::string& bits) {
    size_t count[256] = {};
    for (uint8_t b : prefix) ++count[b];
    uint8_t frequency[256];
    for (int s = 0; s < 256; ++s) frequency[s] = static_cast<uint8_t>(count[s] > 255 ? 255 : count[s]);
    PrefixCode code;
    BuildPrefixCode(frequency, code);
    std::vector<uint32_t> words;
    size_t used = 0;
    auto put = [&](uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i, ++used) {
            if (used % 32 == 0) words.push_back(0);
            if ((value >> i) & 1) words.back() |= 0x80000000u >> (used % 32);
        }
    };
    for (uint8_t b : prefix) put(code.code[b], code.length[b]);
    put(code.code[256], code.length[256]);
    std::vector<uint8_t> magnitude;
    size_t n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) magnitude.push_back(0);
        if (c == '1') magnitude.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    std::vector<uint8_t> table = WriteFrequencyTable(frequency);
    while (table.size() % 4) table.push_back(0);
    ByteBuilder p;
    p.U32(static_cast<uint32_t>(magnitude.size())).Bytes(magnitude).U32(0).U32(static_cast<uint32_t>(prefix.size()));
    p.Bytes(table);
    for (uint32_t w : words) p.U32(w);
    return p.Data();
}

std::vector<uint8_t> Blocks(int count) { return std::vector<uint8_t>(2 * count, 0x00); }  // DC 0, end

TEST(IFrameCheck, AcceptsWhatTheEncoderWrites) {
    std::mt19937 random(4);
    std::vector<int16_t> c(2 * kMacroblockCoefficients, 0);
    for (int16_t& v : c)
        if (random() % 5 == 0) v = static_cast<int16_t>(static_cast<int>(random() % 201) - 100);
    std::vector<uint8_t> payload;
    ASSERT_TRUE(EncodeIFrameCoefficients(c.data(), 2, payload));
    std::string problem;
    EXPECT_TRUE(CheckIFramePayload(payload.data(), payload.size(), 32, 16, &problem)) << problem;
    const std::vector<uint8_t> plain = PayloadOf(Blocks(6), "");
    EXPECT_TRUE(CheckIFramePayload(plain.data(), plain.size(), 16, 16, &problem)) << problem;
}

TEST(IFrameCheck, RefusesWhatTheDecoderWouldForgive) {
    std::mt19937 random(8);
    std::vector<int16_t> c(2 * kMacroblockCoefficients, 0);
    for (int16_t& v : c)
        if (random() % 5 == 0) v = static_cast<int16_t>(static_cast<int>(random() % 201) - 100);
    std::vector<uint8_t> good;
    ASSERT_TRUE(EncodeIFrameCoefficients(c.data(), 2, good));
    const uint32_t l = LoadLe32(good.data());
    const uint32_t n = LoadLe32(good.data() + 8 + l);

    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        uint32_t width, height;
        const char* problem;
    };
    std::vector<Case> cases;
    auto with = [&](auto change) {
        std::vector<uint8_t> p = good;
        change(p);
        return p;
    };
    cases.push_back({"size not a multiple of 16", good, 24, 16, "multiple of 16"});
    cases.push_back({"more macroblocks than coded", good, 48, 16, "run out"});
    cases.push_back({"fewer macroblocks than coded", good, 16, 16, "left over"});
    cases.push_back(
        {"huge L", with([](std::vector<uint8_t>& p) { StoreLe32(p.data(), 0xFFFFFFF0u); }), 32, 16, "L runs past"});
    cases.push_back({"N one too many", with([&](std::vector<uint8_t>& p) { StoreLe32(p.data() + 8 + l, n + 1); }), 32,
                     16, "before N symbols"});
    cases.push_back({"N one too few", with([&](std::vector<uint8_t>& p) { StoreLe32(p.data() + 8 + l, n - 1); }), 32,
                     16, "more than N"});
    cases.push_back({"huge N", with([&](std::vector<uint8_t>& p) { StoreLe32(p.data() + 8 + l, 0xFFFFFFFFu); }), 32, 16,
                     "more than the coded stream"});
    cases.push_back(
        {"a word too many", with([](std::vector<uint8_t>& p) { p.insert(p.end(), 4, 0); }), 32, 16, "last word"});
    cases.push_back({"last word cut short", with([](std::vector<uint8_t>& p) { p.pop_back(); }), 32, 16, ""});
    // L = 0, the skipped word, N = 0, then a range 1..3 with one frequency byte of three.
    const std::vector<uint8_t> cutTable = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 9};
    cases.push_back({"table without its end", cutTable, 16, 16, "frequency table runs past"});

    std::vector<uint8_t> pastEnd = {0x00, 0xF0, 0xF0, 0xF0, 0xF1};  // 1 + 48 + 15 zeros: past 63
    pastEnd.resize(pastEnd.size() + 10, 0x00);
    cases.push_back({"run past coefficient 63", PayloadOf(pastEnd, "1"), 16, 16, "passes coefficient 63"});
    std::vector<uint8_t> longBits = Blocks(6);
    longBits[0] = 0x0F;  // a 15-bit DC difference with only 8 bits present
    cases.push_back({"magnitude bits past L", PayloadOf(longBits, "10000000"), 16, 16, "past L"});

    // Hostile input is refused without reading outside it (exact-size copies for the sanitizer).
    for (size_t size = 0; size < good.size(); ++size) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + size);
        EXPECT_FALSE(CheckIFramePayload(cut.data(), cut.size(), 32, 16)) << "cut to " << size;
    }
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> noise(random() % 300);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        if (noise.size() >= 4) StoreLe32(noise.data(), static_cast<uint32_t>(random() % noise.size()));
        CheckIFramePayload(noise.data(), noise.size(), 32, 16);
    }

    for (const Case& k : cases) {
        std::string problem;
        EXPECT_FALSE(CheckIFramePayload(k.payload.data(), k.payload.size(), k.width, k.height, &problem)) << k.what;
        EXPECT_NE(problem.find(k.problem), std::string::npos) << k.what << ": " << problem;
    }
}

// What only the exact rule refuses: payloads every player decodes alike, but that the encoder never
// writes.
TEST(IFrameCheck, ExactRuleRefusesWhatTheEncoderNeverWrites) {
    std::vector<uint8_t> highDc = Blocks(6);
    highDc[0] = 0x20;  // DC size 0 with a high bit set
    std::vector<uint8_t> sizeZero = Blocks(6);
    sizeZero.insert(sizeZero.begin() + 1, 0x30);  // three zeros and a value of size 0
    const struct {
        const char* what;
        std::vector<uint8_t> payload;
        const char* problem;
    } cases[] = {
        {"a magnitude byte no block reads", PayloadOf(Blocks(6), "00000000"), "magnitude stream length"},
        {"DC size byte with high bits", PayloadOf(highDc, ""), "high bits"},
        {"run/size byte of size 0", PayloadOf(sizeZero, ""), "size 0"},
    };
    IFrameCheckOptions exact;
    exact.exact = true;
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_TRUE(CheckIFramePayload(c.payload.data(), c.payload.size(), 16, 16, &problem))
            << c.what << ": " << problem;
        EXPECT_FALSE(CheckIFramePayload(c.payload.data(), c.payload.size(), 16, 16, &problem, exact)) << c.what;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
    const std::vector<uint8_t> plain = PayloadOf(Blocks(6), "");
    EXPECT_TRUE(CheckIFramePayload(plain.data(), plain.size(), 16, 16, nullptr, exact));
}

}  // namespace
}  // namespace qb
