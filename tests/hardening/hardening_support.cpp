// Test movies with every kind of chunk, and a host that plays a movie to its end and records what it
// saw.

#include "hardening/hardening_support.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/bytes.h"
#include "encoder/iframe_encoder.h"
#include "encoder/movie_writer.h"
#include "encoder/pframe_writer.h"
#include "encoder/sound_encoder.h"
#include "support/scratch_file.h"
#include "support/test_movie.h"

namespace qb {

namespace {

// Builds a repeatable movie out of seeds alone, finds where its chunks lie, and plays movies from
// memory or a file while hashing their pictures and sound. MakeHostileMovie feeds the payload
// helpers' output to a MovieWriter; FindFrameLists and ChunkBoundaries walk finished bytes so that
// callers can cut or damage them at chosen places. PlayFromMemory and PlayFromFile open a movie,
// hand it to PlayOpenMovie and delete it. Observations and the first contradiction found gather in
// one PlayResult passed by reference down to the checks. RunOrAbortAfter stands apart and bounds
// the time a piece of work may take.
constexpr uint32_t kSecondWidth = 16;
constexpr uint32_t kSecondHeight = 16;
constexpr uint32_t kFirstVideo = 1;  // track numbers
constexpr uint32_t kSecondVideo = 5;
// No track with this number is added to the header, so chunks that carry it belong to nothing.
constexpr uint32_t kMissingTrack = 9;

// Spreads a small change of the input over the whole word, with no state, so equal seeds give
// equal movies on every run. Zero maps to zero, so callers that step a seed add something to it
// first.
uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Gradients that depend on the seed, with 0 to 31 of noise on red and green, coded as an I-frame.
// The sums may pass 255; the casts to uint8_t wrap them, which adds hard edges to the gradients.
std::vector<uint8_t> IFramePayload(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint16_t> pixels(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t noise = Mix(seed * 7919u + y * width + x) & 31;
            pixels[size_t{y} * width + x] =
                NearestRgb565(static_cast<uint8_t>(x * 7 + seed * 13 + noise), static_cast<uint8_t>(y * 6 + noise),
                              static_cast<uint8_t>((x ^ y) * 5 + seed * 29));
        }
    }
    std::vector<uint8_t> payload;
    IFrameEncoderOptions options;
    options.rateWeight = 20.0;
    EncodeIFrame(pixels.data(), width, width, height, options, payload);
    return payload;
}

// Describes one block of w x h pixels with an action picked from the seed, splitting down to
// two-pixel blocks now and then, so that every action of every block size turns up.
void DescribeBlock(PFrameWriter& w, uint32_t bw, uint32_t bh, uint32_t& seed) {
    // The seed is a reference, so it moves on with each block described, and the two halves of a
    // split or the next 8x8 block draw different actions.
    seed = Mix(seed + 0x9E3779B9u);
    const PBlockAction actions[] = {PBlockAction::SplitTopBottom,
                                    PBlockAction::SplitLeftRight,
                                    PBlockAction::CopyDisplaced,
                                    PBlockAction::CopyDisplacedAdd,
                                    PBlockAction::Fill,
                                    PBlockAction::FillEach,
                                    PBlockAction::Keep};
    // Splits are likelier for large blocks so that the small sizes are reached.
    uint32_t pick = seed % 10;
    // The odds are the same at each size: picks 0 to 3 split, even ones top/bottom and odd ones
    // left/right; picks 4 to 9 take the other five actions, with CopyDisplaced drawn by both 4 and
    // 9. A pick of 7 gives actions[2 + 3], FillEach.
    PBlockAction action = pick < 4 ? actions[pick % 2] : actions[2 + (pick - 4) % 5];
    uint8_t motion = static_cast<uint8_t>(seed >> 8);
    uint16_t first = static_cast<uint16_t>(seed >> 16);
    uint16_t second = static_cast<uint16_t>(seed >> 4);
    // No size is checked here: the writer refuses an action that does not suit the block, and Keep
    // describes the block instead. The return matters for a refused split, which would otherwise
    // go on to describe halves of a block already kept.
    if (!w.Block(bw, bh, action, motion, first, second)) {
        w.Keep(bw, bh);
        return;
    }
    if (action == PBlockAction::SplitTopBottom) {
        // Both halves must be described right after their split, before anything else is written:
        // an 8x8 block becomes two of 8x4, and each may split again.
        DescribeBlock(w, bw, bh / 2, seed);
        DescribeBlock(w, bw, bh / 2, seed);
    } else if (action == PBlockAction::SplitLeftRight) {
        DescribeBlock(w, bw / 2, bh, seed);
        DescribeBlock(w, bw / 2, bh, seed);
    }
}

// Covers the picture in 8x8 blocks. The divisions round down, so width and height should be
// multiples of 8 or the last columns and rows get no description. The local copy of the seed runs
// on through the blocks.
std::vector<uint8_t> PFramePayload(uint32_t width, uint32_t height, uint32_t seed) {
    PFrameWriter w;
    for (uint32_t block = 0; block < (width / 8) * (height / 8); ++block) DescribeBlock(w, 8, 8, seed);
    return w.Finish();
}

// Interleaved 16-bit input for a sound track: a few tones with noise, different per channel.
std::vector<int16_t> SoundInput(uint64_t start, uint64_t frames, uint32_t channels, uint32_t seed) {
    // The count is in sample frames, so the buffer holds that many samples for each channel.
    std::vector<int16_t> samples(static_cast<size_t>(frames * channels));
    for (uint64_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            uint64_t t = start + i;
            // A sawtooth from -200 to 199 whose step depends on channel and seed: at t = 10 with
            // channel 0 and seed 0, 370 % 400 - 200 = 170. Because t counts from the start of the
            // track, consecutive chunks join without a jump in the tone. Scaled by 120 and with
            // noise of at most 3000 added, the sum stays within 27000 either way and fits 16 bits.
            int32_t tone = static_cast<int32_t>((t * (37 + 11 * c + seed)) % 400) - 200;
            int32_t noise = static_cast<int32_t>(Mix(static_cast<uint32_t>(t) * 31 + c + seed) % 2001) - 1000;
            samples[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(tone * 120 + noise * 3);
        }
    }
    return samples;
}

// One sound track of the test movie. The number is written into its chunks, while its position in
// kSoundTracks picks its encoder and its sound seed.
struct SoundTrackPlan {
    uint32_t number;
    SoundFormat format;
};

const SoundTrackPlan kSoundTracks[] = {
    {1, {1, 1, 16}},  // shares its number with the first video track
    {2, {1, 2, 8}},
    {3, {0, 2, 16}},
    {4, {0, 1, 8}},
};

// The P-frame data gathered from cfrm pieces for frame list t of the first video track: frames
// t % 4 == 3 come in three pieces (lists t - 2 to t), frames t % 4 == 0 in two (lists t - 2 and t),
// interleaved with the former; every fifth frame of the second track is a single piece.
bool FirstTrackGathers(uint32_t t) { return t >= 3 && (t % 4 == 3 || t % 4 == 0); }

}  // namespace

// The same shape gives the same bytes, as nothing here depends on a clock or on chance.
// shape.iFrameEvery must not be zero, since frames from 2 on are divided by it, and width and
// height should be multiples of 8 for PFramePayload.
std::vector<uint8_t> MakeHostileMovie(const HostileMovieShape& shape) {
    MovieWriter m(25.0f, 0x51B0u, "hostile", "every chunk kind");
    VideoTrackSpec first;
    first.trackNumber = kFirstVideo;
    first.width = shape.width;
    first.height = shape.height;
    first.name = "picture";
    m.AddVideoTrack(first);
    for (const SoundTrackPlan& s : kSoundTracks) {
        AudioTrackSpec sound;
        sound.trackNumber = s.number;
        sound.coding = s.format.coding;
        sound.channels = s.format.channels;
        sound.sampleRate = shape.sampleRate;
        sound.bitsPerSample = s.format.bitsPerSample;
        sound.info = "sound";
        m.AddAudioTrack(sound);
        // The second video track is added between sound tracks 2 and 3, so the header mixes the
        // kinds, and a track's position among all tracks differs from its position among those of
        // its kind.
        if (s.number == 2) {
            VideoTrackSpec second;
            second.trackNumber = kSecondVideo;
            second.width = kSecondWidth;
            second.height = kSecondHeight;
            m.AddVideoTrack(second);
        }
    }
    std::vector<std::unique_ptr<SoundEncoder>> encoders;
    // One encoder serves a track for the whole movie and gets its chunks in playing order; a new
    // encoder per chunk would lose whatever it carries from one to the next.
    for (const SoundTrackPlan& s : kSoundTracks) encoders.emplace_back(new SoundEncoder(s.format));
    // 25 over 1 has to agree with the 25.0f given to the writer, or the sound chunks would not
    // match the frames' length.
    SoundSchedule schedule(shape.sampleRate, 25, 1);

    // Gathered P-frames of the first track, by target frame.
    std::vector<std::vector<uint8_t>> gathered(shape.frames);
    // Built before the main loop because the first piece of a frame is written two lists ahead of
    // the frame itself. Entries of frames that are not gathered stay empty.
    for (uint32_t t = 0; t < shape.frames; ++t) {
        if (FirstTrackGathers(t)) gathered[t] = PFramePayload(shape.width, shape.height, 5000 + t);
    }
    // Writes piece `index` of `count` for target frame t. Rounding both ends the same way makes
    // neighbouring pieces meet with no gap or overlap: 100 bytes in three pieces give 0-33, 33-66
    // and 66-100. The size passed along is that of the whole frame, not of the piece.
    auto piece = [&](uint32_t t, uint32_t index, uint32_t count) {
        const std::vector<uint8_t>& data = gathered[t];
        size_t from = data.size() * index / count;
        size_t to = data.size() * (index + 1) / count;
        m.FramePiece(kFirstVideo, t, static_cast<uint32_t>(data.size()), data.data() + from, to - from);
    };

    for (uint32_t k = 0; k < shape.frames; ++k) {
        m.BeginFrame();
        // Frame lists 0 and 1 hold I-frames for both tracks: a P-frame keeps blocks of the picture
        // before the most recent one, so from frame 2 on every pass starts from the same two pictures.
        if (k <= 1 || k % shape.iFrameEvery == 0) {
            m.IFrame(kFirstVideo, IFramePayload(shape.width, shape.height, k));
        } else {
            // Written for gathered frames too, so in list 3 the first track gets a whole P-frame
            // and then the last piece of another.
            m.PFrame(kFirstVideo, PFramePayload(shape.width, shape.height, k));
        }
        // Pieces standing in this list: of frame k + 2 (three or two pieces), k + 1 (three), and k.
        if (k + 2 < shape.frames && FirstTrackGathers(k + 2)) piece(k + 2, 0, (k + 2) % 4 == 3 ? 3 : 2);
        // Traced for frames 3 and 4: list 1 holds piece 0 of frame 3, list 2 holds piece 0 of
        // frame 4 and then piece 1 of frame 3, list 3 holds the last piece of frame 3, and list 4
        // the last of frame 4. The bounds on k + 1 and k + 2 keep the index inside `gathered` and
        // leave out frames past the end of the movie.
        if (k + 1 < shape.frames && FirstTrackGathers(k + 1) && (k + 1) % 4 == 3) piece(k + 1, 1, 3);
        if (FirstTrackGathers(k)) piece(k, k % 4 == 3 ? 2 : 1, k % 4 == 3 ? 3 : 2);

        for (size_t s = 0; s < encoders.size(); ++s) {
            const SoundFormat& format = kSoundTracks[s].format;
            // The schedule decides how many samples belong to frame k and where they start, so the
            // count may differ between frames and must not be worked out separately.
            uint64_t count = schedule.ChunkSamples(k);
            std::vector<int16_t> input =
                SoundInput(schedule.ChunkStart(k), count, format.channels, static_cast<uint32_t>(s));
            SoundChunk chunk = encoders[s]->Encode(input.data(), static_cast<size_t>(count));
            m.Sound(kSoundTracks[s].number, chunk.decodedSize, chunk.samples);
        }
        if (k <= 1) {
            m.IFrame(kSecondVideo, IFramePayload(kSecondWidth, kSecondHeight, 77 + k));
        } else if (k % 5 == 0) {
            // The piece names its own list as the target and the full size as the total, so the
            // frame is complete with this single chunk.
            std::vector<uint8_t> whole = PFramePayload(kSecondWidth, kSecondHeight, 900 + k);
            m.FramePiece(kSecondVideo, k, static_cast<uint32_t>(whole.size()), whole.data(), whole.size());
        } else {
            m.PFrame(kSecondVideo, PFramePayload(kSecondWidth, kSecondHeight, 700 + k));
        }
        // Lists 2, 6, 10 and so on carry a picture for the undeclared track, and lists 3, 7, 11 a
        // sound.
        if (k % 4 == 2) m.PFrame(kMissingTrack, PFramePayload(16, 16, k));
        if (k % 4 == 3) m.Sound(kMissingTrack, 64, std::vector<uint8_t>(20, 0x11));
        // An unknown chunk of odd size, and an unknown list holding a chunk that must not be decoded.
        m.Writer().Chunk("fill", std::vector<uint8_t>(shape.fillerBytes | 1, static_cast<uint8_t>(k)));
        if (k % 3 == 1) {
            m.Writer().BeginList("LIST", "XTRA");
            ByteBuilder stray;
            // The chunk names the first video track but holds no picture, so a player that looked
            // inside the unknown list would disturb a track that is being checked.
            stray.U32(kFirstVideo).U32(0xFFFFFFFFu);
            m.Writer().Chunk("ifrm", stray.Data());
            m.Writer().EndList();
        }
        m.EndFrame();
        // Placed after EndFrame, so this chunk stands between frame lists and not inside one.
        if (k % 5 == 4) m.Writer().Chunk("JUNK", std::vector<uint8_t>(10, 0xA5));
    }
    return m.Finish();
}

namespace {

// Visits the chunks from begin to end, each list before its contents, and fills whichever of the
// two outputs is not null. Lists are entered whatever their type, so chunks in unknown lists are
// found too. Sizes are read as they stand in the bytes, so a recorded end may lie past the end of
// damaged data.
void Walk(const std::vector<uint8_t>& b, size_t begin, size_t end, std::vector<FrameListSpan>* frames,
          std::vector<size_t>* boundaries) {
    size_t at = begin;
    while (at + 8 <= end) {
        uint32_t tag = LoadLe32(&b[at]);
        size_t size = LoadLe32(&b[at + 4]);
        size_t dataEnd = at + 8 + size;
        if (boundaries) {
            boundaries->push_back(at);
            boundaries->push_back(dataEnd);
        }
        if ((tag == FourCc("RIFF") || tag == FourCc("LIST")) && at + 12 <= end) {
            if (frames && LoadLe32(&b[at + 8]) == FourCc("FRAM")) frames->push_back({at, dataEnd});
            // A list that claims more than its parent holds is walked only as far as the parent
            // goes, which keeps the reads inside the vector. One too short for its own type gives
            // a begin beyond its end, and the inner loop does not run.
            Walk(b, at + 12, dataEnd < end ? dataEnd : end, frames, boundaries);
        }
        // Chunks of odd size are followed by a pad byte outside their size: 7 bytes of data at 100
        // end at 115, and the next chunk starts at 116. Each step moves at least 8 bytes, so the
        // walk ends even on sizes of zero.
        at = dataEnd + (size & 1);
    }
}

constexpr uint64_t kFnvOffset = 1469598103934665603ull;

// FNV-1a over 8-byte words (the tail byte by byte): every byte counts, at a cost the sweeps afford.
uint64_t Hash(uint64_t h, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        // Copied and not read through a cast pointer, as the data need not be aligned to 8 bytes.
        memcpy(&word, p + i, 8);
        h = (h ^ word) * 1099511628211ull;
        // A multiplication carries bits only upwards, so the high bits are folded down before the
        // next word; otherwise the last bytes of a word would reach just the top of the hash.
        h ^= h >> 29;
    }
    for (; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Mixes in a size ahead of the data it describes, since Hash itself does not take the length into
// account as a value.
uint64_t HashValue(uint64_t h, uint64_t v) { return Hash(h, &v, sizeof v); }

// Largest corner of a picture the host looks at: a hostile header may claim any size.
constexpr uint32_t kLookLimit = 64;

// Keeps the first problem reported, as later ones often follow from it. The text must be set
// before the flag is cleared, or it would never be stored.
void Inconsistent(PlayResult& r, const std::string& what) {
    if (r.consistent) r.problem = what;
    r.consistent = false;
}

// Hashes each video track's size and its picture in three pixel formats. The other conversions do
// not enter the hash: they are compared with the RGB565 picture or with the 0xCC filler, and
// differences go to the result.
uint64_t LookAtPictures(MovieInterface& movie, PlayResult& r) {
    uint64_t h = kFnvOffset;
    int32_t videos = movie.GetTrackCount(1);
    for (int32_t i = 0; i < videos; ++i) {
        const TrackDescriptor* d = movie.GetTrackDescriptor(i, 1);
        uint32_t w = d ? d->video.width : 0;
        uint32_t ht = d ? d->video.height : 0;
        w = w < kLookLimit ? w : kLookLimit;
        ht = ht < kLookLimit ? ht : kLookLimit;
        // Hashed before the empty track is skipped, so a track that loses its size still changes
        // the result. With both sides at most 64, the two values cannot run into each other.
        h = HashValue(h, w * 65536 + ht);
        if (w == 0 || ht == 0) continue;
        std::vector<uint8_t> rgb565;
        for (uint32_t format = 1; format <= 3; ++format) {
            size_t pitch = size_t{w} * (format == 3 ? 4 : 2);
            // The filler makes bytes that the conversion leaves alone the same on each run, so the
            // hash stays comparable.
            std::vector<uint8_t> out(pitch * ht, 0xCC);
            movie.GetVideoFrame(i, 0, 0, w, ht, static_cast<int32_t>(pitch), out.data(),
                                static_cast<PixelFormat>(format));
            h = Hash(h, out.data(), out.size());
            // The comparisons below ask for PixelFormat::Rgb565 and rely on format 2 being that
            // one.
            if (format == 2) rgb565 = out;
        }
        // Rows walking upwards give the same rows in reverse order.
        size_t pitch = size_t{w} * 2;
        std::vector<uint8_t> upwards(pitch * ht, 0xCC);
        movie.GetVideoFrame(i, 0, 0, w, ht, -static_cast<int32_t>(pitch), upwards.data() + pitch * (ht - 1),
                            PixelFormat::Rgb565);
        for (uint32_t row = 0; row < ht; ++row) {
            if (memcmp(&upwards[pitch * (ht - 1 - row)], &rgb565[pitch * row], pitch) != 0) {
                Inconsistent(r, "negative pitch rows differ");
                break;
            }
        }
        // A rectangle 8 pixels larger on every side: the picture lands inside, the border stays.
        uint32_t bw = w + 16, bh = ht + 16;
        size_t bpitch = size_t{bw} * 2;
        std::vector<uint8_t> border(bpitch * bh, 0xCC);
        movie.GetVideoFrame(i, -8, -8, bw, bh, static_cast<int32_t>(bpitch), border.data(), PixelFormat::Rgb565);
        // A picture larger than the limit goes on beyond w and ht and rightly fills the right and
        // bottom border, so the border is checked just for pictures seen whole. d cannot be null
        // here, as a missing descriptor gives size 0 and was skipped.
        if (d->video.width <= kLookLimit && d->video.height <= kLookLimit) {
            bool borderKept = true;
            bool pictureSame = true;
            for (uint32_t row = 0; row < bh; ++row) {
                const uint8_t* line = &border[bpitch * row];
                bool pictureRow = row >= 8 && row < 8 + ht;
                size_t from = pictureRow ? 16 : bpitch;  // bytes of the left border, or the whole row
                for (size_t b = 0; b < bpitch; ++b) {
                    // Jumps over the picture's bytes in a picture row. With w = 16 a line has 64
                    // bytes: 0 to 15 are checked, then 48 to 63. In rows above and below the
                    // picture `from` is never reached, and the whole line is checked.
                    if (b == from) b += pitch;
                    if (b < bpitch && line[b] != 0xCC) borderKept = false;
                }
                if (pictureRow && memcmp(line + 16, &rgb565[pitch * (row - 8)], pitch) != 0) pictureSame = false;
            }
            if (!borderKept) Inconsistent(r, "clipped rectangle wrote its border");
            if (!pictureSame) Inconsistent(r, "clipped picture differs");
        }
        // Formats that do not exist write nothing.
        std::vector<uint8_t> none(pitch * ht, 0xCC);
        for (uint32_t format : {0u, 4u, 0xFFFFFFFFu}) {
            movie.GetVideoFrame(i, 0, 0, w, ht, static_cast<int32_t>(pitch), none.data(),
                                static_cast<PixelFormat>(format));
        }
        for (uint8_t b : none) {
            if (b != 0xCC) {
                Inconsistent(r, "unknown pixel format wrote");
                break;
            }
        }
    }
    // Past the last track and a negative index: nothing to convert.
    uint16_t untouched[4] = {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC};
    // Two pixels of two bytes make the pitch of 4, so a picture written by mistake would still
    // land inside `untouched` and be noticed.
    movie.GetVideoFrame(videos, 0, 0, 2, 2, 4, untouched, PixelFormat::Rgb565);
    movie.GetVideoFrame(-1, 0, 0, 2, 2, 4, untouched, PixelFormat::Rgb565);
    for (uint16_t v : untouched) {
        if (v != 0xCCCC) Inconsistent(r, "missing video track wrote");
    }
    return h;
}

// Hashes the sound of each track and checks that other ways of fetching it agree. The loop goes
// one past the last track on purpose: that index must report size 0.
uint64_t ListenToSound(MovieInterface& movie, PlayResult& r) {
    uint64_t h = kFnvOffset;
    int32_t sounds = movie.GetTrackCount(2);
    for (int32_t i = 0; i <= sounds; ++i) {
        int32_t size = movie.GetAudioSize(i);
        if (size < 0 || (i == sounds && size != 0)) {
            Inconsistent(r, "impossible sound size");
            continue;
        }
        h = HashValue(h, static_cast<uint64_t>(size));
        // The extra byte is a guard behind the sound; it is checked below and left out of the
        // hash.
        std::vector<uint8_t> whole(static_cast<size_t>(size) + 1, 0xCC);
        movie.GetAudioData(i, whole.data(), size, nullptr, 0);
        h = Hash(h, whole.data(), static_cast<size_t>(size));
        if (whole[static_cast<size_t>(size)] != 0xCC) Inconsistent(r, "sound written past its size");
        // The same sound over two regions, the second larger than needed.
        int32_t firstPart = size / 3;
        std::vector<uint8_t> one(static_cast<size_t>(firstPart), 0xCC);
        std::vector<uint8_t> two(static_cast<size_t>(size - firstPart) + 7, 0xCC);
        movie.GetAudioData(i, one.data(), firstPart, two.data(), static_cast<int32_t>(two.size()));
        bool same = std::equal(one.begin(), one.end(), whole.begin()) &&
                    std::equal(two.begin(), two.begin() + (size - firstPart), whole.begin() + firstPart);
        if (!same) Inconsistent(r, "sound over two regions differs");
        // Hostile lengths: negative, null regions.
        movie.GetAudioData(i, nullptr, 16, nullptr, 16);
        movie.GetAudioData(i, whole.data(), -1, whole.data(), -5);
    }
    return h;
}

void CheckStatistics(MovieInterface& movie, PlayResult& r) {
    PlaybackStats s = movie.GetStatistics();
    const float values[] = {s.frameRate,      s.achievedFrameRate, s.shownFrameRate,   s.decodePercent,
                            s.convertPercent, s.readPercent,       s.slowestFrameRate, s.runnerUpFrameRate};
    for (float v : values) {
        // Rates and shares are quotients, and one taken over no elapsed time would show up here as
        // infinity or NaN.
        if (!std::isfinite(v)) Inconsistent(r, "statistics not finite");
    }
}

// One look at every video track in the format the frame number picks, and one region of sound.
uint64_t GlanceAtPicturesAndSound(MovieInterface& movie, uint32_t frame) {
    uint64_t h = kFnvOffset;
    // Room for 64 x 64 pixels of four bytes, 16384 in all. The clamping of w and ht below is what
    // keeps the conversion inside it.
    uint8_t picture[kLookLimit * kLookLimit * 4];
    uint32_t format = 1 + frame % 3;
    int32_t videos = movie.GetTrackCount(1);
    for (int32_t i = 0; i < videos; ++i) {
        const TrackDescriptor* d = movie.GetTrackDescriptor(i, 1);
        uint32_t w = d ? d->video.width : 0;
        uint32_t ht = d ? d->video.height : 0;
        w = w < kLookLimit ? w : kLookLimit;
        ht = ht < kLookLimit ? ht : kLookLimit;
        size_t pitch = size_t{w} * (format == 3 ? 4 : 2);
        memset(picture, 0xCC, pitch * ht);
        movie.GetVideoFrame(i, 0, 0, w, ht, static_cast<int32_t>(pitch), picture, static_cast<PixelFormat>(format));
        h = Hash(HashValue(h, w * 65536 + ht), picture, pitch * ht);
    }
    int32_t sounds = movie.GetTrackCount(2);
    std::vector<uint8_t> sound;
    for (int32_t i = 0; i < sounds; ++i) {
        int32_t size = movie.GetAudioSize(i);
        // A track with no sound in this frame is left out of the hash altogether.
        if (size <= 0) continue;
        sound.assign(static_cast<size_t>(size), 0xCC);
        movie.GetAudioData(i, sound.data(), size, nullptr, 0);
        h = Hash(HashValue(h, static_cast<uint64_t>(size)), sound.data(), sound.size());
    }
    return h;
}

// Appends one entry to r.seen. The quick look folds the sound into `pictures` and does not set
// `sound`, and its format follows the frame number, so entries can be compared only between plays
// with the same setting of plan.thorough.
void Observe(MovieInterface& movie, bool result, const PlayPlan& plan, PlayResult& r) {
    SeenFrame s;
    s.result = result;
    s.frame = movie.GetFrameNumber();
    if (plan.thorough) {
        s.pictures = LookAtPictures(movie, r);
        s.sound = ListenToSound(movie, r);
    } else {
        s.pictures = GlanceAtPicturesAndSound(movie, s.frame);
    }
    r.seen.push_back(s);
}

// One pass: NextFrame until it reports the end; false when it never does within maxCalls.
bool PlayPass(MovieInterface& movie, const PlayPlan& plan, PlayResult& r) {
    for (uint32_t call = 0; call < plan.maxCalls; ++call) {
        // The answer is not used: the call is there to be exercised, and playback goes on without
        // waiting for the frame's time.
        movie.IsFrameDue();
        bool more = movie.NextFrame();
        if (!more) {
            // The end stays the end.
            if (movie.NextFrame()) Inconsistent(r, "NextFrame went on after the end");
            CheckStatistics(movie, r);
            return true;
        }
        Observe(movie, true, plan, r);
        // Looks at the statistics during play as well, after calls 3, 10, 17 and so on.
        if (call % 7 == 3) CheckStatistics(movie, r);
    }
    return false;
}

OpenOptions OptionsFor(const PlayPlan& plan, uint32_t ringSectors, bool synchronous) {
    OpenOptions o{};
    o.loopCount = plan.loopCount;
    o.allowFrameSkip = 0;  // every picture is converted, whatever the clock says
    o.bufferSectors = ringSectors;
    o.synchronousReading = synchronous ? 1 : 0;
    return o;
}

// Kinds 1 and 2 ask for video and sound tracks elsewhere in these helpers; 3 takes both, with one
// index running over them.
void EnableEverything(MovieInterface& movie) {
    for (int32_t i = 0; i < movie.GetTrackCount(3); ++i) movie.EnableTrack(i, 3);
}

}  // namespace

std::vector<FrameListSpan> FindFrameLists(const std::vector<uint8_t>& movie) {
    std::vector<FrameListSpan> frames;
    Walk(movie, 0, movie.size(), &frames, nullptr);
    return frames;
}

// The order is that of the walk, not ascending: a list's start and end come before those of the
// chunks in it. Offsets can repeat, as the end of an even-sized chunk is the start of its
// neighbour, and in damaged data they can lie past the end.
std::vector<size_t> ChunkBoundaries(const std::vector<uint8_t>& movie) {
    std::vector<size_t> boundaries;
    Walk(movie, 0, movie.size(), nullptr, &boundaries);
    return boundaries;
}

// Goes on with a movie that is already playing: it enables no tracks, does not record the current
// frame, and returns whether the end came without touching r.ended.
bool PlayOn(MovieInterface& movie, const PlayPlan& plan, PlayResult& r) { return PlayPass(movie, plan, r); }

void PlayOpenMovie(MovieInterface& movie, const PlayPlan& plan, PlayResult& r) {
    EnableEverything(movie);
    // An opened movie already stands on its first frame, so that frame is recorded before the
    // first NextFrame; otherwise it would be missing from r.seen.
    Observe(movie, true, plan, r);
    r.ended = PlayPass(movie, plan, r);
    if (r.ended && plan.rewindAtEnd) {
        if (movie.Rewind() != 0) {
            Inconsistent(r, "Rewind of an open movie failed");
            return;
        }
        EnableEverything(movie);
        // The second pass adds to the same r.seen, after the first pass's entries, and its outcome
        // replaces r.ended.
        Observe(movie, true, plan, r);
        r.ended = PlayPass(movie, plan, r);
    }
}

PlayResult PlayFromMemory(const uint8_t* bytes, size_t size, const PlayPlan& plan) {
    PlayResult r;
    ExactBytes exact(bytes, size);
    MovieInterface* movie = Qb_New();
    if (!movie) {
        Inconsistent(r, "no movie object");
        return r;
    }
    OpenOptions options = OptionsFor(plan, 0, false);
    r.opened = movie->OpenMemory(exact.data(), exact.size(), &options);
    if (r.opened == 0) {
        // After a failed open the object must still answer: no next frame, no tracks, and 1 from
        // Rewind.
        PlayOpenMovie(*movie, plan, r);
    } else if (movie->NextFrame() || movie->GetTrackCount(3) != 0 || movie->Rewind() != 1) {
        Inconsistent(r, "a movie that did not open plays");
    }
    // The movie is deleted before `exact` goes out of scope, so the bytes it was opened on outlast
    // it.
    Qb_Delete(movie);
    return r;
}

PlayResult PlayFromFile(const uint8_t* bytes, size_t size, const PlayPlan& plan, uint32_t ringSectors, bool synchronous,
                        const char* scratchName) {
    PlayResult r;
    // Declared before the movie is opened and destroyed after Qb_Delete, so the file exists for as
    // long as the movie may read it.
    ScratchFile scratch(scratchName, std::vector<uint8_t>(bytes, bytes + size));
    MovieInterface* movie = Qb_New();
    if (!movie) {
        Inconsistent(r, "no movie object");
        return r;
    }
    OpenOptions options = OptionsFor(plan, ringSectors, synchronous);
    r.opened = movie->OpenFile(scratch.Path(), &options);
    if (r.opened == 0) {
        PlayOpenMovie(*movie, plan, r);
    } else if (movie->NextFrame() || movie->GetTrackCount(3) != 0 || movie->Rewind() != 1) {
        Inconsistent(r, "a movie that did not open plays");
    }
    Qb_Delete(movie);
    return r;
}

namespace {

// What the worker and the waiting thread share; `done` is read and written under `lock`.
struct Watch {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
};

}  // namespace

// Runs body(context) on a thread of its own and returns once it has finished. The join means
// context need not outlive this call, so callers can pass a local variable.
void RunOrAbortAfter(double seconds, const char* what, void (*body)(void*), void* context) {
    std::shared_ptr<Watch> watch = std::make_shared<Watch>();
    std::thread worker([watch, body, context] {
        body(context);
        std::lock_guard<std::mutex> guard(watch->lock);
        watch->done = true;
        watch->finished.notify_one();
    });
    std::unique_lock<std::mutex> guard(watch->lock);
    // The predicate covers a worker that finishes before the wait begins, whose notification
    // nobody would receive, and also wake-ups without cause.
    bool done = watch->finished.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return watch->done; });
    if (!done) {
        fprintf(stderr, "hung for %.0f s: %s\n", seconds, what);
        fflush(stderr);
        // A stuck thread cannot be stopped from outside and joining it would hang as well, so the
        // whole process ends; the message is flushed first so that it is not lost.
        abort();
    }
    guard.unlock();
    worker.join();
}

}  // namespace qb
