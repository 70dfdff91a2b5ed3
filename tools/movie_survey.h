// A structural walk over a whole movie file held in memory: the header, the tracks, every frame
// list and frame chunk, with counts and sizes per track, the problems found, and how large a
// streaming ring must be to play the file from disk.
//
// The walk follows the same rules as the library's reader (first HEAD in the form, first MOVI after
// it, unknown chunks passed over, a chunk that names no track ignored), so its counts are what a
// host playing the file meets. Unlike the library it reports what it passes over and where the file
// is damaged. It reads only inside the given bytes and its work is linear in their size.
#ifndef QB_TOOLS_MOVIE_SURVEY_H
#define QB_TOOLS_MOVIE_SURVEY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "container/movie_limits.h"

namespace qb::tool {

constexpr uint32_t kSectorBytes = qb::kSectorSize;
using qb::kDefaultRingSectors;
constexpr uint32_t kSmallestRingSectors = qb::kMinRingSectors;
constexpr uint32_t kLargestRingSectors = qb::kMaxRingSectors;

struct ChunkTally {
    uint64_t count = 0;
    uint64_t bytes = 0;  // data bytes, as the chunks' size fields count them
};

struct SurveyText {
    bool present = false;
    std::string bytes;  // up to the first zero byte, as a host receives it
};

struct SurveyTrack {
    uint32_t kind = 0;  // 1 video, 2 sound
    // The track's header chunk as stored: 17 words for video, 10 for sound; zero when absent.
    std::vector<uint32_t> header;
    bool hasHeaderChunk = false;
    SurveyText name;
    SurveyText info;
    bool shadowed = false;  // an earlier track of the same kind has the same number
    ChunkTally ifrm, pfrm, cfrm, snd;
    uint64_t decodedSoundBytes = 0;     // the decoded sizes announced by snd_ chunks
    uint64_t framesWithoutSound = 0;    // frames in which this sound track has no snd_ chunk
    uint64_t completedPieceFrames = 0;  // P-frames gathered from cfrm pieces and decoded

    uint32_t TrackNumber() const { return header.empty() ? 0 : header[0]; }
};

struct MovieSurvey {
    uint64_t fileSize = 0;
    bool hasHead = false;
    bool hasMovi = false;
    bool hasStd = false;
    uint32_t headerWord = 0;
    float frameRate = 0;
    SurveyText name;
    SurveyText info;
    std::vector<SurveyTrack> tracks;

    uint64_t frames = 0;        // frame lists that lie wholly inside the file
    bool partialFrame = false;  // the file ends inside one more frame list
    bool cutOff = false;        // the file ends before the form does
    ChunkTally unassigned;      // frame chunks that name no track of their kind
    uint64_t largestFrameBytes = 0;

    // The smallest ring, with the library's own rule (movie_limits.h), that plays from the file every
    // frame list that plays from memory, with the reader thread and with synchronous reading alike.
    // ringSectors is 0 when even the largest ring does not (or there is nothing to stream);
    // ringSectorsNeeded is what the layout asks for before the accepted range applies; ringSetBy
    // tells what sets the figure, with ringFrameList the index of the frame list that does.
    enum class RingSetBy { SmallestRing, Header, FrameList };
    uint32_t ringSectors = 0;
    uint64_t ringSectorsNeeded = 0;
    RingSetBy ringSetBy = RingSetBy::SmallestRing;
    uint64_t ringFrameList = 0;
    uint64_t ringFrameListBytes = 0;  // that list's bytes, header included

    std::vector<std::string> warnings;

    // The library refuses the movie or the file is damaged: tools report this with a non-zero exit.
    bool Damaged() const { return cutOff || partialFrame || !hasHead || !hasMovi; }
};

// Walks the movie. Returns false, with `error` set, when the bytes do not begin with the QOBZ form;
// otherwise fills `survey` (whatever damage it finds is in its warnings) and returns true.
bool SurveyMovie(const uint8_t* data, size_t size, MovieSurvey& survey, std::string& error);

// A four-character tag for messages: printable characters as they are, others as \xNN.
std::string DescribeTag(uint32_t tag);

}  // namespace qb::tool

#endif  // QB_TOOLS_MOVIE_SURVEY_H
