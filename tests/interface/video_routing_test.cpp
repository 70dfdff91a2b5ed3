// Pictures from picture chunks to the host: ifrm, pfrm and gathered cfrm frames reach the video
// decoder of the track they name, and GetVideoFrame hands the result over.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "encoder/movie_writer.h"
#include "encoder/pframe_writer.h"
#include "interface/movie_decoder.h"
#include "support/test_movie.h"
#include "video/iframe_decoder.h"

namespace qb {
namespace {

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 16;
constexpr uint16_t kGrey = 0x8410;  // what an I-frame without coefficients decodes to
constexpr uint16_t kRed = 0xF800;
constexpr uint16_t kGreen = 0x07E0;

void CollectCodes(const PrefixHuffman& h, int node, const std::string& path, std::map<int, std::string>& codes) {
    if (node <= kPrefixEndSymbol) {
        codes[node] = path;
        return;
    }
    CollectCodes(h, h.child0[node], path + "0", codes);
    CollectCodes(h, h.child1[node], path + "1", codes);
}

// An I-frame of kWidth x kHeight whose blocks carry no coefficients: two macroblocks of six
// blocks, each block a zero DC size and an end of block.
std::vector<uint8_t> GreyIFrame() {
    const uint32_t prefixBytes = 2 * 6 * 2;
    auto h = std::make_unique<PrefixHuffman>();
    for (int32_t& f : h->frequency) f = 0;
    h->frequency[0] = prefixBytes;
    h->frequency[kPrefixEndSymbol] = 1;
    BuildPrefixTree(*h);
    std::map<int, std::string> codes;
    CollectCodes(*h, h->root, "", codes);
    std::string bits;
    for (uint32_t i = 0; i < prefixBytes; ++i) bits += codes.at(0);
    bits += codes.at(kPrefixEndSymbol);
    uint32_t word = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') word |= 0x80000000u >> i;
    }
    ByteBuilder p;
    p.U32(0).U32(0xDEADBEEF).U32(prefixBytes);
    p.U8(0).U8(0).U8(static_cast<uint8_t>(prefixBytes)).U8(0);  // frequency table: symbol 0 only
    p.U32(word);
    return p.Data();
}

// A P-frame that fills each 8x8 block with its colour, in picture order.
std::vector<uint8_t> FilledPFrame(const std::vector<uint16_t>& blockColours) {
    PFrameWriter w;
    for (uint16_t c : blockColours) {
        EXPECT_TRUE(w.Fill(8, 8, c));
    }
    return w.Finish();
}

// A P-frame that fills block `index` and copies the others from the recent picture (motion entry 0
// is no displacement).
std::vector<uint8_t> OneBlockPFrame(uint32_t index, uint16_t colour) {
    PFrameWriter w;
    for (uint32_t b = 0; b < (kWidth / 8) * (kHeight / 8); ++b) {
        EXPECT_TRUE(b == index ? w.Fill(8, 8, colour) : w.CopyDisplaced(8, 8, 0));
    }
    return w.Finish();
}

MovieWriter VideoMovie() {
    MovieWriter m(25.0f);
    VideoTrackSpec v;
    v.trackNumber = 4;
    v.width = kWidth;
    v.height = kHeight;
    m.AddVideoTrack(v);
    return m;
}

std::vector<uint16_t> Picture(MovieDecoder& movie) {
    std::vector<uint16_t> out(kWidth * kHeight, 0x1234);
    movie.GetVideoFrame(0, 0, 0, kWidth, kHeight, 2 * kWidth, out.data(), PixelFormat::Rgb565);
    return out;
}

// The picture with the listed 8x8 blocks in their colours and grey elsewhere.
std::vector<uint16_t> Expected(const std::map<uint32_t, uint16_t>& blocks) {
    std::vector<uint16_t> out(kWidth * kHeight, kGrey);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            auto it = blocks.find((y / 8) * (kWidth / 8) + x / 8);
            if (it != blocks.end()) out[y * kWidth + x] = it->second;
        }
    return out;
}

TEST(VideoRouting, PictureChunksReachTheTrackTheyName) {
    MovieWriter m = VideoMovie();
    std::vector<uint8_t> later = OneBlockPFrame(1, kGreen);
    size_t half = later.size() / 2;
    m.BeginFrame();
    m.PFrame(9, OneBlockPFrame(0, kGreen));  // no such track
    m.IFrame(4, GreyIFrame());
    m.EndFrame();
    m.BeginFrame();
    m.PFrame(4, OneBlockPFrame(0, kRed));
    m.EndFrame();
    m.BeginFrame();
    m.FramePiece(4, 3, static_cast<uint32_t>(later.size()), later.data(), half);
    m.EndFrame();
    m.BeginFrame();
    m.FramePiece(4, 3, static_cast<uint32_t>(later.size()), later.data() + half, later.size() - half);
    m.EndFrame();
    ExactBytes bytes(m.Finish());

    for (bool enabled : {true, false}) {
        TestMovie movie;
        ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
        if (enabled) movie.EnableTrack(0, 1);
        EXPECT_EQ(Picture(movie), Expected({}));
        ASSERT_TRUE(movie.NextFrame());
        EXPECT_EQ(Picture(movie), enabled ? Expected({{0, kRed}}) : Expected({}));
        ASSERT_TRUE(movie.NextFrame());
        EXPECT_EQ(Picture(movie), enabled ? Expected({{0, kRed}}) : Expected({}));
        ASSERT_TRUE(movie.NextFrame());  // the gathered frame
        EXPECT_EQ(Picture(movie), enabled ? Expected({{0, kRed}, {1, kGreen}}) : Expected({}));
    }
}

TEST(VideoRouting, RectanglesAreClippedToThePicture) {
    MovieWriter m = VideoMovie();
    m.BeginFrame();
    m.IFrame(4, GreyIFrame());
    m.PFrame(4, OneBlockPFrame(6, kRed));  // x 16..23, y 8..15
    m.EndFrame();
    ExactBytes bytes(m.Finish());
    TestMovie movie;
    ASSERT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);

    struct Case {
        int32_t track;
        int32_t x, y;
        uint32_t width, height;
        PixelFormat format;
        uint32_t written;  // destination pixels written, from the top-left, in a 4 x 4 area
        uint32_t value;    // what each of them holds
    } cases[] = {
        {0, 16, 8, 4, 4, PixelFormat::Rgb565, 16, kRed},
        {0, 0, 0, 4, 4, PixelFormat::Xrgb32, 16, 0x00808080u},
        {0, 16, 8, 4, 4, PixelFormat::Xrgb32, 16, 0x00F80000u},
        {0, 30, 14, 4, 4, PixelFormat::Rgb565, 4, kGrey},  // only 2 x 2 lie inside
        {0, 40, 0, 4, 4, PixelFormat::Rgb565, 0, 0},
        {1, 0, 0, 4, 4, PixelFormat::Rgb565, 0, 0},  // no such video track
        {0, 0, 0, 4, 4, static_cast<PixelFormat>(7), 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t out[4 * 4];
        for (uint32_t& v : out) v = 0xEEEEEEEEu;
        bool wide = c.format == PixelFormat::Xrgb32;
        int32_t pitch = wide ? 16 : 8;
        EXPECT_EQ(movie.GetVideoFrame(c.track, c.x, c.y, c.width, c.height, pitch, out, c.format), 1);
        uint32_t written = 0;
        for (uint32_t row = 0; row < 4; ++row) {
            for (uint32_t col = 0; col < 4; ++col) {
                uint32_t v = wide ? out[row * 4 + col] : reinterpret_cast<uint16_t*>(out)[row * 4 + col];
                uint32_t untouched = wide ? 0xEEEEEEEEu : 0xEEEEu;
                if (v != untouched) {
                    ++written;
                    EXPECT_EQ(v, c.value) << c.x << "," << c.y << " at " << col << "," << row;
                }
            }
        }
        EXPECT_EQ(written, c.written) << c.x << "," << c.y << " track " << c.track;
    }
}

TEST(VideoRouting, FrameDecodedBeforeAllItsPiecesArrivedReadsZerosForTheRest) {
    const std::vector<uint16_t> colours = {1, 2, 3, 4, 5, 6, 7, 0x001F};
    std::vector<uint8_t> full = FilledPFrame(colours);
    const size_t missing = 2;  // the last fill word
    std::vector<uint8_t> zeroed = full;
    for (size_t i = 0; i < missing; ++i) zeroed[zeroed.size() - 1 - i] = 0;

    auto play = [](const std::vector<uint8_t>& movieBytes) {
        ExactBytes bytes(movieBytes);
        TestMovie movie;
        EXPECT_EQ(movie.OpenMemory(bytes.data(), bytes.size(), nullptr), 0);
        movie.EnableTrack(0, 1);
        EXPECT_TRUE(movie.NextFrame());
        return Picture(movie);
    };
    MovieWriter cut = VideoMovie();
    cut.BeginFrame();
    cut.IFrame(4, GreyIFrame());
    cut.EndFrame();
    cut.BeginFrame();
    cut.FramePiece(4, 1, static_cast<uint32_t>(full.size()), full.data(), full.size() - missing);
    cut.EndFrame();
    MovieWriter reference = VideoMovie();
    reference.BeginFrame();
    reference.IFrame(4, GreyIFrame());
    reference.EndFrame();
    reference.BeginFrame();
    reference.PFrame(4, zeroed);
    reference.EndFrame();

    std::vector<uint16_t> picture = play(cut.Finish());
    EXPECT_EQ(picture, play(reference.Finish()));
    EXPECT_EQ(picture[kWidth * 8 + 31], 0u);  // block 7 filled with the zeros
    EXPECT_EQ(picture[0], 1u);
}

}  // namespace
}  // namespace qb
