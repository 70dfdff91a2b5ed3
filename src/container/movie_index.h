// The index of a movie's frame lists: where each one starts, which picture, piece and sound chunks
// it holds for which track, and the restart points, the frames from which decoding can start
// without any earlier frame. It is built once per open movie by a walk over the list and chunk
// headers of MOVI with reads of its own (never through the playback reader), and it decodes
// nothing.
//
// Frames. The walk counts the FRAM lists that playback would decode: in MOVI order, each wholly
// present and no larger than the largest list the movie's reading can hand out at once (a
// streaming ring less one sector). The movie is cut off when its data ends before the end of MOVI.
//
// Restart points. Frame 0 is one. A later frame R is one when
// - no cfrm piece in a list before R belongs to a frame at or after R (pieces are never gathered
//   from before a restart point), and
// - for every video track that has a picture chunk in a list before R: the track's last I-frame in
//   list R exists, and the track's next picture after it is an I-frame, or none, or a P-frame that
//   keeps no block (which would show the picture before the I-frame).
// The first two are known from the walk. The last needs the P-frame's block codes; it is checked
// when a seek first needs the frame (Verify), and a frame whose check fails stops being a restart
// point.
//
// Picture chunks are counted for tracks that can decode (a decoder state exists), found as frame
// dispatch finds them: by track number among the video tracks, the first of a number winning.
#ifndef QB_CONTAINER_MOVIE_INDEX_H
#define QB_CONTAINER_MOVIE_INDEX_H

#include <stdint.h>
#include <string.h>

#include <new>

#include "container/chunk_reader.h"
#include "container/track.h"

namespace qb {

// A growable array of plain records that reports failure instead of throwing.
template <class T>
class IndexArray {
public:
    IndexArray() = default;
    ~IndexArray() { delete[] items_; }
    IndexArray(const IndexArray&) = delete;
    IndexArray& operator=(const IndexArray&) = delete;

    bool Push(const T& item) {
        if (count_ == capacity_) {
            uint64_t grown = capacity_ < 16 ? 16 : uint64_t{capacity_} * 2;
            if (grown > UINT32_MAX / sizeof(T)) return false;
            T* items = new (std::nothrow) T[static_cast<size_t>(grown)];
            if (!items) return false;
            if (count_) memcpy(static_cast<void*>(items), items_, sizeof(T) * count_);
            delete[] items_;
            items_ = items;
            capacity_ = static_cast<uint32_t>(grown);
        }
        items_[count_++] = item;
        return true;
    }
    void Clear() {
        delete[] items_;
        items_ = nullptr;
        count_ = capacity_ = 0;
    }
    uint32_t Count() const { return count_; }
    T& operator[](uint32_t i) { return items_[i]; }
    const T& operator[](uint32_t i) const { return items_[i]; }
    T* Last() { return count_ ? &items_[count_ - 1] : nullptr; }

private:
    T* items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

// Where the index reads the movie's bytes: absolute offsets in the playback reader's terms.
class IndexSource {
public:
    // Copies up to n bytes from absolute offset into destination: the bytes copied (fewer than n
    // only at the end of the data), or -1 when the data cannot be read.
    virtual int64_t ReadAt(uint64_t offset, void* destination, uint32_t n) = 0;

protected:
    ~IndexSource() = default;
};

// A source over bytes in memory: absolute offset i is data[i].
class MemoryIndexSource final : public IndexSource {
public:
    MemoryIndexSource(const uint8_t* data, uint64_t size) : data_(data), size_(data ? size : 0) {}
    int64_t ReadAt(uint64_t offset, void* destination, uint32_t n) override;

private:
    const uint8_t* data_;
    uint64_t size_;
};

class MovieIndex {
public:
    enum class PictureKind : uint8_t { IFrame, PFrame, Pieces };
    // One picture chunk of one video track, in file order: an ifrm or pfrm chunk (payload at
    // offset, size bytes), or a cfrm piece that completes its frame in its own list (its frame id
    // is `frame`; piece is its index in the track's pieces).
    struct Picture {
        uint64_t offset;
        uint32_t size;
        uint32_t frame;
        uint32_t piece;
        PictureKind kind;
        uint8_t keeps;  // for P-frames and pieces: 0 not known yet, 1 keeps a block, 2 keeps none
    };
    // One cfrm piece: its data (after frameId and totalSize) at offset, size bytes.
    struct Piece {
        uint64_t offset;
        uint32_t size;
        uint32_t list;
        uint32_t frameId;
        uint32_t totalSize;
    };
    // The last snd_ chunk of a sound track in one frame list: sample data at offset.
    struct Sound {
        uint64_t offset;
        uint32_t length;
        uint32_t decodedSize;
        uint32_t frame;
    };

    MovieIndex() = default;
    ~MovieIndex() { Clear(); }
    MovieIndex(const MovieIndex&) = delete;
    MovieIndex& operator=(const MovieIndex&) = delete;

    // Walks MOVI (the frame `movi`, as the playback reader entered it) through source. dataEnd is
    // the absolute offset where the movie's data ends; a list whose 8-byte header plus data exceed
    // largestList is not playable. Returns 0, or a QBX_ERROR_* code (memory, or the source failing)
    // with the index left empty.
    int32_t Build(IndexSource& source, Track* tracks, const ChunkFrame& movi, uint64_t dataEnd, uint64_t largestList);
    void Clear();
    bool Built() const { return built_; }

    uint32_t FrameCount() const { return frames_.Count(); }
    bool CutOff() const { return cutOff_; }
    // The absolute offset of frame list i's header.
    uint64_t FrameOffset(uint32_t i) const { return frames_[i]; }

    // Restart points not known to fail their check, in order.
    uint32_t KeyFrameCount() const { return keyFrameCount_; }
    // Writes up to capacity of them to frames; returns their count.
    uint32_t KeyFrames(uint32_t* frames, uint32_t capacity) const;
    // The last restart point at or before frame, each candidate's check run (through source) until
    // one passes; frame 0 needs none.
    uint32_t RestartAtOrBefore(uint32_t frame, IndexSource& source);

    // The video and sound tracks the index knows, in track-list order.
    uint32_t VideoCount() const { return videoTracks_.Count(); }
    uint32_t SoundCount() const { return soundTracks_.Count(); }
    Track* SoundTrack(uint32_t i) const { return soundTracks_[i]; }
    // Sound track i's last chunk at or before frame, or null.
    const Sound* LastSoundAtOrBefore(uint32_t i, uint32_t frame) const;
    // Sound track i's last chunk in frame list 0, or null.
    const Sound* FirstFrameSound(uint32_t i) const { return LastSoundAtOrBefore(i, 0); }

private:
    enum Status : uint8_t { kNone, kRestart, kUnchecked, kFailed };
    struct Check {
        uint32_t frame;
        uint32_t track;    // index among videoTracks_
        uint32_t picture;  // index in that track's pictures
    };
    struct VideoIndex {
        IndexArray<Picture> pictures;
        IndexArray<Piece> pieces;
    };

    int32_t Walk(IndexSource& source, const ChunkFrame& movi, uint64_t dataEnd, uint64_t largestList);
    bool FindRestartCandidates();
    // Whether the P-frame or gathered frame of picture p of video track v keeps a block; false
    // also when it cannot be read.
    bool PictureKeeps(IndexSource& source, uint32_t v, uint32_t p, bool* readable);
    bool Verify(uint32_t frame, IndexSource& source);
    int32_t VideoIndexOf(uint32_t trackNumber) const;
    int32_t SoundIndexOf(uint32_t trackNumber) const;

    bool built_ = false;
    bool cutOff_ = false;
    IndexArray<uint64_t> frames_;
    IndexArray<uint8_t> status_;
    IndexArray<Check> checks_;  // ordered by frame
    uint32_t keyFrameCount_ = 0;
    IndexArray<Track*> videoTracks_;
    IndexArray<Track*> soundTracks_;
    VideoIndex* video_ = nullptr;         // one per video track
    IndexArray<Sound>* sound_ = nullptr;  // one per sound track
    Track* tracks_ = nullptr;
};

}  // namespace qb

#endif  // QB_CONTAINER_MOVIE_INDEX_H
