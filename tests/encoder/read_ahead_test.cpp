// A source read one frame ahead gives the same frames, results and notices as the source itself.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "frame_source.h"

namespace qb {
namespace {

// Frames 1x1 whose red value is their number; after `frames` of them, the end (with a notice) or
// an error, or a failed allocation.
class CountingSource : public FrameSource {
public:
    enum class Ending { End, Error, OutOfMemory };
    // The read counter belongs to the test, so it can still be inspected after the source has been
    // destroyed.
    CountingSource(int frames, Ending ending, int* reads) : frames_(frames), ending_(ending), reads_(reads) {}
    int Next(RgbImage& image, std::string* error) override {
        // Counted before anything is decided, so the call that ends, fails or throws counts too:
        // five frames and an end make six reads.
        ++*reads_;
        if (given_ < frames_) {
            image.width = image.height = 1;
            // All three channel bytes get the frame's number, starting at 0; a byte is enough for
            // the at most 100 frames used here.
            image.rgb.assign(3, static_cast<uint8_t>(given_++));
            return 1;
        }
        if (ending_ == Ending::OutOfMemory) throw std::bad_alloc();
        if (ending_ == Ending::Error) {
            *error = "bad frame " + std::to_string(given_);
            return -1;
        }
        // Set only by a regular end. EndNotice depends on it, which lets the tests tell a source
        // that ended from one that failed or was left early.
        ended_ = true;
        return 0;
    }
    FrameRate Rate() const override { return {25, 1}; }
    uint64_t FrameCountHint() const override { return static_cast<uint64_t>(frames_); }
    std::string Notice() const override { return "noticed"; }
    std::string EndNotice() const override { return ended_ ? "cut" : ""; }

private:
    int frames_, given_ = 0;
    Ending ending_;
    int* reads_;
    bool ended_ = false;
};

// Zero frames covers a source whose very first read is the end or the error; one and five cover
// results that come after frames already handed over.
TEST(ReadAhead, GivesTheSourcesFramesResultsAndNotices) {
    for (int frames : {0, 1, 5}) {
        for (CountingSource::Ending ending : {CountingSource::Ending::End, CountingSource::Ending::Error}) {
            SCOPED_TRACE(std::to_string(frames) + " frames");
            int reads = 0;
            std::unique_ptr<FrameSource> source = ReadAhead(std::make_unique<CountingSource>(frames, ending, &reads));
            EXPECT_EQ(source->Rate().numerator, 25u);
            EXPECT_EQ(source->FrameCountHint(), static_cast<uint64_t>(frames));
            EXPECT_EQ(source->Notice(), "noticed");
            RgbImage image;
            std::string error;
            for (int k = 0; k < frames; ++k) {
                ASSERT_EQ(source->Next(image, &error), 1);
                ASSERT_EQ(image.rgb.size(), 3u);
                EXPECT_EQ(image.rgb[0], k);
            }
            const int last = ending == CountingSource::Ending::End ? 0 : -1;
            EXPECT_EQ(source->Next(image, &error), last);
            // The second call must repeat the result from what the wrapper remembers; asking the
            // source again would show up in the read count below.
            EXPECT_EQ(source->Next(image, &error), last) << "the end stays";
            if (last == 0) {
                EXPECT_EQ(source->EndNotice(), "cut");
            } else {
                // The message was written during the read ahead and must arrive in the string the
                // caller passed to Next.
                EXPECT_EQ(error, "bad frame " + std::to_string(frames));
                EXPECT_EQ(source->EndNotice(), "");
            }
            // Destroying the wrapper joins its reader, so the plain int counter can be read
            // without racing against it.
            source.reset();
            EXPECT_EQ(reads, frames + 1) << "nothing is read past the end or an error";
        }
    }
}

// The source has five frames but the limit is three. The fourth Next reports an end without
// touching the source, so the source's own end notice stays empty.
TEST(ReadAhead, ReadsNoFramePastItsLimit) {
    int reads = 0;
    std::unique_ptr<FrameSource> source =
        ReadAhead(std::make_unique<CountingSource>(5, CountingSource::Ending::End, &reads), 3);
    RgbImage image;
    std::string error;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(source->Next(image, &error), 1);
    EXPECT_EQ(source->Next(image, &error), 0);
    EXPECT_EQ(source->EndNotice(), "") << "the source itself has not ended";
    EXPECT_EQ(reads, 3);
}

// An exception that escapes a thread's function terminates the program, so the reader has to catch
// it and hand it over to be thrown from Next. The two frames read before it are still delivered
// first.
TEST(ReadAhead, AFailedAllocationWhileReadingReachesTheCaller) {
    int reads = 0;
    std::unique_ptr<FrameSource> source =
        ReadAhead(std::make_unique<CountingSource>(2, CountingSource::Ending::OutOfMemory, &reads));
    RgbImage image;
    std::string error;
    EXPECT_EQ(source->Next(image, &error), 1);
    EXPECT_EQ(source->Next(image, &error), 1);
    EXPECT_THROW(source->Next(image, &error), std::bad_alloc);
}

TEST(ReadAhead, StopsCleanlyWithFramesLeft) {
    int reads = 0;
    std::unique_ptr<FrameSource> source =
        ReadAhead(std::make_unique<CountingSource>(100, CountingSource::Ending::End, &reads));
    RgbImage image;
    std::string error;
    ASSERT_EQ(source->Next(image, &error), 1);
    source.reset();  // the reader is joined, one frame ahead at most
    // One read gave the frame taken above, and a second may or may not have begun before the
    // reset, so the count is bounded rather than exact.
    EXPECT_LE(reads, 2);
}

}  // namespace
}  // namespace qb
