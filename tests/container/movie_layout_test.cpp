// Header parsing: lists in any order, unknown chunks passed over, text and short header chunks,
// a missing HEAD, the bounds on tracks and on the sound tracks' first buffers, and track lookup.
#include "container/movie_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "encoder/chunk_writer.h"
#include "support/test_movie.h"

namespace qb {
namespace {

// Builds a vtrk payload of 17 words: the track number, 101 to 106, width, height, then 201 to 208.
// Each filler word has a value of its own, so a field parsed from the wrong offset shows up when
// the descriptor is compared word by word.
std::vector<uint8_t> VtrkBytes(uint32_t trackNumber, uint32_t width, uint32_t height) {
    ByteBuilder b;
    b.U32(trackNumber);
    for (uint32_t i = 1; i <= 6; ++i) b.U32(100 + i);
    b.U32(width).U32(height);
    for (uint32_t i = 1; i <= 8; ++i) b.U32(200 + i);
    return b.Data();
}

// Builds a strk payload of ten words, 40 bytes. The second word is the coding, zero here, and five
// more zero words precede channels, rate and bits. The defaults amount to 8000 bytes for one
// second of sound.
std::vector<uint8_t> StrkBytes(uint32_t trackNumber, uint32_t channels = 1, uint32_t rate = 8000, uint32_t bits = 8) {
    ByteBuilder b;
    b.U32(trackNumber).U32(0);
    for (int i = 0; i < 5; ++i) b.U32(0);
    b.U32(channels).U32(rate).U32(bits);
    return b.Data();
}

// Parses the HEAD of a form, as opening does; the result owns what it parsed.
struct Parsed {
    // The reader is attached to the exact-size copy in `bytes`, not to the caller's vector, so a
    // temporary from Finish() may be passed. If the form cannot be entered, ParseHeader is not
    // called and `ok` is false.
    explicit Parsed(const std::vector<uint8_t>& movie) : bytes(movie) {
        reader.Attach(bytes.data(), bytes.size(), false);
        ok = EnterMovieForm(reader) && ParseHeader(reader, contents);
    }
    ~Parsed() { ReleaseContents(contents); }
    // Walks the linked list in its own order and packs kind and number into one value: video track
    // 7 gives 107, sound track 3 gives 203. The two parts stay distinct only while track numbers
    // are below 100.
    std::vector<uint32_t> TrackNumbers() const {
        std::vector<uint32_t> numbers;
        for (Track* t = contents.tracks; t; t = t->next) numbers.push_back(t->Kind() * 100 + t->TrackNumber());
        return numbers;
    }
    ExactBytes bytes;
    ChunkReader reader;
    MovieContents contents;
    bool ok = false;
};

TEST(MovieLayout, ParsesListsInAnyOrderAndPassesOverUnknownChunks) {
    ChunkWriter w;
    w.BeginList("RIFF", "QOBZ");
    w.Chunk("junk", "before", 6);
    w.BeginList("LIST", "HEAD");
    // One byte of payload makes the chunk's size odd, so the parser must also step over the
    // padding byte to find the TRK_ list behind it.
    w.Chunk("odd_", "x", 1);
    w.BeginList("LIST", "TRK_");
    w.BeginList("LIST", "VTRK");
    ByteBuilder name;
    name.Text("camera");
    w.Chunk("name", name.Data());
    w.Chunk("vtrk", VtrkBytes(7, 320, 240));
    w.EndList();
    w.Chunk("zzzz", "??", 2);
    w.BeginList("LIST", "STRK");
    w.Chunk("strk", StrkBytes(3));
    w.EndList();
    w.EndList();
    // An unknown list has to be passed over whole: it holds a std_ chunk, a tag that means
    // something inside HNFO.
    w.BeginList("LIST", "XXXX");
    w.Chunk("std_", "ignored!", 8);
    w.EndList();
    w.BeginList("LIST", "HNFO");
    ByteBuilder std_;
    std_.U32(0x1234).F32(25.0f);
    w.Chunk("std_", std_.Data());
    ByteBuilder movieName, movieInfo;
    movieName.Text("movie");
    movieInfo.Text("about it");
    w.Chunk("name", movieName.Data());
    w.Chunk("info", movieInfo.Data());
    w.EndList();
    // A second TRK_ list, placed after HNFO, must add to the tracks already found and not replace
    // them. Its track 9 is therefore expected last, as 109.
    w.BeginList("LIST", "TRK_");
    w.BeginList("LIST", "VTRK");
    w.Chunk("vtrk", VtrkBytes(9, 16, 16));
    w.EndList();
    w.EndList();
    w.EndList();  // HEAD
    w.BeginList("LIST", "MOVI");
    Parsed p(w.Finish());

    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.TrackNumbers(), (std::vector<uint32_t>{107, 203, 109}));
    EXPECT_EQ(p.contents.trackCount, 3u);
    EXPECT_STREQ(p.contents.name, "movie");
    EXPECT_STREQ(p.contents.info, "about it");
    EXPECT_EQ(p.contents.movieHeader.headerWord, 0x1234u);
    EXPECT_EQ(p.contents.frameRate, 25.0f);
    EXPECT_STREQ(p.contents.tracks->name, "camera");
    EXPECT_EQ(p.contents.tracks->info, nullptr);

    // The descriptor as a host reads it: kind, number, six words, width, height, eight words.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(p.contents.tracks->GetDescriptor());
    std::vector<uint32_t> seen(words, words + 18);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 7, 101, 102, 103, 104, 105, 106, 320, 240, 201, 202, 203, 204, 205, 206,
                                           207, 208}));
    // After parsing, the reader stands after HEAD with only the form entered.
    EXPECT_EQ(p.reader.Depth(), 1u);
    // This succeeds only if parsing left the reader in front of MOVI, neither still inside HEAD
    // nor beyond the list.
    EXPECT_TRUE(EnterMovieList(p.reader));
}

TEST(MovieLayout, TextChunksAreTerminatedAndCheckedBeforeCopying) {
    struct Case {
        std::string payload;
        uint32_t sizeField;  // as written; more than the payload makes the chunk run past the movie
        const char* expected;
    } cases[] = {
        {std::string("abcde\0", 6), 6, "abcde"},
        {"abcde", 5, "abcde"},
        {"", 0, ""},
        {"abc", 0xFFFFFFF0u, nullptr},
    };
    for (const Case& c : cases) {
        ChunkWriter w;
        w.BeginList("RIFF", "QOBZ");
        w.BeginList("LIST", "HEAD");
        w.BeginList("LIST", "HNFO");
        ByteBuilder header;
        // The chunk header is written by hand so that its size field can disagree with the
        // payload. In the last case the payload starts at offset 44, after three 12-byte list
        // headers and this 8-byte one. 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, so a bounds check
        // done with such a sum would let the chunk through.
        header.Bytes("name", 4).U32(c.sizeField).Bytes(c.payload.data(), c.payload.size());
        w.Raw(header.Data().data(), header.Size());
        Parsed p(w.Finish());
        ASSERT_TRUE(p.ok);
        // An empty chunk must give an empty string, while a chunk that runs past the movie leaves
        // the name null. Neither makes the parse fail.
        if (c.expected) {
            EXPECT_STREQ(p.contents.name, c.expected);
        } else {
            EXPECT_EQ(p.contents.name, nullptr);
        }
    }
}

TEST(MovieLayout, ShortHeaderChunksReadOnlyWhatTheyHold) {
    ChunkWriter w;
    w.BeginList("RIFF", "QOBZ");
    w.BeginList("LIST", "HEAD");
    w.BeginList("LIST", "TRK_");
    w.BeginList("LIST", "VTRK");
    ByteBuilder shortVtrk;
    // Twelve of the 68 bytes of a full vtrk: the track number and the first two reserved words.
    // Whatever the chunk does not hold must read as zero.
    shortVtrk.U32(5).U32(0xAA).U32(0xBB);
    w.Chunk("vtrk", shortVtrk.Data());
    w.Chunk("name", "abcde", 5);  // right behind the short header: must not be swallowed by it
    w.EndList();
    w.BeginList("LIST", "STRK");  // no strk chunk at all
    w.EndList();
    w.BeginList("LIST", "STRK");
    ByteBuilder shortStrk;
    shortStrk.U32(4).U32(1);
    w.Chunk("strk", shortStrk.Data());
    w.EndList();
    Parsed p(w.Finish());

    ASSERT_TRUE(p.ok);
    // The STRK list without a strk chunk still becomes a track, with number 0, hence 200 in the
    // middle.
    ASSERT_EQ(p.TrackNumbers(), (std::vector<uint32_t>{105, 200, 204}));
    const VideoTrackHeader& video = p.contents.tracks->GetDescriptor()->video;
    EXPECT_EQ(video.reserved1[0], 0xAAu);
    EXPECT_EQ(video.reserved1[1], 0xBBu);
    EXPECT_EQ(video.reserved1[2], 0u);
    EXPECT_EQ(video.width, 0u);
    EXPECT_EQ(video.reserved2[7], 0u);
    EXPECT_STREQ(p.contents.tracks->name, "abcde");
    const TrackDescriptor* sound = p.contents.tracks->next->next->GetDescriptor();
    EXPECT_EQ(sound->audio.coding, 1u);
    EXPECT_EQ(sound->audio.bitsPerSample, 0u);
    // The sound descriptor is zero beyond its 44 bytes.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(sound);
    // The 44 bytes are the kind word plus the ten words of a full strk. The descriptor is 72
    // bytes, enough for the 18 words of a video track, which leaves 28.
    EXPECT_EQ(std::vector<uint8_t>(raw + 44, raw + sizeof(TrackDescriptor)), std::vector<uint8_t>(28, 0));
}

TEST(MovieLayout, MissingHeadFailsAndTrackCountIsBounded) {
    ChunkWriter noHead;
    noHead.BeginList("RIFF", "QOBZ");
    noHead.Chunk("HEAD", "plain", 5);  // a plain chunk is not the list
    noHead.BeginList("LIST", "MOVI");
    EXPECT_FALSE(Parsed(noHead.Finish()).ok);

    ChunkWriter many;
    many.BeginList("RIFF", "QOBZ");
    many.BeginList("LIST", "HEAD");
    many.BeginList("LIST", "TRK_");
    // Ten lists more than the limit, of alternating kinds, so the bound covers both kinds
    // together. Empty lists suffice, since a track needs no header chunk. The surplus is dropped
    // without failing the parse.
    for (uint32_t i = 0; i < kMaxTracks + 10; ++i) {
        many.BeginList("LIST", i % 2 ? "STRK" : "VTRK");
        many.EndList();
    }
    Parsed p(many.Finish());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.contents.trackCount, kMaxTracks);
    // Counts by walking the list, so the stored count and the linked tracks must agree.
    EXPECT_EQ(p.TrackNumbers().size(), kMaxTracks);
}

TEST(MovieLayout, SoundTracksShareOneBudgetForTheirFirstBuffers) {
    // Each track asks for 2 x 4000000 x 2 = 16000000 bytes for its first second of sound: two fit
    // the budget, the others start empty.
    ChunkWriter w;
    w.BeginList("RIFF", "QOBZ");
    w.BeginList("LIST", "HEAD");
    w.BeginList("LIST", "TRK_");
    for (uint32_t i = 0; i < 5; ++i) {
        w.BeginList("LIST", "STRK");
        w.Chunk("strk", StrkBytes(i, 2, 4000000, 16));
        w.EndList();
    }
    w.BeginList("LIST", "STRK");
    // A track that was refused its buffer must not use up the budget or close it to later tracks.
    // This one needs 1 x 22050 x 1 bytes, so the expected capacities hold for a budget from
    // 32022050 up to just under 48000000 bytes.
    w.Chunk("strk", StrkBytes(9, 1, 22050, 8));  // small enough for what is left
    w.EndList();
    Parsed p(w.Finish());
    ASSERT_TRUE(p.ok);
    std::vector<uint32_t> capacities, rates;
    for (Track* t = p.contents.tracks; t; t = t->next) {
        // AsAudioTrack's result is used unchecked because this movie holds STRK lists only.
        capacities.push_back(AsAudioTrack(t)->output->capacity);
        rates.push_back(t->GetDescriptor()->audio.sampleRate);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{16000000, 16000000, 0, 0, 0, 22050}));
    // Tracks that start with an empty buffer are kept, and their declared rate is not altered.
    EXPECT_EQ(rates, (std::vector<uint32_t>{4000000, 4000000, 4000000, 4000000, 4000000, 22050}));
}

TEST(MovieLayout, FindTrackByNumberLooksAmongTheKindsAsked) {
    ChunkWriter w;
    w.BeginList("RIFF", "QOBZ");
    w.BeginList("LIST", "HEAD");
    w.BeginList("LIST", "TRK_");
    const char* kinds[] = {"VTRK", "STRK", "STRK", "VTRK"};
    // Number 3 is used by two video tracks and one sound track, so number alone does not identify
    // a track.
    const uint32_t numbers[] = {3, 3, 4, 3};
    for (int i = 0; i < 4; ++i) {
        w.BeginList("LIST", kinds[i]);
        w.Chunk(i == 0 || i == 3 ? "vtrk" : "strk",
                i == 0 || i == 3 ? VtrkBytes(numbers[i], 16, 16) : StrkBytes(numbers[i]));
        w.EndList();
    }
    Parsed p(w.Finish());
    ASSERT_TRUE(p.ok);
    // These pointers rely on the list keeping file order. The fourth track, also video number 3,
    // is not expected by any case: the first match wins.
    Track* video3 = p.contents.tracks;
    Track* sound3 = video3->next;
    Track* sound4 = sound3->next;
    struct Case {
        uint32_t number;
        uint32_t mask;
        Track* expected;
    } cases[] = {
        {3, 1, video3}, {3, 2, sound3}, {3, 3, video3},  {4, 1, nullptr},
        {4, 2, sound4}, {4, 3, sound4}, {9, 3, nullptr}, {3, 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindTrackByNumber(p.contents.tracks, c.number, c.mask), c.expected) << c.number << "/" << c.mask;
    }
}

}  // namespace
}  // namespace qb
