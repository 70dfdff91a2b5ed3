// The visible size of padded pictures: the line the encoder writes into the track's info, and how
// it reads back through the library's public interface.
#include "visible_size.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "encoder/encoder_test_support.h"
#include "interface/movie_factory.h"
#include "movie_encoder.h"
#include "qobz/qobz.h"

namespace qb {
namespace {

TEST(VisibleSize, ReadsOnlyAWellFormedLineThatFitsThePicture) {
    struct Case {
        const char* info;
        bool found;
        uint32_t width, height;
    } cases[] = {
        {"visible=638x478", true, 638, 478},
        {"title=x\nvisible=1x1\nother=2", true, 1, 1},
        {"visible=640x480\r\n", true, 640, 480},
        {"", false, 640, 480},
        {"visible=641x480", false, 640, 480},  // larger than the coded picture
        {"visible=0x480", false, 640, 480},
        {"visible=638", false, 640, 480},
        {"visible=638x", false, 640, 480},
        {"visible=638x478x2", false, 640, 480},
        {"visible=-1x478", false, 640, 480},
        {"visible=0000000638x478", false, 640, 480},  // more digits than any side has
        {" visible=638x478", false, 640, 480},
        {"avisible=638x478", false, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        uint32_t w = 7, h = 7;
        EXPECT_EQ(ReadVisibleSize(c.info, strlen(c.info), 640, 480, w, h), c.found);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // The text ends at its first zero byte or at its length, whichever comes first.
    const char bytes[] = "visible=10x10\0visible=20x20";
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(ReadVisibleSize(bytes, sizeof bytes, 640, 480, w, h));
    EXPECT_EQ(w, 10u);
    EXPECT_FALSE(ReadVisibleSize(bytes, 11, 640, 480, w, h));  // "visible=10x"
    EXPECT_FALSE(ReadVisibleSize(nullptr, 0, 640, 480, w, h));
    // A line that is there but not read back is told apart from none at all.
    for (const char* rejected : {"visible=641x480", "a=1\nvisible=x", "visible="})
        EXPECT_TRUE(HasVisibleSizeLine(rejected, strlen(rejected))) << rejected;
    for (const char* none : {"", "avisible=1x1", " visible=1x1", "visibl"})
        EXPECT_FALSE(HasVisibleSizeLine(none, strlen(none))) << none;
    EXPECT_FALSE(HasVisibleSizeLine(nullptr, 0));
}

TEST(VisibleSize, PaddedMoviesCarryItAndWholeOnesDoNot) {
    struct Case {
        uint32_t width, height;
        uint32_t codedWidth, codedHeight;
    } cases[] = {{70, 33, 80, 48}, {64, 48, 64, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        MovieEncoder encoder(MovieEncoderOptions(), c.width, c.height, SoundInput());
        std::string error;
        ASSERT_TRUE(encoder.AddFrame(test::PhotoLike(c.width, c.height, 4), &error)) << error;
        MovieEncodeSummary summary;
        const std::vector<uint8_t> movie = encoder.Finish(summary);

        MovieInterface* player = NewMovieDecoder();
        ASSERT_EQ(player->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), nullptr), 0);
        const TrackDescriptor* track = player->GetTrackDescriptor(0, 1);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->video.width, c.codedWidth);
        EXPECT_EQ(track->video.height, c.codedHeight);
        const char* info = player->GetTrackInfo(0, 1);
        uint32_t w = 0, h = 0;
        const bool found = ReadVisibleSize(info, info ? strlen(info) : 0, c.codedWidth, c.codedHeight, w, h);
        EXPECT_EQ(found, c.width != c.codedWidth || c.height != c.codedHeight);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        player->Close();
        DeleteMovieDecoder(player);
    }
}

}  // namespace
}  // namespace qb
