// Strict movie check, see movie_checker.h.
#include "movie_checker.h"

#include <algorithm>
#include <map>

#include "audio/sound_chunk_format.h"
#include "common/bytes.h"
#include "container/movie_limits.h"
#include "iframe_check.h"
#include "qobz/qobz.h"
#include "video/iframe_decoder.h"
#include "video/pframe_decoder.h"
#include "video/pframe_grammar.h"
#include "video/video_decoder_state.h"

namespace qb {
namespace {

// Problems past this count are dropped, but the check still runs to the end, so the counts and
// sizes in the result stay complete.
constexpr size_t kMaxProblems = 20;

// Declared ahead because DecodePicture calls it well before its definition.
std::string IFrameProblem(const uint8_t* payload, size_t size, uint32_t width, uint32_t height);

// One parsed chunk header. All offsets count from the start of the file, and data and size leave
// out the list type, so data + size is where the walk over a list's children stops.
struct Chunk {
    uint32_t tag = 0;
    uint32_t listType = 0;  // for RIFF and LIST
    size_t data = 0;        // offset of the data (for a list: after its type)
    size_t size = 0;        // data bytes (for a list: without its type)
    size_t end = 0;         // offset after the chunk and its pad byte
};

// Walks the chunk tree once for its structure and, inside MOVI, decodes each picture after
// checking it. Run calls CheckHeader first, which fills video_ and sound_; CheckMovi then hands
// each frame list to CheckFrame, whose picture, piece and sound steps look their tracks up there.
// Failures go to Problem and the walk goes on where the next chunk can still be found.
class Checker {
public:
    Checker(const uint8_t* data, size_t size, const MovieCheckOptions& options, const CheckedPictureFn& onPicture)
        : data_(data), size_(size), options_(options), onPicture_(onPicture) {}

    MovieCheckResult Run();

private:
    // A video track with its decoding state, which carries over from one frame list to the next
    // and from one pass to the next.
    struct VideoState {
        uint32_t number = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        PFrameDecoder decoder{};
        std::vector<uint16_t> buffers;
        // Both point into buffers, one picture each, and stay null until the track's first
        // picture. A new picture is written to other, then the two swap, so recent is the latest
        // one.
        uint16_t* recent = nullptr;
        uint16_t* other = nullptr;
        uint32_t decoded = 0;  // pictures decoded so far
        struct Pending {
            uint32_t totalSize;
            std::vector<uint8_t> data;
        };
        // P-frames still being gathered from cfrm pieces, keyed by the number of the frame list
        // that will decode them.
        std::map<uint32_t, Pending> pending;
    };
    struct SoundState {
        uint32_t number = 0;
        uint32_t coding = 0;
        uint32_t channels = 0;
        uint32_t bits = 0;
    };

    void Problem(const std::string& text) {
        if (result_.problems.size() < kMaxProblems) result_.problems.push_back(text);
    }
    // Reads the chunk at offset inside [offset, limit); false (with a problem) when it does not fit.
    bool ReadChunk(size_t offset, size_t limit, Chunk& chunk, const char* where);
    void CheckHeader(const Chunk& head);
    void CheckTrack(const Chunk& list, bool video);
    void CheckMovi(const Chunk& list, std::vector<uint64_t>* listBytes);
    void CheckRing();
    void CheckFrame(const Chunk& frame, uint32_t index);
    // The chunks of a frame list, by kind.
    void CheckPictureChunk(const Chunk& c, uint32_t index);
    void CheckPieceChunk(const Chunk& c, uint32_t index);
    void CheckSoundChunk(const Chunk& c, uint32_t index);
    // The track a picture or piece chunk names, once its header of headerBytes is there; null (with
    // a problem) otherwise.
    VideoState* PictureTrack(const Chunk& c, uint32_t headerBytes, uint32_t index);
    static std::string Where(uint32_t index) { return " in frame list " + std::to_string(index); }
    void DecodePicture(VideoState& track, const uint8_t* payload, size_t size, bool intra, uint32_t index);
    VideoState* FindVideo(uint32_t number);
    SoundState* FindSound(uint32_t number);
    void CheckSound(const SoundState& track, const uint8_t* samples, size_t length, uint32_t decodedSize,
                    uint32_t index);

    const uint8_t* data_;
    size_t size_;
    MovieCheckOptions options_;
    // A reference to the caller's function, not a copy, so that function has to outlive the
    // Checker.
    const CheckedPictureFn& onPicture_;
    MovieCheckResult result_;
    std::vector<VideoState> video_;
    std::vector<SoundState> sound_;
    SmallestRing ring_;
};

bool Checker::ReadChunk(size_t offset, size_t limit, Chunk& chunk, const char* where) {
    if (limit - offset < 8) {
        Problem(std::string("truncated chunk header in ") + where);
        return false;
    }
    chunk.tag = LoadLe32(data_ + offset);
    const uint64_t size = LoadLe32(data_ + offset + 4);
    // Odd sizes are followed by a pad byte: a size of 5 gives 6 here and an end 14 bytes after
    // offset. The sum is 64-bit so that a size of 0xFFFFFFFF cannot wrap to 0 and pass the test
    // below.
    const uint64_t padded = size + (size & 1);
    if (padded > limit - offset - 8) {
        Problem(std::string("chunk size runs past its list in ") + where);
        return false;
    }
    chunk.data = offset + 8;
    chunk.size = static_cast<size_t>(size);
    chunk.end = offset + 8 + static_cast<size_t>(padded);
    chunk.listType = 0;
    if (chunk.tag == FourCc("RIFF") || chunk.tag == FourCc("LIST")) {
        if (size < 4) {
            Problem(std::string("list without a type in ") + where);
            return false;
        }
        // The type counts towards the stored size, so data moves up by 4 and size shrinks by 4,
        // while end stays where it is.
        chunk.listType = LoadLe32(data_ + chunk.data);
        chunk.data += 4;
        chunk.size -= 4;
    }
    return true;
}

// Gives a pointer into video_, which holds only while no track is added; tracks are added under
// HEAD and looked up for chunks under MOVI. With duplicate numbers the first track wins.
Checker::VideoState* Checker::FindVideo(uint32_t number) {
    for (VideoState& v : video_)
        if (v.number == number) return &v;
    return nullptr;
}

Checker::SoundState* Checker::FindSound(uint32_t number) {
    for (SoundState& s : sound_)
        if (s.number == number) return &s;
    return nullptr;
}

// Looks at the last byte alone; an empty chunk fails because it has no room for the zero.
bool IsTerminatedText(const uint8_t* p, size_t size) { return size > 0 && p[size - 1] == 0; }

// Handles both VTRK and STRK lists, with video choosing which header chunk is accepted; the other
// kind's header counts as unexpected.
void Checker::CheckTrack(const Chunk& list, bool video) {
    const size_t end = list.data + list.size;
    bool haveHeader = false;
    for (size_t at = list.data; at < end;) {
        Chunk c;
        if (!ReadChunk(at, end, c, "a track list")) return;
        at = c.end;
        if (c.tag == FourCc("name") || c.tag == FourCc("info")) {
            if (!IsTerminatedText(data_ + c.data, c.size)) Problem("track name or info without its terminating zero");
        } else if (video && c.tag == FourCc("vtrk")) {
            // The exact size has to be settled before the loads below, which read at fixed offsets
            // up to byte 35 of the chunk.
            if (c.size != sizeof(VideoTrackHeader)) {
                Problem("vtrk chunk of " + std::to_string(c.size) + " bytes (68 expected)");
                continue;
            }
            VideoState v;
            v.number = LoadLe32(data_ + c.data);
            v.width = LoadLe32(data_ + c.data + 28);
            v.height = LoadLe32(data_ + c.data + 32);
            // A track with refused sides is not stored, because the picture buffers and the
            // P-frame decoder are set up from them. Its pictures are later reported as naming no
            // video track, and this list as lacking its header.
            if (!DecodablePictureSides(v.width, v.height) || v.width > kLargestPictureSide ||
                v.height > kLargestPictureSide) {
                Problem("video track size " + std::to_string(v.width) + "x" + std::to_string(v.height) +
                        " is not a multiple of 16 in 16.." + std::to_string(kLargestPictureSide));
                continue;
            }
            // The second track is still stored, but lookups by number keep finding the first.
            if (FindVideo(v.number)) Problem("two video tracks numbered " + std::to_string(v.number));
            BindPFrameDecoder(v.width, v.height, v.decoder);
            video_.push_back(std::move(v));
            haveHeader = true;
        } else if (!video && c.tag == FourCc("strk")) {
            if (c.size != sizeof(AudioTrackHeader)) {
                Problem("strk chunk of " + std::to_string(c.size) + " bytes (40 expected)");
                continue;
            }
            SoundState s;
            s.number = LoadLe32(data_ + c.data);
            s.coding = LoadLe32(data_ + c.data + 4);
            s.channels = LoadLe32(data_ + c.data + 28);
            const uint32_t rate = LoadLe32(data_ + c.data + 32);
            s.bits = LoadLe32(data_ + c.data + 36);
            // Unlike a refused video track, a sound track with bad values is still stored, so
            // CheckSound has to cope with zero channels or bits.
            if (s.coding > 1 || (s.channels != 1 && s.channels != 2) || (s.bits != 8 && s.bits != 16) || rate == 0)
                Problem("sound track header with coding, channels, rate or bits a player does not decode");
            if (FindSound(s.number)) Problem("two sound tracks numbered " + std::to_string(s.number));
            sound_.push_back(s);
            haveHeader = true;
        } else {
            Problem("unexpected chunk in a track list");
        }
    }
    if (!haveHeader) Problem("track list without its header chunk");
}

// Fills the track tables that the MOVI walk relies on. A broken chunk directly in HEAD ends the
// walk, since the start of the next one is then unknown.
void Checker::CheckHeader(const Chunk& head) {
    const size_t end = head.data + head.size;
    bool haveStd = false;
    for (size_t at = head.data; at < end;) {
        Chunk list;
        if (!ReadChunk(at, end, list, "HEAD")) return;
        at = list.end;
        if (list.tag != FourCc("LIST")) {
            Problem("unexpected chunk in HEAD");
            continue;
        }
        const size_t listEnd = list.data + list.size;
        if (list.listType == FourCc("HNFO")) {
            for (size_t p = list.data; p < listEnd;) {
                Chunk c;
                // Leaves only the inner list: its own end is already known, so the outer loop can
                // go on with the next list.
                if (!ReadChunk(p, listEnd, c, "HNFO")) break;
                p = c.end;
                if (c.tag == FourCc("std_")) {
                    // The size is tested first so that the float at bytes 4 to 7 is inside the
                    // chunk. The comparison is written negated so that a NaN rate is refused along
                    // with zero and negative ones.
                    if (c.size != 8)
                        Problem("std_ chunk is not 8 bytes");
                    else if (!(LoadLeFloat(data_ + c.data + 4) > 0.0f))
                        Problem("frame rate is not above 0");
                    // Set for a faulty std_ chunk too, so that it is not reported a second time as
                    // absent.
                    haveStd = true;
                } else if (c.tag == FourCc("name") || c.tag == FourCc("info")) {
                    if (!IsTerminatedText(data_ + c.data, c.size))
                        Problem("movie name or info without its terminating zero");
                } else {
                    Problem("unexpected chunk in HNFO");
                }
            }
        } else if (list.listType == FourCc("TRK_")) {
            for (size_t p = list.data; p < listEnd;) {
                Chunk c;
                if (!ReadChunk(p, listEnd, c, "TRK_")) break;
                p = c.end;
                if (c.tag == FourCc("LIST") && c.listType == FourCc("VTRK"))
                    CheckTrack(c, true);
                else if (c.tag == FourCc("LIST") && c.listType == FourCc("STRK"))
                    CheckTrack(c, false);
                else
                    Problem("unexpected chunk in TRK_");
            }
        } else {
            Problem("unexpected list in HEAD");
        }
    }
    if (!haveStd) Problem("no std_ chunk (the movie has no frame rate)");
}

void Checker::CheckSound(const SoundState& track, const uint8_t* samples, size_t length, uint32_t decodedSize,
                         uint32_t index) {
    const uint32_t frameBytes = track.channels * (track.bits / 8);
    const std::string where = " in frame list " + std::to_string(index);
    // The zero test must come first, as it guards the remainder. Stereo at 16 bits gives 4 bytes a
    // frame, so a decoded size of 4096 is 1024 sample frames, while 4098 is refused.
    if (frameBytes == 0 || decodedSize % frameBytes) {
        Problem("sound chunk's decoded size is not a whole number of sample frames" + where);
        return;
    }
    const uint64_t expected = SoundDataBytes(track.coding, track.channels, track.bits, decodedSize / frameBytes);
    if (length != expected) {
        Problem("sound chunk holds " + std::to_string(length) + " sample bytes, its decoded size needs " +
                std::to_string(expected) + where);
    }
    // The length test comes before the read, because a chunk already reported as too short may not
    // even hold the ADPCM start values.
    if (track.coding == 1 && length >= AdpcmHeaderBytes(track.channels)) {
        const AdpcmChunkStart start = ReadAdpcmChunkStart(samples, track.channels);
        for (uint32_t c = 0; c < (track.channels == 1 ? 1u : 2u); ++c) {
            // An index is in range exactly when clamping leaves it unchanged.
            if (start.stepIndex[c] != ClampAdpcmStepIndex(start.stepIndex[c]))
                Problem("ADPCM step index outside 0.." + std::to_string(kAdpcmMaxStepIndex) + where);
        }
    }
}

// Checks one complete payload, decodes it and makes it the track's recent picture. It serves whole
// picture chunks and frames gathered from pieces alike.
void Checker::DecodePicture(VideoState& track, const uint8_t* payload, size_t size, bool intra, uint32_t index) {
    const std::string where = " in frame list " + std::to_string(index);
    // The decoders take a 32-bit length, so a larger size would be cut short by the casts below.
    if (size > UINT32_MAX) {
        Problem("picture payload too large" + where);
        return;
    }
    // Buffers are made at the first picture and kept for later passes, so this setup and its two
    // checks run once per track.
    if (track.buffers.empty()) {
        if (!intra) Problem("the track's first picture is not an I-frame" + where);
        track.buffers.assign(static_cast<size_t>(track.width) * track.height * 2, 0);
        // A seed of 0 leaves both pictures black. Any other fills them with repeatable noise from
        // the top 16 bits of each state, so output that depends on what a buffer held before
        // decoding shows up as a difference between seeds.
        uint32_t state = options_.noiseSeed;
        if (state)
            for (uint16_t& p : track.buffers) p = static_cast<uint16_t>((state = state * 1664525u + 1013904223u) >> 16);
        track.recent = track.buffers.data();
        track.other = track.recent + static_cast<size_t>(track.width) * track.height;
        // For 320x240 the limit is 76800 / 512 = 150 bytes.
        if (size < static_cast<uint64_t>(track.width) * track.height / 512)
            Problem("first picture chunk is shorter than a player needs to set up the track" + where);
    }
    std::string problem;
    if (intra) {
        problem = IFrameProblem(payload, size, track.width, track.height);
        if (index < result_.frameListHasIFrame.size()) result_.frameListHasIFrame[index] = true;
        DecodeIFramePicture(payload, static_cast<uint32_t>(size), track.other, track.width, track.height);
        ++result_.iFrames;
    } else {
        // A kept block shows what the target buffer already holds, which is the picture before the
        // recent one. Pictures 0 and 1 fill the two buffers, so picture 2 is the first that may
        // keep blocks, hence the 2.
        problem = CheckPFramePayload(payload, size, track.width, track.height, track.decoded >= 2);
        DecodePFramePicture(payload, static_cast<uint32_t>(size), track.decoder, track.recent, track.other);
        ++result_.pFrames;
    }
    if (!problem.empty()) Problem(problem + where);
    // Has to follow the decode, so that the next P-frame takes this picture as its recent one and
    // overwrites the older.
    std::swap(track.recent, track.other);
    ++track.decoded;
}

// One frame list: each chunk to the step for its kind.
void Checker::CheckFrame(const Chunk& frame, uint32_t index) {
    const size_t end = frame.data + frame.size;
    for (size_t at = frame.data; at < end;) {
        Chunk c;
        // The rest of this frame list is given up, but CheckMovi knows where the list ends and
        // goes on with the next.
        if (!ReadChunk(at, end, c, "FRAM")) return;
        at = c.end;
        if (c.tag == FourCc("ifrm") || c.tag == FourCc("pfrm")) {
            CheckPictureChunk(c, index);
        } else if (c.tag == FourCc("cfrm")) {
            CheckPieceChunk(c, index);
        } else if (c.tag == FourCc("snd_")) {
            CheckSoundChunk(c, index);
        } else {
            Problem("unexpected chunk" + Where(index));
        }
    }
}

Checker::VideoState* Checker::PictureTrack(const Chunk& c, uint32_t headerBytes, uint32_t index) {
    // Callers pass their full header size, so once this returns a track they can read those bytes
    // and subtract the size without going below zero.
    if (c.size < headerBytes) {
        Problem("picture chunk too short for its header" + Where(index));
        return nullptr;
    }
    VideoState* track = FindVideo(LoadLe32(data_ + c.data));
    if (!track) Problem("picture chunk names no video track" + Where(index));
    return track;
}

// ifrm and pfrm: track number, then the payload.
void Checker::CheckPictureChunk(const Chunk& c, uint32_t index) {
    VideoState* track = PictureTrack(c, 4, index);
    if (track) DecodePicture(*track, data_ + c.data + 4, c.size - 4, c.tag == FourCc("ifrm"), index);
}

// cfrm: track number, the frame it belongs to, its total size, then a piece of the payload. The
// frame is decoded with the piece that arrives in its own frame list.
void Checker::CheckPieceChunk(const Chunk& c, uint32_t index) {
    VideoState* track = PictureTrack(c, 12, index);
    if (!track) return;
    const uint8_t* p = data_ + c.data;
    const std::string where = Where(index);
    ++result_.pieces;
    const uint32_t frameId = LoadLe32(p + 4);
    const uint32_t totalSize = LoadLe32(p + 8);
    // Pieces may arrive ahead of their frame but not after it, since the frame is decoded in its
    // own list.
    if (frameId < index) {
        Problem("cfrm piece for frame " + std::to_string(frameId) + ", which has passed" + where);
        return;
    }
    auto found = track->pending.find(frameId);
    if (found == track->pending.end()) {
        // What a player gathers at once is bounded: frames, and bytes by the picture size.
        uint64_t pendingBytes = totalSize;
        for (const auto& entry : track->pending) pendingBytes += entry.second.totalSize;
        const uint64_t bound = PendingBytesLimit(track->width, track->height);
        if (track->pending.size() >= kMaxPendingFrames || pendingBytes > bound)
            Problem("more cfrm frames gathered at once than a player holds" + where);
        found = track->pending.emplace(frameId, VideoState::Pending{totalSize, {}}).first;
    } else if (found->second.totalSize != totalSize) {
        Problem("cfrm pieces of one frame give different total sizes" + where);
    }
    VideoState::Pending& pending = found->second;
    if (pending.data.size() + (c.size - 12) > pending.totalSize) Problem("cfrm pieces exceed their total size" + where);
    pending.data.insert(pending.data.end(), p + 12, p + c.size);
    if (frameId != index) return;
    if (pending.data.size() != pending.totalSize) Problem("cfrm frame incomplete when decoded" + where);
    // The bytes are moved out before the entry is erased, since erasing destroys it and ends the
    // life of the pending reference.
    std::vector<uint8_t> gathered = std::move(pending.data);
    track->pending.erase(found);
    DecodePicture(*track, gathered.data(), gathered.size(), false, index);
}

// snd_: track number, decoded size, then the sample data.
void Checker::CheckSoundChunk(const Chunk& c, uint32_t index) {
    if (c.size < kSoundChunkHeaderBytes) {
        Problem("sound chunk too short for its header" + Where(index));
        return;
    }
    const uint8_t* p = data_ + c.data;
    SoundState* track = FindSound(LoadLe32(p));
    if (!track) {
        Problem("sound chunk names no sound track" + Where(index));
        return;
    }
    ++result_.soundChunks;
    const uint32_t decodedSize = LoadLe32(p + 4);
    // Adds the size the chunk announces, before CheckSound compares it with the sample data.
    result_.soundBytes += decodedSize;
    CheckSound(*track, p + kSoundChunkHeaderBytes, c.size - kSoundChunkHeaderBytes, decodedSize, index);
}

// A file whose outer RIFF chunk is unreadable or of another type returns at once; other problems
// are collected and the walk continues.
MovieCheckResult Checker::Run() {
    Chunk riff;
    if (!ReadChunk(0, size_, riff, "the file")) return result_;
    if (riff.tag != FourCc("RIFF") || riff.listType != FourCc("QOBZ")) {
        Problem("not a RIFF form of type QOBZ");
        return result_;
    }
    if (riff.end != size_) Problem("bytes after the RIFF form");
    const size_t end = riff.data + riff.size;
    bool haveHead = false, haveMovi = false;
    std::vector<uint64_t> listBytes;
    for (size_t at = riff.data; at < end;) {
        Chunk list;
        if (!ReadChunk(at, end, list, "the form")) break;
        at = list.end;
        // Only the first HEAD counts, and MOVI is accepted only after it, because its chunks name
        // tracks that HEAD defines. A repeat or a MOVI that comes too early is reported as
        // unexpected.
        if (list.tag == FourCc("LIST") && list.listType == FourCc("HEAD") && !haveHead) {
            haveHead = true;
            CheckHeader(list);
        } else if (list.tag == FourCc("LIST") && list.listType == FourCc("MOVI") && haveHead && !haveMovi) {
            haveMovi = true;
            // Runs at least once, even when passes is 0. Later passes replay the same list as a
            // looping player would, starting from the pictures the last pass left in the buffers.
            for (uint32_t pass = 0; pass < std::max<uint32_t>(1, options_.passes); ++pass) {
                // Starts the count again without clearing the buffers, so a P-frame that keeps
                // blocks left from the previous pass is reported.
                for (VideoState& v : video_) v.decoded = 0;
                CheckMovi(list, pass == 0 ? &listBytes : nullptr);
            }
        } else {
            Problem("unexpected chunk in the form");
        }
    }
    if (!haveHead) Problem("no HEAD list");
    if (!haveMovi) Problem("no MOVI list after HEAD");
    // Looked at once all passes are over; what is left belongs to frames whose own list never
    // brought a piece.
    for (const VideoState& v : video_)
        if (!v.pending.empty()) Problem("cfrm pieces left waiting at the end of the movie");
    CheckRing();
    return result_;
}

void Checker::CheckMovi(const Chunk& list, std::vector<uint64_t>* listBytes) {
    // A non-null listBytes also marks the first pass. The ring and the frame list sizes are
    // recorded only then, as later passes see the same bytes again.
    if (listBytes) ring_.Header(list.data);
    const size_t moviEnd = list.data + list.size;
    uint32_t index = 0;
    for (size_t p = list.data; p < moviEnd; ++index) {
        Chunk frame;
        if (!ReadChunk(p, moviEnd, frame, "MOVI")) break;
        p = frame.end;
        if (frame.tag != FourCc("LIST") || frame.listType != FourCc("FRAM")) {
            Problem("unexpected chunk in MOVI");
            continue;
        }
        // Whole length in the file: 12 bytes reach back over tag, size and list type. A list at
        // offset 1000 with a stored size of 100 has its data at 1012 and its end at 1108, so this
        // gives 108.
        const uint64_t bytes = frame.end - (frame.data - 12);
        if (listBytes) {
            // Adding 4 puts the list type back, giving the size as stored in the chunk header.
            ring_.FrameList(index, static_cast<uint32_t>(frame.size + 4));
            listBytes->push_back(bytes);
            result_.largestFrameList = std::max(result_.largestFrameList, bytes);
            ++result_.frameLists;
            result_.frameListBytes.push_back(bytes);
            result_.frameListHasIFrame.push_back(false);
        }
        CheckFrame(frame, index);
        // Called after each frame list, even one without a picture, and for the first video track
        // only. The pixels are null until that track has decoded something, and they point into a
        // buffer that later pictures overwrite.
        if (onPicture_) {
            const VideoState* v = video_.empty() ? nullptr : &video_[0];
            onPicture_(index, v ? v->recent : nullptr, v ? v->width : 0, v ? v->height : 0);
        }
    }
}

// The library's own rule (movie_limits.h), as qobz info reports it: the ring that plays the movie
// from a file as it plays from memory.
void Checker::CheckRing() {
    // Reported even when no ring size was asked for; a ringSectors of 0 skips only the comparison.
    result_.smallestRingSectors = ring_.Sectors();
    if (!options_.ringSectors || ring_.NeededSectors() <= options_.ringSectors) return;
    const std::string ring = " a ring of " + std::to_string(options_.ringSectors) + " sectors";
    if (ring_.SetByFrameList()) {
        Problem("frame list " + std::to_string(ring_.FrameListIndex()) + " needs a ring of " +
                std::to_string(ring_.NeededSectors()) + " sectors to play from a file, more than" + ring);
    } else {
        Problem("the header does not fit" + ring);
    }
}

// Bit cursor over 32-bit little-endian words, highest bit first, that counts what it reads.
struct WordBits {
    const uint8_t* data;
    size_t words;
    uint64_t used = 0;
    bool overrun = false;
    uint32_t Bit() {
        // With used at 33 this picks word 1 and shifts by 30, which reads that word's second
        // highest bit.
        const uint64_t word = used / 32;
        if (word >= words) {
            // Past the end the cursor delivers zeros and keeps counting, so the walk can go on
            // without reading outside the stream; the caller looks at the flag afterwards.
            overrun = true;
            ++used;
            return 0;
        }
        const uint32_t bit = (LoadLe32(data + 4 * word) >> (31 - used % 32)) & 1;
        ++used;
        return bit;
    }
};

// The checks of one P-frame as a sink of the block grammar: every stream read counted, every
// displaced source inside the picture, and keeps only where the buffer holds a picture of this pass.
struct PFrameWalk {
    // The walk is built by listing its values in this order, so moving a field means changing
    // CheckPFramePayload too.
    WordBits bits;
    uint64_t wordsLeft;
    const uint8_t* motion;
    uint64_t motionLeft;
    const MotionTable& table;
    int64_t width;
    int64_t pixelCount;
    bool keepAllowed;
    std::string problem;

    void Fail(const std::string& text) {
        // The first failure is kept, as later ones may merely follow from it.
        if (problem.empty()) problem = text;
    }
    uint32_t Bit() { return bits.Bit(); }
    size_t Below(size_t index, uint32_t rows) const { return index + rows * static_cast<size_t>(width); }
    void Words(uint64_t n) {
        if (wordsLeft < n) Fail("P-frame word stream runs out");
        // Stops at zero, since the count is unsigned and would wrap to a huge remainder.
        wordsLeft -= wordsLeft < n ? wordsLeft : n;
    }
    // Uses up one motion byte, which selects an offset from the table, and tests the source
    // block's first and last pixel as positions in the row-by-row picture. For an 8x8 block at
    // position 0, width 320 and offset 0, the last is 7 * 320 + 7 = 2247.
    void Source(int64_t index, int64_t w, int64_t h) {
        if (motionLeft == 0) {
            Fail("P-frame motion bytes run out");
            return;
        }
        const int64_t s = index + table.offset[*motion++];
        --motionLeft;
        if (s < 0 || s + (h - 1) * width + (w - 1) >= pixelCount) Fail("P-frame displaced source outside the picture");
    }
    template <uint32_t W, uint32_t H, PBlockAction A>
    void Act(size_t index) {
        // After a failure the grammar may still walk to the end of the row of blocks, but nothing
        // more is consumed or tested.
        if (!problem.empty()) return;
        constexpr PBlockReads reads = ReadsOf(A);
        // The action is a template argument, so each block kind compiles to just the tests it
        // needs.
        if constexpr (A == PBlockAction::Keep) {
            if (!keepAllowed) Fail("P-frame keeps a block of a picture not decoded earlier in this pass");
        }
        if constexpr (reads.motion > 0) Source(static_cast<int64_t>(index), W, H);
        if constexpr (reads.words > 0) Words(reads.words);
    }
};

// The I-frame checks: the strict I-frame check with its exact rule.
std::string IFrameProblem(const uint8_t* payload, size_t size, uint32_t width, uint32_t height) {
    std::string problem;
    IFrameCheckOptions exact;
    // Turns on the stricter rule for movies; a default-made options object is changed in this one
    // field.
    exact.exact = true;
    if (CheckIFramePayload(payload, size, width, height, &problem, exact)) return {};
    return "I-frame: " + problem;
}

}  // namespace

// The data and the callback are referred to, not copied, which is enough as the checker lives only
// for this call.
MovieCheckResult CheckMovie(const uint8_t* data, size_t size, const MovieCheckOptions& options,
                            const CheckedPictureFn& onPicture) {
    Checker checker(data, size, options, onPicture);
    return checker.Run();
}

// Walks the block codes as a decoder would, but counts what each stream gives up instead of
// writing pixels. Returns an empty string when the three streams are used up exactly, otherwise
// the first problem.
std::string CheckPFramePayload(const uint8_t* payload, size_t size, uint32_t width, uint32_t height, bool keepAllowed) {
    if (size < kPFrameStreamsOffset) return "P-frame shorter than its header";
    const uint64_t b = LoadLe32(payload + kPFrameBitBytesOffset);
    const uint64_t w = LoadLe32(payload + kPFrameWordBytesOffset);
    if (b % 4 || w % 2) return "P-frame stream lengths are not whole words";
    // The sum is 64-bit, so two large lengths cannot wrap and pass. It also ensures that the
    // motion length computed below does not go under zero.
    if (kPFrameStreamsOffset + b + w > size) return "P-frame stream lengths exceed the payload";
    MotionTable table;
    BuildMotionTable(width, table);
    // The streams lie one after another: b bytes of block codes, w bytes of 16-bit words, then
    // motion bytes, which have no stored length and take whatever remains.
    PFrameWalk walk{WordBits{payload + kPFrameStreamsOffset, static_cast<size_t>(b / 4)},
                    w / 2,
                    payload + kPFrameStreamsOffset + b + w,
                    size - kPFrameStreamsOffset - b - w,
                    table,
                    width,
                    static_cast<int64_t>(width) * height,
                    keepAllowed,
                    {}};
    for (uint32_t y = 0; y < height && walk.problem.empty(); y += 8)
        for (uint32_t x = 0; x < width; x += 8) WalkPBlock<8, 8>(walk, static_cast<size_t>(y) * width + x);
    if (!walk.problem.empty()) return walk.problem;
    // Has to come before the length comparison, which would also fail after an overrun but would
    // wrongly call the stream too long.
    if (walk.bits.overrun) return "P-frame block codes run out";
    // Rounds the bits read up to whole words: 70 bits need 3 words, so b must be 12. Unused bits
    // in the last word are accepted, a spare word is not.
    if ((walk.bits.used + 31) / 32 != b / 4) return "P-frame bit stream longer than its block codes";
    if (walk.wordsLeft) return "P-frame word stream longer than its blocks read";
    if (walk.motionLeft) return "P-frame motion bytes left over";
    return {};
}

}  // namespace qb
