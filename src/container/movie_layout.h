// The movie's header: the HEAD list with the movie information (HNFO: std_, name, info) and the
// track lists (TRK_: VTRK and STRK lists), parsed into a MovieContents when a movie is opened.
//
// Lists of either kind may come in any order and number; chunks with other tags are passed over.
// Text chunks are copied only once their bytes are known to be there and always end in a zero.
// A vtrk or strk chunk shorter than its header yields the bytes it holds and zeros for the rest.
#ifndef QB_CONTAINER_MOVIE_LAYOUT_H
#define QB_CONTAINER_MOVIE_LAYOUT_H

#include <stdint.h>

#include "container/chunk_reader.h"
#include "container/track.h"
#include "qobz/qobz.h"

namespace qb {

// More tracks than this in one movie are passed over: each track reserves decoder memory, so a
// small hostile file must not make thousands of them.
constexpr uint32_t kMaxTracks = 64;

// Sound tracks start with a buffer for one second of their sound. Together those buffers may take
// this much; a track beyond it starts with an empty buffer, which grows with its chunks.
constexpr uint64_t kSoundStartBudget = 32u << 20;

// What parsing a header produces. The owner releases name, info and tracks.
struct MovieContents {
    MovieHeader movieHeader{};
    char* name = nullptr;
    char* info = nullptr;
    Track* tracks = nullptr;  // in file order
    uint32_t trackCount = 0;
    uint64_t soundStartBytes = 0;  // one-second sound buffers the tracks so far start with
    // Frames per second in use: set by the opener when its options give a rate above 0; otherwise
    // 0, and the std_ chunk's rate is taken.
    float frameRate = 0;
    // Set by a ParseHeader that failed for lack of memory rather than for a missing HEAD list.
    bool outOfMemory = false;
};

// Releases name, info and the track list.
void ReleaseContents(MovieContents& movie);

// With the reader inside the QOBZ form: finds the first HEAD list and parses it. False when there
// is none or memory runs out while making a track; the reader then stands after HEAD (or at the end
// of the form) with only the form entered.
bool ParseHeader(ChunkReader& reader, MovieContents& movie);
// The steps of ParseHeader, each with the reader inside the list it walks.
bool ParseMovieInfo(ChunkReader& reader, MovieContents& movie);
bool ParseTrackList(ChunkReader& reader, MovieContents& movie);
bool ReadVideoTrack(ChunkReader& reader, MovieContents& movie);
bool ReadAudioTrack(ChunkReader& reader, MovieContents& movie);

// With the reader attached at the start of the movie: enters the RIFF form QOBZ, which must be the
// movie's first chunk. False when it is not there, or when the reader's stack cannot grow (then
// *outOfMemory, when given, is set).
bool EnterMovieForm(ChunkReader& reader, bool* outOfMemory = nullptr);
// With the reader inside the form: finds the next MOVI list and enters it. False when there is none,
// or when the stack cannot grow (as above).
bool EnterMovieList(ChunkReader& reader, bool* outOfMemory = nullptr);
// With the reader attached at the start of the movie: enters the form, passes over HEAD and enters
// the MOVI list that follows it, where opening leaves the reader. False when any is missing.
bool EnterMovieFrames(ChunkReader& reader);

// The first track whose kind has a bit in common with kindMask and whose trackNumber is
// trackNumber, or null.
Track* FindTrackByNumber(Track* tracks, uint32_t trackNumber, uint32_t kindMask);

}  // namespace qb

#endif  // QB_CONTAINER_MOVIE_LAYOUT_H
