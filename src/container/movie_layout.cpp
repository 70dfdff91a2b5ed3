// Header parsing: movie information and track records.
#include "container/movie_layout.h"

#include <string.h>

#include <new>

#include "common/bytes.h"

namespace qb {

namespace {

// Finds the next list with the given list type at the current level, passing over plain chunks that
// carry the same tag. At the top level only the chunk at the current place is examined.
bool FindList(ChunkReader& reader, uint32_t type) {
    for (;;) {
        if (reader.FindChunk(type) != type) return false;
        if (reader.CurrentListTag() != 0) return true;
        if (reader.Depth() == 0) return false;
    }
}

bool IsList(const ChunkReader& reader, uint32_t type) {
    return reader.CurrentListTag() != 0 && reader.CurrentTag() == type;
}

bool IsChunk(const ChunkReader& reader, uint32_t tag) {
    return reader.CurrentListTag() == 0 && reader.CurrentTag() == tag;
}

// With the reader inside a text chunk of `size` bytes: a NUL-terminated copy of them, or null when
// they are not all there or memory runs out. Text without its own zero gets one.
char* CopyText(ChunkReader& reader, uint32_t size) {
    if (!reader.EnsureAvailable(reader.Offset() + size)) return nullptr;
    uint64_t bytes = static_cast<uint64_t>(size) + 1;
    if (bytes > SIZE_MAX) return nullptr;
    char* text = new (std::nothrow) char[static_cast<size_t>(bytes)];
    if (!text) return nullptr;
    if (reader.Read(text, size) != ChunkReader::kOk) {
        delete[] text;
        return nullptr;
    }
    text[size] = 0;
    return text;
}

// Replaces *slot with the text of the current chunk; an unreadable chunk leaves *slot as it was.
void ReadText(ChunkReader& reader, char** slot) {
    uint32_t size = reader.CurrentSize();
    if (!reader.Enter()) return;
    char* text = CopyText(reader, size);
    if (text) {
        delete[] * slot;
        *slot = text;
    }
    reader.Leave();
}

// Reads a fixed-size header chunk into bytes (fixedSize of them): what the chunk holds, up to
// fixedSize, and zeros for the rest. Nothing beyond the chunk is read.
void ReadFixed(ChunkReader& reader, uint8_t* bytes, uint32_t fixedSize) {
    uint32_t size = reader.CurrentSize();
    memset(bytes, 0, fixedSize);
    if (!reader.Enter()) return;
    uint32_t n = size < fixedSize ? size : fixedSize;
    if (reader.Read(bytes, n) != ChunkReader::kOk) memset(bytes, 0, fixedSize);
    reader.Leave();
}

void LoadWords(const uint8_t* bytes, uint32_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) words[i] = LoadLe32(bytes + 4 * i);
}

// With the reader inside a VTRK or STRK list: the track's name and info, and its header chunk (tag
// headerTag) into header, headerSize bytes, zeros for what the chunk lacks. With several header
// chunks the last one counts; with none the header stays zero.
void ReadTrackList(ChunkReader& reader, Track& track, uint32_t headerTag, uint8_t* header, uint32_t headerSize) {
    memset(header, 0, headerSize);
    while (reader.NextChunk()) {
        if (IsChunk(reader, FourCc("name"))) {
            ReadText(reader, &track.name);
        } else if (IsChunk(reader, FourCc("info"))) {
            ReadText(reader, &track.info);
        } else if (IsChunk(reader, headerTag)) {
            ReadFixed(reader, header, headerSize);
        }
    }
}

// Puts a set-up track at the end of the movie's list. Returns true.
bool AppendTrack(MovieContents& movie, Track* track) {
    Track** slot = &movie.tracks;
    while (*slot) slot = &(*slot)->next;
    *slot = track;
    ++movie.trackCount;
    return true;
}

// Releases a track whose decoder could not be set up. Returns false.
bool DiscardTrack(Track* track) {
    delete track;
    return false;
}

}  // namespace

void ReleaseContents(MovieContents& movie) {
    delete[] movie.name;
    delete[] movie.info;
    delete movie.tracks;
    movie.name = nullptr;
    movie.info = nullptr;
    movie.tracks = nullptr;
    movie.trackCount = 0;
    movie.soundStartBytes = 0;
}

bool ParseHeader(ChunkReader& reader, MovieContents& movie) {
    movie.outOfMemory = false;
    if (!FindList(reader, FourCc("HEAD"))) return false;
    if (!reader.Enter()) {
        movie.outOfMemory = true;
        return false;
    }
    bool ok = true;
    while (ok && reader.NextChunk()) {
        if (IsList(reader, FourCc("HNFO"))) {
            if (!reader.Enter()) {
                ok = false;
                break;
            }
            ok = ParseMovieInfo(reader, movie);
            reader.Leave();
        } else if (IsList(reader, FourCc("TRK_"))) {
            if (!reader.Enter()) {
                ok = false;
                break;
            }
            ok = ParseTrackList(reader, movie);
            reader.Leave();
        }
    }
    reader.Leave();
    // Past finding HEAD, only memory makes parsing fail.
    if (!ok) movie.outOfMemory = true;
    return ok;
}

bool ParseMovieInfo(ChunkReader& reader, MovieContents& movie) {
    while (reader.NextChunk()) {
        if (IsChunk(reader, FourCc("std_"))) {
            uint8_t bytes[8];
            ReadFixed(reader, bytes, sizeof bytes);
            movie.movieHeader.headerWord = LoadLe32(bytes);
            movie.movieHeader.frameRate = LoadLeFloat(bytes + 4);
            if (movie.frameRate == 0) movie.frameRate = movie.movieHeader.frameRate;
        } else if (IsChunk(reader, FourCc("name"))) {
            ReadText(reader, &movie.name);
        } else if (IsChunk(reader, FourCc("info"))) {
            ReadText(reader, &movie.info);
        }
    }
    return true;
}

bool ParseTrackList(ChunkReader& reader, MovieContents& movie) {
    while (reader.NextChunk()) {
        bool video = IsList(reader, FourCc("VTRK"));
        bool sound = IsList(reader, FourCc("STRK"));
        if ((!video && !sound) || movie.trackCount >= kMaxTracks) continue;
        if (!reader.Enter()) return false;
        bool ok = video ? ReadVideoTrack(reader, movie) : ReadAudioTrack(reader, movie);
        reader.Leave();
        if (!ok) return false;
    }
    return true;
}

bool ReadVideoTrack(ChunkReader& reader, MovieContents& movie) {
    VideoTrack* track = new (std::nothrow) VideoTrack;
    if (!track) return false;
    uint8_t bytes[sizeof(VideoTrackHeader)];
    ReadTrackList(reader, *track, FourCc("vtrk"), bytes, sizeof bytes);
    VideoTrackHeader& h = track->descriptor.video;
    h.trackNumber = LoadLe32(bytes);
    LoadWords(bytes + 4, h.reserved1, 6);
    h.width = LoadLe32(bytes + 28);
    h.height = LoadLe32(bytes + 32);
    LoadWords(bytes + 36, h.reserved2, 8);
    track->decoderState = SetUpVideoDecoder(h.width, h.height);
    return track->decoderState ? AppendTrack(movie, track) : DiscardTrack(track);
}

bool ReadAudioTrack(ChunkReader& reader, MovieContents& movie) {
    AudioTrack* track = new (std::nothrow) AudioTrack;
    if (!track) return false;
    uint8_t bytes[sizeof(AudioTrackHeader)];
    ReadTrackList(reader, *track, FourCc("strk"), bytes, sizeof bytes);
    AudioTrackHeader& h = track->descriptor.audio;
    h.trackNumber = LoadLe32(bytes);
    h.coding = LoadLe32(bytes + 4);
    LoadWords(bytes + 8, h.reserved, 5);
    h.channels = LoadLe32(bytes + 28);
    h.sampleRate = LoadLe32(bytes + 32);
    h.bitsPerSample = LoadLe32(bytes + 36);
    // One second of decoded sound, as the track's first buffer holds it; within the budget the
    // track gets it, beyond the budget the header it is set up from says no rate (the rate sizes
    // that buffer and nothing else) and the buffer starts empty. The descriptor keeps the file's.
    uint64_t oneSecond = static_cast<uint64_t>(h.bitsPerSample >> 3) * h.sampleRate;
    if (oneSecond <= kSoundStartBudget) oneSecond *= h.channels;
    AudioTrackHeader setUp = h;
    if (oneSecond > kSoundStartBudget - movie.soundStartBytes) {
        setUp.sampleRate = 0;
    } else {
        movie.soundStartBytes += oneSecond;
    }
    track->output = CreateAudioOutput(setUp);
    return track->output ? AppendTrack(movie, track) : DiscardTrack(track);
}

bool EnterMovieForm(ChunkReader& reader, bool* outOfMemory) {
    if (!FindList(reader, FourCc("QOBZ")) || reader.CurrentListTag() != FourCc("RIFF")) return false;
    // The form is there: only the reader's stack growing can keep it from being entered.
    if (reader.Enter()) return true;
    if (outOfMemory) *outOfMemory = true;
    return false;
}

bool EnterMovieList(ChunkReader& reader, bool* outOfMemory) {
    if (!FindList(reader, FourCc("MOVI"))) return false;
    if (reader.Enter()) return true;
    if (outOfMemory) *outOfMemory = true;
    return false;
}

bool EnterMovieFrames(ChunkReader& reader) {
    return EnterMovieForm(reader) && FindList(reader, FourCc("HEAD")) && EnterMovieList(reader);
}

Track* FindTrackByNumber(Track* tracks, uint32_t trackNumber, uint32_t kindMask) {
    for (Track* t = tracks; t; t = t->next) {
        if ((t->Kind() & kindMask) != 0 && t->TrackNumber() == trackNumber) return t;
    }
    return nullptr;
}

}  // namespace qb
