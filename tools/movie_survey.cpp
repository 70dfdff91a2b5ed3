// Structural walk of a movie file for `qobz info` and for the checks `export` and `play` make first.
#include "movie_survey.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "common/bytes.h"
#include "qobz/qobz.h"

namespace qb::tool {

namespace {

// Checks and measures a movie held in memory by walking its nested chunks, and turns what it finds
// into counts and readable warnings. Walker::Run drives the work: Walk hands each child of a list
// to a callback, which either walks deeper or tallies. Tracks come from HEAD and must be complete
// before MOVI is walked, because frame chunks are matched to them by number. Once the walk is
// over, CheckTracks, ReportUnknown and ComputeRing judge the gathered figures, so they depend on
// everything before them. Sizes in the file are taken as claims and compared with the buffer's
// length before data is read.
constexpr uint32_t kTagRiff = FourCc("RIFF");
constexpr uint32_t kTagList = FourCc("LIST");

// One chunk or list as the reader sees it: `tag` is the list type for a list.
struct Entry {
    // For a list, HeaderAt replaces the RIFF or LIST id with the list type, so isList is what
    // separates a list from a plain chunk bearing the same tag.
    uint32_t tag = 0;
    uint32_t size = 0;
    bool isList = false;
    uint64_t start = 0;

    // A plain chunk has 8 header bytes, a list 12, but the size field of a list also counts its 4
    // type bytes. A list at 100 with size 20 has data from 112, ends at 128 and holds 16 data
    // bytes.
    uint64_t DataStart() const { return start + (isList ? 12 : 8); }
    // Widened to 64 bits before adding, so a size near the 32-bit limit cannot wrap round to a
    // small offset.
    uint64_t End() const { return start + 8 + uint64_t{size}; }
    // A list whose size is under 4 does not even cover its own type; it counts as empty rather
    // than wrapping below zero.
    uint64_t DataSize() const { return isList ? (size >= 4 ? size - 4u : 0u) : size; }
};

// Chunks start at even offsets, so one that ends at 25 is followed by a header at 26; an even
// offset stays as it is.
uint64_t RoundEven(uint64_t v) { return v + (v & 1); }

// As the library tells them apart: a list of the given type, or a plain chunk of the given tag.
bool IsList(const Entry& e, const char (&type)[5]) { return e.isList && e.tag == FourCc(type); }
bool IsChunk(const Entry& e, const char (&tag)[5]) { return !e.isList && e.tag == FourCc(tag); }

// Holds the state of one survey. It borrows the movie bytes and the caller's survey by pointer and
// reference, so both must outlive it.
class Walker {
public:
    Walker(const uint8_t* data, size_t size, MovieSurvey& survey) : data_(data), size_(size), s_(survey) {}

    bool Run(std::string& error);

private:
    // Reads the header at `pos`; false when it does not fit in the file or its tag is zero.
    bool HeaderAt(uint64_t pos, Entry& e) const {
        if (pos + 8 > size_) return false;
        e.start = pos;
        e.tag = LoadLe32(data_ + pos);
        e.size = LoadLe32(data_ + pos + 4);
        e.isList = e.tag == kTagRiff || e.tag == kTagList;
        if (e.isList) {
            // A list needs 4 bytes more than the test above covered, so the length is tested again
            // before its type is read.
            if (pos + 12 > size_) return false;
            e.tag = LoadLe32(data_ + pos + 8);
        }
        // A zero tag counts as no header, which makes Walk stop there instead of reading zero
        // filling as a run of empty chunks.
        return e.tag != 0;
    }

    // Calls visit(child) for every chunk of `list`, in order, as the reader's NextChunk finds them.
    template <typename Visit>
    void Walk(const Entry& list, Visit visit) {
        // The loop ends for every input because End() lies at least 8 bytes after the start of a
        // child, even when its size is 0. In a list at 0 with size 30, the children start at 12
        // and the end is 38; a child of size 5 at 12 ends at 25, so the next header is sought at
        // 26.
        uint64_t pos = list.DataStart();
        const uint64_t end = list.End();
        for (;;) {
            pos = RoundEven(pos);
            if (pos >= end) return;
            Entry child;
            if (!HeaderAt(pos, child)) return;
            // An overlong child is still visited, after the warning. Its End() then becomes the
            // next position, which is past the list's end, so the walk of this list stops there.
            if (child.End() > end) {
                Warn("chunk '" + DescribeTag(child.tag) + "' at byte " + std::to_string(child.start) +
                     " runs past the end of its list '" + DescribeTag(list.tag) + "' at byte " + std::to_string(end));
            }
            // The header fits but the data does not. Visitors still get such a child, so they must
            // limit their reads with Available.
            if (child.End() > size_) s_.cutOff = true;
            visit(child);
            pos = child.End();
        }
    }

    // A hostile file could hold millions of problems; the first ones are enough to see what is wrong.
    void Warn(std::string text) {
        // The cap bounds memory and output; what exceeds it is only counted, and Run adds that
        // count as one last line.
        if (s_.warnings.size() < kMostWarnings) {
            s_.warnings.push_back(std::move(text));
        } else {
            ++suppressed_;
        }
    }
    // Tallied by place and tag, so a thousand identical chunks give one warning. The zero byte
    // separates the two parts of the key; DescribeTag writes a zero as an escape, so ReportUnknown
    // can split at the first one.
    void Unknown(const Entry& e, const char* place) { unknown_[std::string(place) + '\0' + DescribeTag(e.tag)]++; }

    // Up to `count` bytes of a chunk's data that lie inside the file.
    size_t Available(const Entry& e, uint64_t count) const {
        const uint64_t from = e.DataStart();
        // Without this test the subtraction below would wrap for data that starts past the end.
        // With 100 bytes in the file and data from 90, a request for 20 yields 10.
        if (from >= size_) return 0;
        return static_cast<size_t>(std::min<uint64_t>(count, size_ - from));
    }

    // Copies the text, so the survey does not depend on the movie bytes later. A text without a
    // zero byte ends with its chunk or with the file, and a repeated chunk replaces the earlier
    // one.
    void ReadText(const Entry& e, SurveyText& text) {
        text.present = true;
        const size_t n = Available(e, e.DataSize());
        const char* p = reinterpret_cast<const char*>(data_ + e.DataStart());
        size_t len = 0;
        while (len < n && p[len] != 0) ++len;
        text.bytes.assign(p, len);
    }

    // Words of a fixed-size header chunk as the library reads them: the bytes the chunk holds, up to
    // the fixed size, and zeros for the rest (nothing after the chunk is read); all zeros when the file
    // ends before those bytes do.
    void ReadWords(const Entry& e, std::vector<uint32_t>& words, size_t count, const char* what) {
        // Zeroing first guarantees that callers can index all `count` words whatever the chunk
        // holds, and the loop below needs it too, since it only sets bits.
        words.assign(count, 0);
        if (e.DataSize() < count * 4) {
            Warn(std::string(what) + " chunk at byte " + std::to_string(e.start) + " holds " +
                 std::to_string(e.DataSize()) + " bytes, fewer than its " + std::to_string(count * 4));
        }
        const uint64_t n = std::min<uint64_t>(e.DataSize(), count * 4);
        if (Available(e, n) < n) return;
        // Builds the words byte by byte, lowest byte first, so a chunk that ends inside a word
        // still counts. The six bytes 01 00 00 00 02 00 give the words 1 and 2.
        for (size_t i = 0; i < n; ++i) words[i / 4] |= uint32_t{data_[e.DataStart() + i]} << (8 * (i % 4));
    }

    void ParseHead(const Entry& head);
    void ParseTrack(const Entry& list, uint32_t kind);
    void ParseMovi(const Entry& movi);
    void ParseFrame(const Entry& frame, uint64_t frameNumber);
    SurveyTrack* FindTrack(uint32_t number, uint32_t kind);
    void CheckTracks();
    void ComputeRing();
    void ReportUnknown();

    const uint8_t* data_;
    uint64_t size_;
    MovieSurvey& s_;
    static constexpr size_t kMostWarnings = 100;
    uint64_t suppressed_ = 0;
    std::map<std::string, uint64_t> unknown_;
    uint64_t headerEnd_ = 0;            // the last byte read while opening, before the first frame
    SmallestRing ring_;                 // fed every whole frame list
    // Grows in step with the frame count, so the index of a frame list is also its index here;
    // ComputeRing relies on that.
    std::vector<uint32_t> frameSizes_;  // size field of every whole frame list

    // cfrm pieces waiting for their frame, by track index and frame number.
    struct Pending {
        uint32_t totalSize = 0;
        uint64_t received = 0;
    };
    // The track half of the key is the index in the survey's track list, not the number stored in
    // the track's header.
    std::map<std::pair<size_t, uint32_t>, Pending> pending_;
    uint64_t latePieces_ = 0;      // pieces naming a frame already played
    uint64_t overfullFrames_ = 0;  // gathered frames whose pieces exceed the total size announced
    uint64_t shortFrames_ = 0;     // gathered frames decoded before all their bytes arrived
};

bool Walker::Run(std::string& error) {
    // Clears whatever an earlier survey left in the caller's object; the tallies below add to
    // their fields and need to start from zero.
    s_ = MovieSurvey{};
    s_.fileSize = size_;
    Entry form;
    // HeaderAt accepts RIFF and LIST alike and leaves the form type in the tag. It also fails on
    // fewer than 12 bytes, so the raw id can be read below.
    if (!HeaderAt(0, form) || form.tag != FourCc("QOBZ")) {
        error = "not a movie: the file does not begin with a RIFF form of type QOBZ";
        return false;
    }
    if (LoadLe32(data_) != kTagRiff) Warn("the form is a LIST, not a RIFF chunk");
    if (form.End() > size_) {
        s_.cutOff = true;
    } else if (RoundEven(form.End()) < size_) {
        // One padding byte after an odd form is not reported: a form ending at 101 in a file of
        // 102 bytes gives no warning, while a file of 105 bytes has 3 ignored.
        Warn(std::to_string(size_ - RoundEven(form.End())) + " bytes after the end of the form are ignored");
    }

    // The form: the first HEAD, then the first MOVI after it.
    int stage = 0;  // 0 before HEAD, 1 between HEAD and MOVI, 2 after MOVI
    // The stage only moves forward, so a MOVI ahead of HEAD, a second HEAD and a second MOVI all
    // fall through to the unknown chunks, and frames are never parsed before the tracks exist.
    Walk(form, [&](const Entry& e) {
        if (stage == 0 && IsList(e, "HEAD")) {
            s_.hasHead = true;
            ParseHead(e);
            stage = 1;
        } else if (stage == 1 && IsList(e, "MOVI")) {
            s_.hasMovi = true;
            headerEnd_ = std::max(headerEnd_, e.DataStart());
            ParseMovi(e);
            stage = 2;
        } else {
            // Finding MOVI means reading the headers of the chunks in front of it, so those count
            // towards the opening part of the file; chunks after MOVI do not.
            if (stage < 2) headerEnd_ = std::max(headerEnd_, e.DataStart());
            Unknown(e, stage == 0 ? "before HEAD" : stage == 1 ? "between HEAD and MOVI" : "after MOVI");
        }
    });
    if (!s_.hasHead) Warn("no HEAD list: the library refuses this movie");
    if (s_.hasHead && !s_.hasMovi) Warn("no MOVI list after HEAD: the library refuses this movie");
    if (s_.cutOff) {
        Warn("the file is cut off: it holds " + std::to_string(size_) + " bytes, the form claims " +
             std::to_string(form.End()) + "; " + std::to_string(s_.frames) + " whole frames remain");
    }
    if (s_.partialFrame) Warn("the last frame list is incomplete and is not counted");
    CheckTracks();
    ReportUnknown();
    ComputeRing();
    // Added directly, past the cap in Warn, and after the three calls above because each of them
    // can still raise the suppressed count.
    if (suppressed_ > 0) s_.warnings.push_back("and " + std::to_string(suppressed_) + " more warnings");
    return true;
}

void Walker::ParseHead(const Entry& head) {
    Walk(head, [&](const Entry& e) {
        if (IsList(e, "HNFO")) {
            Walk(e, [&](const Entry& c) {
                if (IsChunk(c, "std_")) {
                    s_.hasStd = true;
                    std::vector<uint32_t> words;
                    ReadWords(c, words, 2, "std_");
                    s_.headerWord = words[0];
                    float rate;
                    // The word holds the bits of a float, so they are copied rather than
                    // converted: 0x41F00000 becomes 30.0.
                    memcpy(&rate, &words[1], sizeof rate);
                    s_.frameRate = rate;
                } else if (IsChunk(c, "name")) {
                    ReadText(c, s_.name);
                } else if (IsChunk(c, "info")) {
                    ReadText(c, s_.info);
                } else {
                    Unknown(c, "HNFO");
                }
            });
        } else if (IsList(e, "TRK_")) {
            Walk(e, [&](const Entry& t) {
                if (IsList(t, "VTRK")) {
                    ParseTrack(t, TrackKindMask::Video);
                } else if (IsList(t, "STRK")) {
                    ParseTrack(t, TrackKindMask::Sound);
                } else {
                    Unknown(t, "TRK_");
                }
            });
        } else {
            Unknown(e, "HEAD");
        }
    });
    // Limited to the file size, since a cut-off HEAD claims an end that no read can reach.
    headerEnd_ = std::max(headerEnd_, std::min<uint64_t>(head.End(), size_));
}

void Walker::ParseTrack(const Entry& list, uint32_t kind) {
    SurveyTrack t;
    t.kind = kind;
    const size_t words = (kind == TrackKindMask::Video ? sizeof(VideoTrackHeader) : sizeof(AudioTrackHeader)) / 4;
    // A track without a header chunk keeps these zeros, so it counts as number 0 and CheckTracks
    // can index its fields without asking whether the chunk was there.
    t.header.assign(words, 0);
    const uint32_t headerTag = kind == TrackKindMask::Video ? FourCc("vtrk") : FourCc("strk");
    Walk(list, [&](const Entry& c) {
        if (IsChunk(c, "name")) {
            ReadText(c, t.name);
        } else if (IsChunk(c, "info")) {
            ReadText(c, t.info);
        } else if (!c.isList && c.tag == headerTag) {
            t.hasHeaderChunk = true;
            ReadWords(c, t.header, words, kind == TrackKindMask::Video ? "vtrk" : "strk");
        } else {
            Unknown(c, kind == TrackKindMask::Video ? "VTRK" : "STRK");
        }
    });
    // Has to follow the walk, because the track's number is known only once its header chunk has
    // been read. Video and sound are numbered apart: video 3 and sound 3 do not clash, a second
    // video 3 does.
    for (const SurveyTrack& other : s_.tracks) {
        if (other.kind == kind && other.TrackNumber() == t.TrackNumber()) t.shadowed = true;
    }
    s_.tracks.push_back(std::move(t));
}

// The first match wins, which is why a later track with the same kind and number is marked as
// shadowed. The pointer stays valid only while no track is added, as is the case during MOVI.
SurveyTrack* Walker::FindTrack(uint32_t number, uint32_t kind) {
    for (SurveyTrack& t : s_.tracks) {
        if (t.kind == kind && t.TrackNumber() == number) return &t;
    }
    return nullptr;
}

void Walker::ParseMovi(const Entry& movi) {
    Walk(movi, [&](const Entry& e) {
        if (!IsList(e, "FRAM")) {
            Unknown(e, "MOVI");
            return;
        }
        if (e.End() > size_) {
            s_.partialFrame = true;
            return;
        }
        // The count is raised only at the end, so here it is the zero-based number of this frame
        // list, the one cfrm pieces refer to.
        ParseFrame(e, s_.frames);
        ring_.FrameList(s_.frames, e.size);
        frameSizes_.push_back(e.size);
        // The whole list with its 8 bytes of tag and size: a size field of 100 counts as 108.
        s_.largestFrameBytes = std::max<uint64_t>(s_.largestFrameBytes, e.End() - e.start);
        ++s_.frames;
    });
    for (const auto& [key, piece] : pending_) {
        (void)piece;
        Warn("a P-frame gathered from cfrm pieces for frame " + std::to_string(key.second) +
             " is never decoded: the movie has no such frame");
    }
    if (latePieces_ > 0) {
        Warn(std::to_string(latePieces_) + " cfrm pieces name frames that were already played and are never decoded");
    }
    if (overfullFrames_ > 0) {
        Warn(std::to_string(overfullFrames_) +
             " P-frames gathered from cfrm pieces hold more bytes than their total size");
    }
    if (shortFrames_ > 0) {
        Warn(std::to_string(shortFrames_) +
             " P-frames gathered from cfrm pieces are decoded before all their bytes arrived");
    }
}

void Walker::ParseFrame(const Entry& frame, uint64_t frameNumber) {
    std::vector<bool> soundSeen(s_.tracks.size(), false);
    Walk(frame, [&](const Entry& c) {
        // Lists inside a frame list are passed over, whatever their type.
        const bool video = IsChunk(c, "ifrm") || IsChunk(c, "pfrm") || IsChunk(c, "cfrm");
        const bool sound = IsChunk(c, "snd_");
        if (!video && !sound) {
            Unknown(c, "FRAM");
            return;
        }
        std::vector<uint32_t> words;
        // Reads at most three leading words and stops at the end of the file; the resize below
        // fills in zeros, so all three can be used without further tests.
        const size_t n = Available(c, 12) / 4;
        for (size_t i = 0; i < n; ++i) words.push_back(LoadLe32(data_ + c.DataStart() + 4 * i));
        words.resize(3, 0);
        SurveyTrack* track = FindTrack(words[0], video ? TrackKindMask::Video : TrackKindMask::Sound);
        if (track == nullptr) {
            s_.unassigned.count++;
            s_.unassigned.bytes += c.size;
            return;
        }
        ChunkTally& tally = c.tag == FourCc("ifrm")   ? track->ifrm
                            : c.tag == FourCc("pfrm") ? track->pfrm
                            : c.tag == FourCc("cfrm") ? track->cfrm
                                                      : track->snd;
        tally.count++;
        tally.bytes += c.size;
        if (sound) {
            // For sound the second word is the decoded size. It is summed as announced; nothing is
            // decoded here.
            track->decodedSoundBytes += words[1];
            soundSeen[static_cast<size_t>(track - s_.tracks.data())] = true;
        }
        if (c.tag == FourCc("cfrm")) {
            const size_t index = static_cast<size_t>(track - s_.tracks.data());
            // In a cfrm chunk the second word names the frame the piece belongs to and the third
            // gives the total size of the gathered P-frame.
            const uint32_t frameId = words[1];
            // The three leading words are not payload: a piece of size 412 brings 400 bytes, and
            // one under 12 brings none.
            const uint64_t pieceBytes = c.size >= 12 ? c.size - 12u : 0u;
            if (frameId < frameNumber) {
                ++latePieces_;
                return;
            }
            auto [it, fresh] = pending_.try_emplace({index, frameId});
            // Only the piece that opens a gathering sets the total; what later pieces say about it
            // is ignored.
            if (fresh) it->second.totalSize = words[2];
            it->second.received += pieceBytes;
            // A piece arriving in the frame it names closes the gathering. With a total of 1000,
            // pieces for frame 5 that bring 400 in frame 3, 400 in frame 4 and 200 in frame 5
            // match exactly; any other sum counts as overfull or short.
            if (frameId == frameNumber) {
                if (it->second.received > it->second.totalSize) ++overfullFrames_;
                if (it->second.received < it->second.totalSize) ++shortFrames_;
                track->completedPieceFrames++;
                pending_.erase(it);
            }
        }
    });
    for (size_t i = 0; i < s_.tracks.size(); ++i) {
        if (s_.tracks[i].kind == TrackKindMask::Sound && !soundSeen[i]) s_.tracks[i].framesWithoutSound++;
    }
}

void Walker::CheckTracks() {
    if (!s_.hasStd) Warn("no std_ chunk: the movie has no frame rate unless the host gives one");
    // Written as a negation so that a rate that is not a number is caught along with zero and
    // negative ones.
    if (s_.hasStd && !(s_.frameRate > 0)) Warn("the frame rate is not above 0: no frame ever falls due");
    for (size_t i = 0; i < s_.tracks.size(); ++i) {
        const SurveyTrack& t = s_.tracks[i];
        const std::string which = "track " + std::to_string(i);
        if (!t.hasHeaderChunk)
            Warn(which + " has no " + (t.kind == TrackKindMask::Video ? "vtrk" : "strk") +
                 " chunk; its header is zero");
        if (t.shadowed) {
            Warn(which + " has the same number as an earlier track of its kind; its frame chunks go to that track");
        }
        if (t.kind == TrackKindMask::Video) {
            const uint32_t w = t.header[7], h = t.header[8];
            // Zero needs its own test because 0 % 16 is 0. A height of 1080 leaves a remainder of
            // 8 and is reported, while 1088 passes.
            if (w == 0 || h == 0 || w % 16 != 0 || h % 16 != 0) {
                Warn(which + ": picture size " + std::to_string(w) + "x" + std::to_string(h) +
                     " is not a non-zero multiple of 16");
            }
        } else {
            const uint32_t coding = t.header[1], bits = t.header[9];
            if (coding > 1) Warn(which + ": unknown sound coding " + std::to_string(coding));
            if (bits != 8 && bits != 16)
                Warn(which + ": " + std::to_string(bits) + " bits per sample; only 8 and 16 decode");
            // A track that has no sound chunks at all gets no warning, since there is no previous
            // chunk that could be repeated.
            if (t.framesWithoutSound > 0 && t.snd.count > 0) {
                Warn(which + ": " + std::to_string(t.framesWithoutSound) +
                     " frames have no snd_ chunk; a host receives the previous chunk's sound again there");
            }
        }
    }
    if (s_.unassigned.count > 0) {
        Warn(std::to_string(s_.unassigned.count) + " frame chunks name no track and are passed over");
    }
}

void Walker::ReportUnknown() {
    // Keys that name a stage of the form read on without "in": "1 unknown chunk 'abcd' after MOVI
    // passed over", but "2 unknown chunks 'abcd' in HNFO passed over".
    for (const auto& [key, count] : unknown_) {
        const size_t zero = key.find('\0');
        Warn(std::to_string(count) + (count == 1 ? " unknown chunk '" : " unknown chunks '") + key.substr(zero + 1) +
             "' " +
             (key.compare(0, zero, "before HEAD") == 0 || key.compare(0, zero, "between HEAD and MOVI") == 0 ||
                      key.compare(0, zero, "after MOVI") == 0
                  ? ""
                  : "in ") +
             key.substr(0, zero) + " passed over");
    }
}

// The ring figures: SmallestRing over the header and every whole frame list (a list the file cuts
// off plays from memory no more than from the file).
void Walker::ComputeRing() {
    // Without both lists there is nothing to stream, and the ring figures keep their zero
    // defaults.
    if (!s_.hasHead || !s_.hasMovi) return;
    // The header goes in last because its end is final only after the form has been walked; the
    // frame lists were fed by ParseMovi.
    ring_.Header(headerEnd_);
    s_.ringSectors = ring_.Sectors();
    s_.ringSectorsNeeded = ring_.NeededSectors();
    if (ring_.SetByFrameList()) {
        s_.ringSetBy = MovieSurvey::RingSetBy::FrameList;
        s_.ringFrameList = ring_.FrameListIndex();
        s_.ringFrameListBytes = FrameListRequestBytes(frameSizes_[ring_.FrameListIndex()]);
    } else if (ring_.SetByHeader()) {
        s_.ringSetBy = MovieSurvey::RingSetBy::Header;
    }
    if (s_.ringSectors == 0) {
        Warn("no ring the library accepts (at most " + std::to_string(kLargestRingSectors) +
             " sectors) streams this file");
    }
}

}  // namespace

bool SurveyMovie(const uint8_t* data, size_t size, MovieSurvey& survey, std::string& error) {
    Walker walker(data, size, survey);
    return walker.Run(error);
}

std::string DescribeTag(uint32_t tag) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, the order in which the tag's characters stand in the file.
        const unsigned c = (tag >> (8 * i)) & 0xFFu;
        // Quote and backslash are escaped as well, because messages put tags in quotes and mark
        // escapes with a backslash. The bytes 'a', 'b', 0 and a quote come out as ab\x00\x27.
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace qb::tool
