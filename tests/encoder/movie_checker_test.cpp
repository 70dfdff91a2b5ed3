// The strict movie check must find each fault an encoder could make; a check that passes everything
// would hide encoder bugs. Each case is a small movie built with the movie writer.
#include "movie_checker.h"

#include <gtest/gtest.h>

#include <functional>

#include "movie_writer.h"
#include "pframe_writer.h"

namespace qb {
namespace {

// Builds small movies in memory and runs CheckMovie over them, comparing the first problem it
// reports with the fault planted. FlatIFrame and UniformPFrame make the picture payloads, a Case's
// callback puts them into frame lists through Frame, and BuildMovie adds the track headers around
// them. One table-driven test covers faults in the coded pictures, pieces, sound and buffering; a
// second damages the bytes of a finished movie. Both also require a well-formed movie to pass, so
// a check that rejected everything would fail here too.
constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 16;

// A 32x16 I-frame of zero coefficients: 12 blocks of a DC size byte 0 and an end-of-block byte,
// coded as symbol 0 (code 1) 24 times and the end symbol (code 0).
std::vector<uint8_t> FlatIFrame(uint32_t magnitudeBytes = 0) {
    ByteBuilder b;
    // The length always agrees with the zero bytes that follow. With 1 the layout stays valid, but
    // no coefficient uses the byte, which leaves a surplus as the only fault.
    b.U32(magnitudeBytes);
    for (uint32_t i = 0; i < magnitudeBytes; ++i) b.U8(0);
    b.U32(0).U32(24);
    b.U8(0).U8(0).U8(24).U8(0);
    // The top 24 bits are the ones for the 24 zero bytes, the next bit is the end symbol's 0, and
    // the last 7 bits are padding.
    b.U32(0xFFFFFF00u);
    return b.Data();
}

// A P-frame whose eight blocks all take `action` (copy with `motion`, keep, or fill).
std::vector<uint8_t> UniformPFrame(PBlockAction action, uint8_t motion = 0,
                                   const std::function<void(PFrameWriter&)>& extra = {}) {
    PFrameWriter w;
    // Eight 8x8 blocks cover the 32x16 picture exactly, four across and two down.
    for (int i = 0; i < 8; ++i) w.Block(8, 8, action, motion, 0x1234);
    // Runs after the last block, so whatever it puts in a stream lies beyond what the blocks use.
    if (extra) extra(w);
    return w.Finish();
}

struct Case {
    const char* name;
    std::function<void(MovieWriter&)> frames;
    const char* problem;  // a part of the expected first problem; null: well formed
    uint32_t ringSectors;
};

std::vector<uint8_t> BuildMovie(const Case& c) {
    MovieWriter movie(25.0f);
    VideoTrackSpec video;
    video.width = kWidth;
    video.height = kHeight;
    // The only video track. Chunks name it as 1, and the sound track is also 1 in its own
    // numbering.
    movie.AddVideoTrack(video);
    AudioTrackSpec sound;
    sound.coding = 1;
    sound.channels = 1;
    movie.AddAudioTrack(sound);
    c.frames(movie);
    return movie.Finish();
}

void Frame(MovieWriter& m, const std::function<void()>& chunks) {
    // Each call makes one frame list. Its place in the sequence, counted from 0, is the frame
    // number that FramePiece refers to.
    m.BeginFrame();
    chunks();
    m.EndFrame();
}

TEST(MovieChecker, FindsEachFault) {
    const std::vector<uint8_t> intra = FlatIFrame();
    const std::vector<uint8_t> copy = UniformPFrame(PBlockAction::CopyDisplaced);
    const std::vector<uint8_t> keep = UniformPFrame(PBlockAction::Keep);
    const std::vector<uint8_t> up = UniformPFrame(PBlockAction::CopyDisplaced, 1);  // dy -1 on the top row
    // The callbacks capture the payloads above by reference, so the table must not outlive them.
    const Case cases[] = {
        {"well formed: I, copy, keep, a frame in pieces, sound",
         [&](MovieWriter& m) {
             Frame(m, [&] {
                 m.IFrame(1, intra);
                 // After the first 4 bytes, each byte decodes to 4 bytes of samples: 2 bytes give
                 // the declared 8.
                 m.Sound(1, 8, {0, 0, 0, 0, 0x21, 0x43});
             });
             Frame(m, [&] {
                 m.PFrame(1, copy);
                 // Sends the first 10 bytes of frame 3 two lists early; list 3 brings the rest,
                 // just in time to be decoded.
                 m.FramePiece(1, 3, uint32_t(copy.size()), copy.data(), 10);
             });
             // Keep shows the picture two back, so frame 2 is the earliest that may use it: it
             // keeps frame 0.
             Frame(m, [&] { m.PFrame(1, keep); });
             Frame(m, [&] { m.FramePiece(1, 3, uint32_t(copy.size()), copy.data() + 10, copy.size() - 10); });
         },
         nullptr, 0},
        {"keep before two pictures of the pass",
         [&](MovieWriter& m) {
             Frame(m, [&] { m.IFrame(1, intra); });
             // Frame 1 would keep a picture from before the start of the pass.
             Frame(m, [&] { m.PFrame(1, keep); });
         },
         "not decoded earlier", 0},
        {"source above the picture",
         [&](MovieWriter& m) {
             Frame(m, [&] { m.IFrame(1, intra); });
             Frame(m, [&] { m.PFrame(1, up); });
         },
         "outside the picture", 0},
        {"a word nobody reads",
         [&](MovieWriter& m) {
             Frame(m, [&] { m.IFrame(1, intra); });
             Frame(m,
                   [&] { m.PFrame(1, UniformPFrame(PBlockAction::Fill, 0, [](PFrameWriter& w) { w.PutWord(7); })); });
         },
         "word stream longer", 0},
        {"a motion byte nobody reads",
         [&](MovieWriter& m) {
             Frame(m, [&] { m.IFrame(1, intra); });
             Frame(m, [&] {
                 m.PFrame(1, UniformPFrame(PBlockAction::CopyDisplaced, 0, [](PFrameWriter& w) { w.PutMotion(0); }));
             });
         },
         "motion bytes left over", 0},
        {"block codes run out",
         [&](MovieWriter& m) {
             Frame(m, [&] { m.IFrame(1, intra); });
             PFrameWriter w;
             // One block where the picture needs eight.
             w.Block(8, 8, PBlockAction::Fill, 0, 1);
             Frame(m, [&] { m.PFrame(1, w.Finish()); });
         },
         "run out", 0},
        {"first picture a P-frame",
         [&](MovieWriter& m) { Frame(m, [&] { m.PFrame(1, UniformPFrame(PBlockAction::Fill)); }); }, "not an I-frame",
         0},
        {"magnitude bytes nobody reads", [&](MovieWriter& m) { Frame(m, [&] { m.IFrame(1, FlatIFrame(1)); }); },
         "magnitude stream length", 0},
        {"a frame in pieces decoded before it is complete",
         [&](MovieWriter& m) {
             Frame(m, [&] { m.IFrame(1, intra); });
             // Declares 4 bytes more than it delivers, so frame 1 comes due with its data
             // unfinished.
             Frame(m, [&] { m.FramePiece(1, 1, uint32_t(copy.size()) + 4, copy.data(), copy.size()); });
         },
         "incomplete", 0},
        {"a piece for a frame list that never comes",
         [&](MovieWriter& m) {
             Frame(m, [&] {
                 m.IFrame(1, intra);
                 // The movie ends after list 0, so frame 5 never comes due.
                 m.FramePiece(1, 5, uint32_t(copy.size()), copy.data(), 4);
             });
         },
         "left waiting", 0},
        {"a piece for a frame that has passed",
         [&](MovieWriter& m) {
             Frame(m, [&] { m.IFrame(1, intra); });
             // Sent in list 1 for frame 0, which is already over.
             Frame(m, [&] { m.FramePiece(1, 0, uint32_t(copy.size()), copy.data(), copy.size()); });
         },
         "has passed", 0},
        {"a sound chunk short of its decoded size",
         [&](MovieWriter& m) {
             Frame(m, [&] {
                 m.IFrame(1, intra);
                 // One byte after the first 4 gives 4 bytes of samples, not the declared 8.
                 m.Sound(1, 8, {0, 0, 0, 0, 0x21});
             });
         },
         "sample bytes", 0},
        {"a chunk for a track that does not exist",
         [&](MovieWriter& m) {
             Frame(m, [&] {
                 m.IFrame(1, intra);
                 m.PFrame(2, copy);
             });
         },
         "names no video track", 0},
        {"frame lists larger than the ring",
         [&](MovieWriter& m) {
             Frame(m, [&] {
                 m.IFrame(1, intra);
                 // The sizes agree, 4 * 4096 = 16384, so the sound itself is sound; its 4100 bytes
                 // only make list 0 too big for a ring of 3 sectors.
                 m.Sound(1, 16384, std::vector<uint8_t>(4 + 4096));
             });
             Frame(m, [&] { m.PFrame(1, copy); });
         },
         "ring", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> movie = BuildMovie(c);
        MovieCheckOptions options;
        options.ringSectors = c.ringSectors;
        const MovieCheckResult result = CheckMovie(movie.data(), movie.size(), options);
        if (!c.problem) {
            EXPECT_TRUE(result.Ok()) << (result.problems.empty() ? "" : result.problems[0]);
            continue;
        }
        ASSERT_FALSE(result.Ok());
        // Only the first problem is compared, so a case must not trip another check before the one
        // it is meant for.
        EXPECT_NE(result.problems[0].find(c.problem), std::string::npos) << result.problems[0];
    }
}

TEST(MovieChecker, FindsDamagedStructure) {
    const Case good{"good", [&](MovieWriter& m) { Frame(m, [&] { m.IFrame(1, FlatIFrame()); }); }, nullptr, 0};
    const std::vector<uint8_t> movie = BuildMovie(good);
    // The undamaged movie has to pass first, or the failures below would prove nothing about the
    // damage.
    ASSERT_TRUE(CheckMovie(movie.data(), movie.size(), {}).Ok());
    // The sizes in the headers now reach 3 bytes past the end of the data.
    std::vector<uint8_t> cut(movie.begin(), movie.end() - 3);
    EXPECT_FALSE(CheckMovie(cut.data(), cut.size(), {}).Ok());
    std::vector<uint8_t> longer = movie;
    // One byte beyond the size the RIFF header states.
    longer.push_back(0);
    EXPECT_FALSE(CheckMovie(longer.data(), longer.size(), {}).Ok());
    std::vector<uint8_t> form = movie;
    // Offset 8 is the first letter of the RIFF form type, after the 4-byte tag and the 4-byte
    // size.
    form[8] = 'X';
    EXPECT_FALSE(CheckMovie(form.data(), form.size(), {}).Ok());
}

}  // namespace
}  // namespace qb
