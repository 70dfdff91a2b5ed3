// The frame-list index: the walk over MOVI's headers, the restart points and their checks.
#include "container/movie_index.h"

#include <algorithm>

#include "common/bytes.h"
#include "container/movie_layout.h"
#include "qobz/qobz_ext.h"
#include "video/pframe_block_scan.h"
#include "video/pframe_decoder.h"

namespace qb {

namespace {

// Header reads of the walk go through one window, so that a file or a host's reader sees a few
// large reads rather than one per chunk header.
constexpr uint32_t kWindowBytes = 128 * 1024;

class WindowedReads {
public:
    explicit WindowedReads(IndexSource& source) : source_(source), window_(new (std::nothrow) uint8_t[kWindowBytes]) {}
    ~WindowedReads() { delete[] window_; }
    WindowedReads(const WindowedReads&) = delete;
    WindowedReads& operator=(const WindowedReads&) = delete;

    bool Usable() const { return window_ != nullptr; }
    bool Failed() const { return failed_; }

    // Copies the n bytes (at most 16) at offset: false when they are not all there.
    bool Read(uint64_t offset, void* destination, uint32_t n) {
        if (offset < base_ || offset + n > base_ + filled_) {
            if (failed_) return false;
            int64_t got = source_.ReadAt(offset, window_, kWindowBytes);
            if (got < 0) {
                failed_ = true;
                filled_ = 0;
                return false;
            }
            base_ = offset;
            filled_ = static_cast<uint32_t>(got > kWindowBytes ? kWindowBytes : got);
            if (offset + n > base_ + filled_) return false;
        }
        memcpy(destination, window_ + (offset - base_), n);
        return true;
    }

private:
    IndexSource& source_;
    uint8_t* window_;
    uint64_t base_ = 0;
    uint32_t filled_ = 0;
    bool failed_ = false;
};

}  // namespace

int64_t MemoryIndexSource::ReadAt(uint64_t offset, void* destination, uint32_t n) {
    if (offset >= size_) return 0;
    uint64_t left = size_ - offset;
    uint32_t take = left < n ? static_cast<uint32_t>(left) : n;
    memcpy(destination, data_ + offset, take);
    return take;
}

void MovieIndex::Clear() {
    delete[] video_;
    video_ = nullptr;
    delete[] sound_;
    sound_ = nullptr;
    frames_.Clear();
    status_.Clear();
    checks_.Clear();
    videoTracks_.Clear();
    soundTracks_.Clear();
    keyFrameCount_ = 0;
    cutOff_ = false;
    built_ = false;
    tracks_ = nullptr;
}

int32_t MovieIndex::VideoIndexOf(uint32_t trackNumber) const {
    Track* track = FindTrackByNumber(tracks_, trackNumber, TrackKindMask::Video);
    for (uint32_t i = 0; track && i < videoTracks_.Count(); ++i) {
        if (videoTracks_[i] == track) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t MovieIndex::SoundIndexOf(uint32_t trackNumber) const {
    Track* track = FindTrackByNumber(tracks_, trackNumber, TrackKindMask::Sound);
    for (uint32_t i = 0; track && i < soundTracks_.Count(); ++i) {
        if (soundTracks_[i] == track) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t MovieIndex::Build(IndexSource& source, Track* tracks, const ChunkFrame& movi, uint64_t dataEnd,
                          uint64_t largestList) {
    Clear();
    tracks_ = tracks;
    for (Track* t = tracks; t; t = t->next) {
        bool pushed = true;
        if (VideoTrack* v = AsVideoTrack(t)) pushed = videoTracks_.Push(v);
        if (AudioTrack* a = AsAudioTrack(t)) pushed = soundTracks_.Push(a);
        if (!pushed) {
            Clear();
            return QBX_ERROR_MEMORY;
        }
    }
    video_ = new (std::nothrow) VideoIndex[videoTracks_.Count() ? videoTracks_.Count() : 1];
    sound_ = new (std::nothrow) IndexArray<Sound>[soundTracks_.Count() ? soundTracks_.Count() : 1];
    if (!video_ || !sound_) {
        Clear();
        return QBX_ERROR_MEMORY;
    }
    int32_t result = Walk(source, movi, dataEnd, largestList);
    if (result == QBX_OK && !FindRestartCandidates()) result = QBX_ERROR_MEMORY;
    if (result != QBX_OK) {
        Clear();
        return result;
    }
    built_ = true;
    return QBX_OK;
}

int32_t MovieIndex::Walk(IndexSource& source, const ChunkFrame& movi, uint64_t dataEnd, uint64_t largestList) {
    WindowedReads reads(source);
    if (!reads.Usable()) return QBX_ERROR_MEMORY;
    const uint64_t moviEnd = movi.start + 8 + movi.size;
    cutOff_ = moviEnd > dataEnd;
    // As the playback reader walks: from the list's first chunk, each next chunk after the padded
    // end of the one before, until a header cannot be read or the list's end is reached.
    uint64_t pos = movi.start + 12;
    uint8_t head[12];
    bool stoppedShort = false;  // the walk ended because the data did
    for (;;) {
        if (pos >= moviEnd) break;
        if (!reads.Read(pos, head, 8)) {
            stoppedShort = true;
            break;
        }
        uint32_t tag = LoadLe32(head);
        const uint32_t size = LoadLe32(head + 4);
        const bool list = tag == FourCc("LIST") || tag == FourCc("RIFF");
        if (list) {
            if (!reads.Read(pos, head, 12)) {
                stoppedShort = true;
                break;
            }
            tag = LoadLe32(head + 8);
        }
        const uint64_t start = pos;
        pos = start + 8 + size + (size & 1);
        if (tag != FourCc("FRAM") || !list) continue;
        // A list playback cannot have whole ends the movie. Where the data's end is not known, the
        // list's last byte tells whether it is there.
        if (start + 8 + size > dataEnd || 8 + uint64_t{size} > largestList) {
            stoppedShort = start + 8 + size > dataEnd;
            break;
        }
        uint8_t last;
        if (dataEnd == UINT64_MAX && size > 4 && !reads.Read(start + 8 + size - 1, &last, 1)) {
            stoppedShort = true;
            break;
        }

        const uint32_t frame = frames_.Count();
        if (!frames_.Push(start)) return QBX_ERROR_MEMORY;
        const uint64_t listEnd = start + 8 + size;
        for (uint64_t c = start + 12;;) {
            if (c >= listEnd || !reads.Read(c, head, 8)) break;
            uint32_t ctag = LoadLe32(head);
            const uint32_t csize = LoadLe32(head + 4);
            const uint64_t cstart = c;
            c = cstart + 8 + csize + (csize & 1);
            if (ctag == FourCc("LIST") || ctag == FourCc("RIFF")) {
                if (!reads.Read(cstart, head, 12)) break;
                continue;
            }
            const bool picture = ctag == FourCc("ifrm") || ctag == FourCc("pfrm");
            const uint32_t headerSize = picture ? 4 : ctag == FourCc("cfrm") ? 12 : ctag == FourCc("snd_") ? 8 : 0;
            if (headerSize == 0 || csize < headerSize) continue;
            uint8_t fields[12];
            if (!reads.Read(cstart + 8, fields, headerSize)) continue;
            const uint64_t dataStart = cstart + 8 + headerSize;
            const uint32_t dataSize = csize - headerSize;
            const bool whole = dataStart + dataSize <= dataEnd && 8 + uint64_t{csize} <= largestList;
            if (ctag == FourCc("snd_")) {
                int32_t s = SoundIndexOf(LoadLe32(fields));
                if (s < 0 || !whole || !AsAudioTrack(soundTracks_[s])->output) continue;
                Sound entry{dataStart, dataSize, LoadLe32(fields + 4), frame};
                IndexArray<Sound>& sounds = sound_[s];
                if (sounds.Last() && sounds.Last()->frame == frame) {
                    *sounds.Last() = entry;
                } else if (!sounds.Push(entry)) {
                    return QBX_ERROR_MEMORY;
                }
                continue;
            }
            int32_t v = VideoIndexOf(LoadLe32(fields));
            if (v < 0 || !AsVideoTrack(videoTracks_[v])->decoderState) continue;
            VideoIndex& index = video_[v];
            if (picture) {
                if (!whole) continue;
                PictureKind kind = ctag == FourCc("ifrm") ? PictureKind::IFrame : PictureKind::PFrame;
                if (!index.pictures.Push(Picture{dataStart, dataSize, frame, 0, kind, 0})) return QBX_ERROR_MEMORY;
                continue;
            }
            Piece piece{dataStart, dataSize, frame, LoadLe32(fields + 4), LoadLe32(fields + 8)};
            if (!index.pieces.Push(piece)) return QBX_ERROR_MEMORY;
            if (piece.frameId == frame) {
                Picture p{dataStart, dataSize, frame, index.pieces.Count() - 1, PictureKind::Pieces, 0};
                if (!index.pictures.Push(p)) return QBX_ERROR_MEMORY;
            }
        }
    }
    if (reads.Failed()) return QBX_ERROR_IO;
    if (stoppedShort) cutOff_ = true;
    return QBX_OK;
}

bool MovieIndex::FindRestartCandidates() {
    const uint32_t count = frames_.Count();
    for (uint32_t i = 0; i < count; ++i) {
        if (!status_.Push(kUnchecked)) return false;
    }
    if (count == 0) return true;

    // Pieces: a frame R is out when a piece in a list before R belongs to a frame at or after R.
    // Walking the lists in order, `reach` is the largest frame any piece seen so far belongs to.
    {
        uint32_t* cursor = new (std::nothrow) uint32_t[videoTracks_.Count() ? videoTracks_.Count() : 1]();
        if (!cursor) return false;
        int64_t reach = -1;
        for (uint32_t r = 0; r < count; ++r) {
            if (r > 0 && reach >= r) status_[r] = kNone;
            for (uint32_t v = 0; v < videoTracks_.Count(); ++v) {
                const IndexArray<Piece>& pieces = video_[v].pieces;
                for (; cursor[v] < pieces.Count() && pieces[cursor[v]].list == r; ++cursor[v]) {
                    const Piece& piece = pieces[cursor[v]];
                    // A piece for a frame already past is never decoded: it cannot cross anything.
                    if (piece.frameId > piece.list && piece.frameId > reach) reach = piece.frameId;
                }
            }
        }
        delete[] cursor;
    }

    // Pictures, track by track.
    for (uint32_t v = 0; v < videoTracks_.Count(); ++v) {
        const IndexArray<Picture>& pictures = video_[v].pictures;
        uint32_t first = 0;  // first picture of the list being looked at
        for (uint32_t r = 1; r < count; ++r) {
            while (first < pictures.Count() && pictures[first].frame < r) ++first;
            if (status_[r] == kNone) continue;
            if (first == 0) continue;  // no picture before r: the track starts fresh either way
            uint32_t end = first;
            int64_t lastI = -1;
            for (; end < pictures.Count() && pictures[end].frame == r; ++end) {
                if (pictures[end].kind == PictureKind::IFrame) lastI = end;
            }
            if (lastI < 0) {
                status_[r] = kNone;
                continue;
            }
            uint32_t next = static_cast<uint32_t>(lastI) + 1;
            if (next >= pictures.Count() || pictures[next].kind == PictureKind::IFrame) continue;
            if (!checks_.Push(Check{r, v, next})) return false;
        }
    }
    // Checks were pushed track by track; order them by frame for what follows and for Verify.
    if (checks_.Count() > 1) {
        std::sort(&checks_[0], &checks_[0] + checks_.Count(),
                  [](const Check& a, const Check& b) { return a.frame < b.frame; });
    }
    // Frames with nothing to check are restart points outright.
    status_[0] = kRestart;
    uint32_t c = 0;
    for (uint32_t r = 1; r < count; ++r) {
        if (status_[r] == kNone) continue;
        bool pending = false;
        while (c < checks_.Count() && checks_[c].frame < r) ++c;
        for (uint32_t k = c; k < checks_.Count() && checks_[k].frame == r; ++k) pending = true;
        if (!pending) status_[r] = kRestart;
    }
    keyFrameCount_ = 0;
    for (uint32_t r = 0; r < count; ++r) {
        if (status_[r] == kRestart || status_[r] == kUnchecked) ++keyFrameCount_;
    }
    return true;
}

uint32_t MovieIndex::KeyFrames(uint32_t* frames, uint32_t capacity) const {
    uint32_t n = 0;
    for (uint32_t r = 0; r < frames_.Count(); ++r) {
        if (status_[r] != kRestart && status_[r] != kUnchecked) continue;
        if (frames && n < capacity) frames[n] = r;
        ++n;
    }
    return n;
}

bool MovieIndex::PictureKeeps(IndexSource& source, uint32_t v, uint32_t p, bool* readable) {
    *readable = true;
    Picture& picture = video_[v].pictures[p];
    if (picture.keeps != 0) return picture.keeps == 1;
    const VideoTrack* track = AsVideoTrack(videoTracks_[v]);
    const uint32_t width = track->descriptor.video.width;
    const uint32_t height = track->descriptor.video.height;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    bool ok = true;
    bool dropped = false;  // a frame playback never decodes
    if (picture.kind == PictureKind::PFrame) {
        // The header and the block-code stream are all the walk reads.
        uint8_t header[kPFrameStreamsOffset];
        uint32_t headerBytes = picture.size < kPFrameStreamsOffset ? picture.size : kPFrameStreamsOffset;
        if (source.ReadAt(picture.offset, header, headerBytes) != headerBytes) {
            ok = false;
        } else {
            uint64_t bits = headerBytes > kPFrameBitBytesOffset + 3 ? LoadLe32(header + kPFrameBitBytesOffset) : 0;
            uint64_t want = headerBytes + bits;
            size = want < picture.size ? static_cast<uint32_t>(want) : picture.size;
            data = new (std::nothrow) uint8_t[size ? size : 1];
            ok = data && source.ReadAt(picture.offset, data, size) == size;
        }
    } else {
        // The pieces as frame dispatch gathers them: in file order, the first one's totalSize
        // deciding, each cut to what the frame still lacks, the rest zeros.
        const IndexArray<Piece>& pieces = video_[v].pieces;
        const uint32_t frameId = picture.frame;
        uint32_t begin = 0;
        for (uint32_t q = 0; q < p; ++q) {
            const Picture& before = video_[v].pictures[q];
            if (before.kind == PictureKind::Pieces && before.frame == frameId) begin = before.piece + 1;
        }
        uint32_t firstPiece = picture.piece;
        for (uint32_t k = begin; k < picture.piece; ++k) {
            if (pieces[k].frameId == frameId) {
                firstPiece = k;
                break;
            }
        }
        const uint32_t totalSize = pieces[firstPiece].totalSize;
        if (totalSize > PendingFrameBound(*track)) {
            dropped = true;
        } else {
            size = totalSize;
            data = new (std::nothrow) uint8_t[size ? size : 1]();
            ok = data != nullptr;
            uint32_t received = 0;
            for (uint32_t k = firstPiece; ok && k <= picture.piece; ++k) {
                if (pieces[k].frameId != frameId) continue;
                uint32_t take = pieces[k].size < size - received ? pieces[k].size : size - received;
                if (take && source.ReadAt(pieces[k].offset, data + received, take) != take) ok = false;
                received += take;
            }
        }
    }
    // A frame that is never decoded leaves the picture before the I-frame in place: count it as
    // keeping, which takes the candidate out.
    bool keeps = true;
    if (ok && !dropped) keeps = PFrameKeepsBlocks(data, size, width, height);
    delete[] data;
    if (!ok) {
        *readable = false;
        return true;
    }
    picture.keeps = keeps ? 1 : 2;
    return keeps;
}

bool MovieIndex::Verify(uint32_t frame, IndexSource& source) {
    if (status_[frame] == kRestart) return true;
    if (status_[frame] != kUnchecked) return false;
    bool passes = true;
    bool readable = true;
    // The frame's checks, found by halving (they are ordered by frame).
    uint32_t lo = 0;
    uint32_t hi = checks_.Count();
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (checks_[mid].frame < frame) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    for (uint32_t k = lo; k < checks_.Count() && checks_[k].frame == frame; ++k) {
        bool read = true;
        if (PictureKeeps(source, checks_[k].track, checks_[k].picture, &read)) passes = false;
        if (!read) readable = false;
        if (!passes) break;
    }
    if (passes) {
        status_[frame] = kRestart;
    } else if (readable) {
        // A check that could not read its frame may pass another time.
        status_[frame] = kFailed;
        --keyFrameCount_;
    }
    return passes;
}

uint32_t MovieIndex::RestartAtOrBefore(uint32_t frame, IndexSource& source) {
    if (frames_.Count() == 0) return 0;
    if (frame >= frames_.Count()) frame = frames_.Count() - 1;
    for (uint32_t r = frame; r > 0; --r) {
        if (Verify(r, source)) return r;
    }
    return 0;
}

const MovieIndex::Sound* MovieIndex::LastSoundAtOrBefore(uint32_t i, uint32_t frame) const {
    const IndexArray<Sound>& list = sound_[i];
    // The last entry whose frame is at most `frame`.
    uint32_t lo = 0;
    uint32_t hi = list.Count();
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (list[mid].frame <= frame) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo == 0 ? nullptr : &list[lo - 1];
}

}  // namespace qb
