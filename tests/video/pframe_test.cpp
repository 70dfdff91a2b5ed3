#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "encoder/pframe_writer.h"
#include "video/pframe_decoder.h"

namespace qb {
namespace {

constexpr size_t kGuard = 64;
constexpr uint16_t kGuardPixel = 0xA5C3;

// A recent picture, the buffer being written (with guard pixels on both sides) and the decoder
// bound to their size.
struct Pictures {
    Pictures(uint32_t w, uint32_t h, uint32_t seed) : width(w), height(h), recent(w * h), buffer(w * h + 2 * kGuard) {
        BindPFrameDecoder(w, h, decoder);
        std::mt19937 random(seed);
        for (uint16_t& p : recent) p = static_cast<uint16_t>(random());
        for (size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = i < kGuard || i >= kGuard + w * h ? kGuardPixel : static_cast<uint16_t>(random());
        }
    }
    uint16_t* Target() { return buffer.data() + kGuard; }
    std::vector<uint16_t> Written() const {
        return std::vector<uint16_t>(buffer.begin() + kGuard, buffer.end() - kGuard);
    }
    void Decode(const std::vector<uint8_t>& payload) {
        const std::vector<uint16_t> recentBefore = recent;
        DecodePFramePicture(payload.data(), static_cast<uint32_t>(payload.size()), decoder, recent.data(), Target());
        for (size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(buffer[i], kGuardPixel) << "written before the target";
            ASSERT_EQ(buffer[buffer.size() - 1 - i], kGuardPixel) << "written after the target";
        }
        ASSERT_EQ(recent, recentBefore);
    }

    uint32_t width;
    uint32_t height;
    PFrameDecoder decoder;
    std::vector<uint16_t> recent;
    std::vector<uint16_t> buffer;
};

// A payload from a hand-written bit string ("0 110 11111", spaces ignored), words and motion bytes.
std::vector<uint8_t> HandPayload(const std::string& bits, const std::vector<uint16_t>& words,
                                 const std::vector<uint8_t>& motion) {
    std::vector<uint32_t> bitWords;
    uint32_t n = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        if (n % 32 == 0) bitWords.push_back(0);
        if (c == '1') bitWords.back() |= 1u << (31 - n % 32);
        ++n;
    }
    std::vector<uint8_t> out(20 + 4 * bitWords.size() + 2 * words.size());
    StoreLe32(&out[8], static_cast<uint32_t>(4 * bitWords.size()));
    StoreLe32(&out[12], static_cast<uint32_t>(2 * words.size()));
    for (size_t i = 0; i < bitWords.size(); ++i) StoreLe32(&out[20 + 4 * i], bitWords[i]);
    for (size_t i = 0; i < words.size(); ++i) StoreLe16(&out[20 + 4 * bitWords.size() + 2 * i], words[i]);
    out.insert(out.end(), motion.begin(), motion.end());
    return out;
}

// A per-pixel model of block actions, written from the definitions: pixel indices, an explicit
// carry from the left pixel of each pair into the right one, and the clamp of sources that would
// leave the picture.
struct Model {
    explicit Model(const Pictures& p)
        : width(p.width), height(p.height), table(p.decoder.motion), recent(p.recent), pixels(p.Written()) {}

    int64_t Source(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t m) const {
        const int64_t total = int64_t(width) * height;
        const int64_t span = int64_t(h - 1) * width + w;
        int64_t s = int64_t(y) * width + x + table.offset[m];
        if (s < 0 || s + span > total) s = s < 0 ? 0 : total - span;
        return s;
    }
    uint16_t& At(uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; }

    void Copy(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t m) {
        const int64_t s = Source(x, y, w, h, m);
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) At(x + i, y + j) = recent[s + int64_t(j) * width + i];
    }
    void CopyAdd(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t m, uint16_t v) {
        const int64_t s = Source(x, y, w, h, m);
        for (uint32_t j = 0; j < h; ++j) {
            const uint16_t* row = &recent[s + int64_t(j) * width];
            if (w == 1) {
                At(x, y + j) = uint16_t(row[0] + v);
                continue;
            }
            for (uint32_t i = 0; i < w; i += 2) {
                const uint32_t left = row[i] + uint32_t(v);
                At(x + i, y + j) = uint16_t(left);
                At(x + i + 1, y + j) = uint16_t(row[i + 1] + v + (left >> 16));
            }
        }
    }
    void Fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t v) {
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) At(x + i, y + j) = v;
    }
    void FillEach(uint32_t x, uint32_t y, uint32_t w, uint16_t first, uint16_t second) {
        At(x, y) = first;
        At(x + (w == 2), y + (w == 1)) = second;
    }

    uint32_t width;
    uint32_t height;
    const MotionTable& table;
    const std::vector<uint16_t>& recent;
    std::vector<uint16_t> pixels;
};

// Each action of each code family, on a block reached from the first 8x8 block of a 16x16 picture
// by hand-written splits. The rest of the first row of blocks is kept; then the block at (0, 8) is
// filled and the one at (8, 8) copied, which shows how many words and motion indices the action
// under test used up.
TEST(PFrame, EveryActionOfEveryCodeFamily) {
    struct Shape {
        const char* name;
        uint32_t w, h;
        const char* before;  // splits down to the block
        const char* after;   // the rest of the picture
    };
    const Shape shapes[] = {
        {"8x8", 8, 8, "", "1110 11111 0"},
        {"8x1", 8, 1, "10 10 10", "110 1110 1110 1110 11111 0"},
        {"1x8", 1, 8, "110 110 110", "110 1110 1110 1110 11111 0"},
        {"2x1", 2, 1, "10 10 10 10 10", "10 110 110 1110 1110 1110 11111 0"},
        {"1x2", 1, 2, "10 10 110 110 110", "10 1110 1110 1110 1110 1110 11111 0"},
    };
    enum Action { Copy, CopyAdd, Fill, FillEach, Keep };
    struct Code {
        Action action;
        const char* bits[3];      // the code in each family: both ways, one way, two pixels
        uint32_t words, motions;  // what it reads
    };
    const Code codes[] = {
        {Copy, {"0", "0", "0"}, 0, 1},
        {Keep, {"1110", "110", "10"}, 0, 0},
        {CopyAdd, {"11110", "1110", "110"}, 1, 1},
        {Fill, {"11111", "1111", "1110"}, 1, 0},
        {FillEach, {nullptr, nullptr, "1111"}, 2, 0},
    };
    const std::vector<uint16_t> words = {0x8001, 0x2222, 0x3333};
    const std::vector<uint8_t> motions = {7, 8};
    for (const Shape& shape : shapes) {
        const int family = shape.w >= 2 && shape.h >= 2 ? 0 : shape.w * shape.h > 2 ? 1 : 2;
        for (const Code& code : codes) {
            if (!code.bits[family]) continue;
            SCOPED_TRACE(std::string(shape.name) + " code " + code.bits[family]);
            Pictures p(16, 16, 1);
            p.decoder.motion.offset[7] = 17;
            p.decoder.motion.offset[8] = -3;
            for (uint32_t i = 0; i < 16; i += 2) p.recent[17 + i] = 0xFFFF - i;  // carries on the first row
            Model model(p);
            switch (code.action) {
                case Copy:
                    model.Copy(0, 0, shape.w, shape.h, motions[0]);
                    break;
                case CopyAdd:
                    model.CopyAdd(0, 0, shape.w, shape.h, motions[0], words[0]);
                    break;
                case Fill:
                    model.Fill(0, 0, shape.w, shape.h, words[0]);
                    break;
                case FillEach:
                    model.FillEach(0, 0, shape.w, words[0], words[1]);
                    break;
                case Keep:
                    break;
            }
            model.Fill(0, 8, 8, 8, words[code.words]);
            model.Copy(8, 8, 8, 8, motions[code.motions]);
            p.Decode(HandPayload(std::string(shape.before) + code.bits[family] + shape.after, words, motions));
            EXPECT_EQ(p.Written(), model.pixels);
        }
    }
}

// Reaches the w x h block at the top-left of the x, y block of size bw x bh by splits (the other
// halves kept) and takes `action` there with the model following; splits take their halves as kept.
void ReachAndTake(PFrameWriter& writer, Model& model, uint32_t x, uint32_t y, uint32_t bw, uint32_t bh, uint32_t w,
                  uint32_t h, PBlockAction action) {
    if (bw == w && bh == h) {
        const uint8_t m = 7;
        const uint16_t v = 0x8001, v2 = 0x2222;
        ASSERT_TRUE(writer.Block(w, h, action, m, v, v2));
        if (action == PBlockAction::CopyDisplaced) model.Copy(x, y, w, h, m);
        if (action == PBlockAction::CopyDisplacedAdd) model.CopyAdd(x, y, w, h, m, v);
        if (action == PBlockAction::Fill) model.Fill(x, y, w, h, v);
        if (action == PBlockAction::FillEach) model.FillEach(x, y, w, v, v2);
        if (action == PBlockAction::SplitTopBottom) writer.Keep(w, h / 2), writer.Keep(w, h / 2);
        if (action == PBlockAction::SplitLeftRight) writer.Keep(w / 2, h), writer.Keep(w / 2, h);
        return;
    }
    if (bh > h) {
        ASSERT_TRUE(writer.SplitTopBottom(bw, bh));
        ReachAndTake(writer, model, x, y, bw, bh / 2, w, h, action);
        ASSERT_TRUE(writer.Keep(bw, bh / 2));
    } else {
        ASSERT_TRUE(writer.SplitLeftRight(bw, bh));
        ReachAndTake(writer, model, x, y, bw / 2, bh, w, h, action);
        ASSERT_TRUE(writer.Keep(bw / 2, bh));
    }
}

// Every entry of every size family's code table (pframe_format.h) against the decoder, at every
// block size: the entry's action decodes as the per-pixel model says, and the 8x8 block after it
// (a 4x8 fill, then a 4x8 copy) shows that it read exactly the words and motion bytes it wrote.
TEST(PFrame, EveryTableEntryAtEveryBlockSize) {
    uint32_t entries = 0;
    for (uint32_t w : {1u, 2u, 4u, 8u}) {
        for (uint32_t h : {1u, 2u, 4u, 8u}) {
            if (!IsPBlockSize(w, h)) continue;
            const PBlockCodeTable& table = PBlockCodes(w, h);
            for (uint32_t i = 0; i < table.count; ++i) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " entry " << i);
                Pictures p(16, 8, 5);
                p.decoder.motion.offset[7] = 17;
                p.decoder.motion.offset[9] = -3;
                Model model(p);
                PFrameWriter writer;
                ReachAndTake(writer, model, 0, 0, 8, 8, w, h, table.actions[i]);
                writer.SplitLeftRight(8, 8);
                writer.Fill(4, 8, 0x4321);
                writer.CopyDisplaced(4, 8, 9);
                model.Fill(8, 0, 4, 8, 0x4321);
                model.Copy(12, 0, 4, 8, 9);
                p.Decode(writer.Finish());
                EXPECT_EQ(p.Written(), model.pixels);
                ++entries;
            }
        }
    }
    EXPECT_EQ(entries, 9u * 6 + 6u * 5);  // nine sizes cut both ways; 8x1, 4x1, 1x8, 1x4, 2x1, 1x2
}

TEST(PFrame, SplitsDescribeTopOrLeftHalfFirst) {
    Pictures p(8, 8, 2);
    // 8x8 top/bottom; its top 8x4 left/right: top-left 4x4, top-right 4x4, bottom 8x4.
    p.Decode(HandPayload("10 110 11111 11111 11111", {0x1111, 0x2222, 0x3333}, {}));
    const std::vector<uint16_t> out = p.Written();
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(out[y * 8 + x], y >= 4 ? 0x3333 : x < 4 ? 0x1111 : 0x2222) << x << "," << y;
        }
    }
}

TEST(PFrame, CopyAndAddCarriesIntoTheRightPixelOnlyWithinPairs) {
    Pictures p(16, 16, 3);
    p.decoder.motion.offset[0] = 0;
    p.recent[0] = 0xFFFF;  // pair (0xFFFF, 0x1234) at the top left
    p.recent[1] = 0x1234;
    p.recent[16] = 0x1234;
    // First block cut left/right down to 1x8 columns, column 0 copied and added; the rest kept.
    p.Decode(HandPayload("110 110 110 1110 110 1110 1110 1110 1110 1110", {0x0001}, {0}));
    const std::vector<uint16_t> column = p.Written();
    EXPECT_EQ(column[0], 0x0000);
    EXPECT_EQ(column[16], 0x1235) << "a width-1 block has no carry into the pixel below";

    Pictures q(16, 16, 3);
    q.decoder.motion.offset[0] = 0;
    q.recent[0] = 0xFFFF;
    q.recent[1] = 0x1234;
    q.Decode(HandPayload("11110 1110 1110 1110", {0x0001}, {0}));
    const std::vector<uint16_t> pair = q.Written();
    EXPECT_EQ(pair[0], 0x0000);
    EXPECT_EQ(pair[1], 0x1236);
}

// Displacements that stay inside the picture are used as given, across the left edge too; a source
// that would leave the picture is clamped into it.
TEST(PFrame, DisplacedSources) {
    const struct {
        const char* name;
        uint32_t blockX, blockY;
        int32_t offset;
        int64_t source;  // pixel index the block is copied from
    } cases[] = {
        {"previous row's last pixels", 0, 8, -1, 8 * 16 - 1},
        {"next row's first pixels", 8, 0, 8, 16},
        {"before the first pixel", 0, 0, -17, 0},
        {"past the last pixel", 8, 8, 17, 256 - (7 * 16 + 8)},
        {"far outside", 8, 0, -0x7FFFFFFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pictures p(16, 16, 4);
        p.decoder.motion.offset[9] = c.offset;
        std::string bits;
        std::vector<uint8_t> motion;
        for (uint32_t block = 0; block < 4; ++block) {
            const bool chosen = block == c.blockY / 8 * 2 + c.blockX / 8;
            bits += chosen ? "0" : "1110";
            if (chosen) motion.push_back(9);
        }
        std::vector<uint16_t> expected = p.Written();
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                expected[(c.blockY + y) * 16 + c.blockX + x] = p.recent[c.source + y * 16 + x];
        p.Decode(HandPayload(bits, {}, motion));
        EXPECT_EQ(p.Written(), expected);
    }
}

// The bit stream is a sequence of little-endian 32-bit words, each read from bit 31 down: here a
// fill code straddles the first two words (its last bit is bit 31 of the second word).
TEST(PFrame, BitStreamWordOrder) {
    Pictures p(64, 32, 5);
    p.decoder.motion.offset[0] = 0;
    std::vector<uint8_t> payload(20 + 8 + 2 + 31);
    StoreLe32(&payload[8], 8);
    StoreLe32(&payload[12], 2);
    StoreLe32(&payload[20], 0x0000000F);  // blocks 0..27 copy, block 28 starts 1111
    StoreLe32(&payload[24], 0x80000000);  // ... and ends 1; blocks 29..31 copy
    StoreLe16(&payload[28], 0x4321);
    std::vector<uint16_t> expected = p.recent;
    for (uint32_t y = 24; y < 32; ++y)
        for (uint32_t x = 32; x < 40; ++x) expected[y * 64 + x] = 0x4321;
    p.Decode(payload);
    EXPECT_EQ(p.Written(), expected);
}

// Raw bits of every count (0 to 32, larger counts taking 32) at every position in a word land
// highest first, packed from the top of each 32-bit word, with the bits above the count ignored.
TEST(PFrame, WriterPacksBitsOfEveryCountAtEveryPosition) {
    std::mt19937 random(7);
    PFrameWriter writer;
    std::vector<bool> expected;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t bits = static_cast<uint32_t>(random());
        const uint32_t count = static_cast<uint32_t>(random() % 36);
        writer.PutBits(bits, count);
        for (uint32_t b = std::min(count, 32u); b-- > 0;) expected.push_back((bits >> b) & 1);
        ASSERT_EQ(writer.BitCount(), expected.size());
    }
    const std::vector<uint8_t> payload = writer.Finish();
    const uint32_t bitBytes = LoadLe32(&payload[kPFrameBitBytesOffset]);
    ASSERT_EQ(bitBytes, 4 * ((expected.size() + 31) / 32));
    for (size_t i = 0; i < 8 * static_cast<size_t>(bitBytes); ++i) {
        const uint32_t word = LoadLe32(&payload[kPFrameStreamsOffset + 4 * (i / 32)]);
        const bool bit = (word >> (31 - i % 32)) & 1;
        ASSERT_EQ(bit, i < expected.size() && expected[i]) << "bit " << i;
    }
}

// Random block trees over every size and action, written with the P-frame writer and compared with
// the per-pixel model.
void DescribeRandomBlock(std::mt19937& random, PFrameWriter& writer, Model& model, uint32_t x, uint32_t y, uint32_t w,
                         uint32_t h) {
    const bool twoWay = w >= 2 && h >= 2;
    const bool twoPixel = w * h == 2;
    const uint32_t pick = random() % (twoPixel ? 5 : 6);
    const uint8_t m = static_cast<uint8_t>(random());
    const uint16_t v = static_cast<uint16_t>(random());
    const uint16_t v2 = static_cast<uint16_t>(random());
    bool written = false;
    switch (pick) {
        case 0:
            written = writer.CopyDisplaced(w, h, m), model.Copy(x, y, w, h, m);
            break;
        case 1:
            written = writer.CopyDisplacedAdd(w, h, m, v), model.CopyAdd(x, y, w, h, m, v);
            break;
        case 2:
            written = writer.Fill(w, h, v), model.Fill(x, y, w, h, v);
            break;
        case 3:
            written = writer.Keep(w, h);
            break;
        case 4:
            if (twoPixel) {
                written = writer.FillEach(w, h, v, v2);
                model.FillEach(x, y, w, v, v2);
                break;
            }
            // Cut top/bottom where the block can be.
            if (h >= 2 && (twoWay || w == 1)) {
                written = writer.SplitTopBottom(w, h);
                DescribeRandomBlock(random, writer, model, x, y, w, h / 2);
                DescribeRandomBlock(random, writer, model, x, y + h / 2, w, h / 2);
                break;
            }
            [[fallthrough]];
        default:
            if (w >= 2) {
                written = writer.SplitLeftRight(w, h);
                DescribeRandomBlock(random, writer, model, x, y, w / 2, h);
                DescribeRandomBlock(random, writer, model, x + w / 2, y, w / 2, h);
            } else {
                written = writer.SplitTopBottom(w, h);
                DescribeRandomBlock(random, writer, model, x, y, w, h / 2);
                DescribeRandomBlock(random, writer, model, x, y + h / 2, w, h / 2);
            }
            break;
    }
    ASSERT_TRUE(written) << w << "x" << h << " action " << pick;
}

std::vector<uint8_t> RandomFrame(uint32_t seed, Pictures& p, Model& model) {
    std::mt19937 random(seed);
    PFrameWriter writer;
    for (uint32_t y = 0; y < p.height; y += 8)
        for (uint32_t x = 0; x < p.width; x += 8) DescribeRandomBlock(random, writer, model, x, y, 8, 8);
    return writer.Finish();
}

TEST(PFrame, WrittenFramesDecodeAsTheModelSays) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        Pictures p(64, 48, seed);
        Model model(p);
        const std::vector<uint8_t> payload = RandomFrame(seed, p, model);
        p.Decode(payload);
        ASSERT_EQ(p.Written(), model.pixels) << "seed " << seed;
    }
}

TEST(PFrame, WriterRejectsActionsABlockCannotTake) {
    const struct {
        uint32_t w, h;
        PBlockAction action;
    } cases[] = {
        {8, 8, PBlockAction::FillEach},       {4, 1, PBlockAction::FillEach},
        {8, 1, PBlockAction::SplitTopBottom}, {1, 4, PBlockAction::SplitLeftRight},
        {2, 1, PBlockAction::SplitLeftRight}, {1, 2, PBlockAction::SplitTopBottom},
        {1, 1, PBlockAction::Fill},           {16, 8, PBlockAction::CopyDisplaced},
        {3, 2, PBlockAction::Keep},
    };
    for (const auto& c : cases) {
        PBlockCode code;
        EXPECT_FALSE(PBlockCodeFor(c.w, c.h, c.action, &code)) << c.w << "x" << c.h;
    }
    PFrameWriter writer;
    EXPECT_FALSE(writer.FillEach(8, 8, 1, 2));
    EXPECT_EQ(writer.Finish().size(), 20u) << "a rejected action writes nothing";
}

// What an encoder counts as an action's rate is what the writer puts into the streams.
TEST(PFrame, WriterActionBitsMatchTheStreams) {
    for (uint32_t w : {1u, 2u, 4u, 8u}) {
        for (uint32_t h : {1u, 2u, 4u, 8u}) {
            for (int a = 0; a <= static_cast<int>(PBlockAction::FillEach); ++a) {
                const PBlockAction action = static_cast<PBlockAction>(a);
                PFrameWriter writer;
                const bool written = writer.Block(w, h, action, 1, 2, 3);
                const uint64_t used = writer.BitCount() + 8 * writer.MotionCount() + 16 * writer.WordCount();
                EXPECT_EQ(written, w * h >= 2 && PBlockActionBits(w, h, action) != 0) << w << "x" << h << " " << a;
                EXPECT_EQ(used, PBlockActionBits(w, h, action)) << w << "x" << h << " " << a;
            }
        }
    }
}

// A payload cut short reads zeros where its bytes are missing: it decodes exactly like the whole
// payload with those bytes cleared.
TEST(PFrameMalformed, TruncatedAtEveryByte) {
    Pictures base(32, 16, 11);
    Model model(base);
    const std::vector<uint8_t> payload = RandomFrame(11, base, model);
    for (size_t n = 0; n <= payload.size(); ++n) {
        const std::vector<uint8_t> cut(payload.begin(), payload.begin() + n);
        std::vector<uint8_t> cleared = payload;
        std::fill(cleared.begin() + n, cleared.end(), 0);
        Pictures a(32, 16, 11), b(32, 16, 11);
        a.Decode(cut);
        b.Decode(cleared);
        ASSERT_EQ(a.Written(), b.Written()) << "cut at " << n;
    }
    Pictures empty(32, 16, 11);
    DecodePFramePicture(nullptr, 0, empty.decoder, empty.recent.data(), empty.Target());
}

TEST(PFrameMalformed, RandomBytes) {
    std::mt19937 random(12);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> payload(random() % 600);
        for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
        if (payload.size() >= 16 && round % 2) {
            StoreLe32(&payload[8], static_cast<uint32_t>(random() % payload.size()));
            StoreLe32(&payload[12], static_cast<uint32_t>(random() % payload.size()));
        }
        Pictures p(48, 32, round);
        p.Decode(payload);
        if (HasFatalFailure()) return;
    }
}

// B and W larger than the payload: the streams they describe end with the payload, and the ones
// behind them are empty (words and motion bytes read as 0).
TEST(PFrameMalformed, HugeStreamLengths) {
    const struct {
        const char* name;
        uint32_t bitBytes, wordBytes;
        uint8_t fill;       // every byte after the header
        bool picturesKept;  // else every pixel is 0
    } cases[] = {
        {"bits cover all, fills read 0", 0xFFFFFFFF, 0xFFFFFFFF, 0xFF, false},
        {"bits cover all, copies read motion 0", 0xFFFFFFF0, 0x10, 0x00, true},
        {"words cover all, copies read motion 0", 8, 0xFFFFFFFF, 0x00, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pictures p(16, 16, 13);
        p.decoder.motion.offset[0] = 0;
        for (int i = 1; i < 256; ++i) p.decoder.motion.offset[i] = 1;
        std::vector<uint8_t> payload(60, c.fill);
        StoreLe32(&payload[8], c.bitBytes);
        StoreLe32(&payload[12], c.wordBytes);
        p.Decode(payload);
        EXPECT_EQ(p.Written(), c.picturesKept ? p.recent : std::vector<uint16_t>(256, 0));
    }
}

}  // namespace
}  // namespace qb
