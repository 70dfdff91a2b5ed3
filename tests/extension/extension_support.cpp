// Movies, openers and snapshots for the extension tests.
#include "extension/extension_support.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "iframe_encoder.h"
#include "movie_encoder.h"
#include "movie_writer.h"
#include "pframe_writer.h"

namespace qb::test {

namespace {

// Produces repeatable movies and plays them through each way of opening. The payload makers draw
// from generators with fixed seeds; HardMovie packs their output into frame lists by hand, while
// EncodedMovie sends Picture frames and a sound wave through the encoder. OpenedMovie keeps its
// own copy of the bytes and opens them from memory, from a scratch file or through the Host
// callbacks, which record misuse in the StreamHost they get as user pointer. Take copies what a
// movie holds at that moment, and Sequential collects one Snapshot per frame, so that index f of
// its result is frame f.
RgbImage Picture(uint32_t width, uint32_t height, uint32_t frame) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    // Seeded anew in each call, so the pixel at a given x and y gets the same grain in every frame
    // while the shading moves across it.
    std::mt19937 grain(7);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Smooth shading with a few edges that pan one pixel a frame, and fixed fine grain.
            uint32_t u = x + frame;
            uint8_t* p = image.Pixel(x, y);
            uint32_t noise = grain() % 24;
            // None of the three casts wraps: red reaches at most 199 + 23 = 222, green 180 + 23 =
            // 203 and blue 229.
            p[0] = static_cast<uint8_t>((u * 5 + y * 2) % 200 + noise);
            p[1] = static_cast<uint8_t>(((u / 16 + y / 16) % 2 ? 180 : 60) + noise);
            p[2] = static_cast<uint8_t>((y * 4 + (u % 40)) % 230);
        }
    }
    return image;
}

std::vector<uint8_t> IFramePayload(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    std::mt19937 random(seed);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The cast keeps the low 16 bits, and the mask lets the random draw flip only bits 0, 6
        // and 11. With width 32 and seed 100, pixel 33 is row 1, column 1: 977 + 131 + 409900 =
        // 411008, which is 17792 before the flips.
        pixels[i] = static_cast<uint16_t>(((i / width) * 977 + (i % width) * 131 + seed * 4099) ^ (random() & 0x0841));
    }
    std::vector<uint8_t> payload;
    IFrameEncoderOptions options;
    EncodeIFrame(pixels.data(), width, width, height, options, payload);
    return payload;
}

// Describes a w x h block with random actions; keeps only when allowed.
void RandomBlock(PFrameWriter& writer, uint32_t w, uint32_t h, std::mt19937& random, bool keeps) {
    // Each continue drops the draw and starts over, so the function returns only after the writer
    // has accepted a description of this block.
    for (;;) {
        PBlockAction action = static_cast<PBlockAction>(random() % 7);
        // The flag goes unchanged into the recursive calls, so with keeps false no part of the
        // block is kept at any depth.
        if (action == PBlockAction::Keep && !keeps) continue;
        // Splits now and then, more rarely for small blocks, so that every size occurs.
        if ((action == PBlockAction::SplitTopBottom || action == PBlockAction::SplitLeftRight) && random() % 3 == 0) {
            continue;
        }
        uint8_t motion = static_cast<uint8_t>(random());
        if (!writer.Block(w, h, action, motion, static_cast<uint16_t>(random()), static_cast<uint16_t>(random()))) {
            continue;
        }
        if (action == PBlockAction::SplitTopBottom) {
            // A split is described before its parts, depth first: an 8x8 block split here is
            // followed by two 8x4 descriptions, and each of those may split again before the next
            // one begins.
            uint32_t half = h / 2;
            RandomBlock(writer, w, half, random, keeps);
            RandomBlock(writer, w, half, random, keeps);
        } else if (action == PBlockAction::SplitLeftRight) {
            uint32_t half = w / 2;
            RandomBlock(writer, half, h, random, keeps);
            RandomBlock(writer, half, h, random, keeps);
        }
        return;
    }
}

// Describes the picture as 8x8 blocks, row by row, through one writer and one generator, so the
// payload depends only on the arguments. A 32x32 picture takes 16 top-level blocks, or 17 with the
// extra one for keeps; width and height should be multiples of 8, since the loops step by whole
// blocks.
std::vector<uint8_t> PFramePayload(uint32_t width, uint32_t height, uint32_t seed, bool keeps) {
    PFrameWriter writer;
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < height; y += 8) {
        for (uint32_t x = 0; x < width; x += 8) RandomBlock(writer, 8, 8, random, keeps);
    }
    if (keeps) writer.Keep(8, 8);  // at least one, whatever the draw gave; the last block is extra
    return writer.Finish();
}

// Length and slope both depend on the frame, so that no two sound chunks of the hard movie are
// alike: frame 0 gives 200 bytes rising by 3, frame 12 gives 644 bytes rising by 15, each wrapping
// at 256.
std::vector<uint8_t> PcmSound(uint32_t frame) {
    std::vector<uint8_t> samples(200 + 37 * frame);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * (frame + 3));
    return samples;
}

// The counter makes names differ within one process, so several OpenedMovie objects can have files
// at the same time. The name has no directory and lands in the working directory.
std::string TempName(const char* stem) {
    static std::atomic<uint32_t> counter{0};
    return std::string("qb_ext_") + stem + "_" + std::to_string(counter.fetch_add(1)) + ".bin";
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; its result counts
    // too, because buffered bytes may reach the disk only here.
    return fclose(f) == 0 && ok;
}

int64_t QBX_CALLBACK HostRead(void* user, uint64_t offset, void* buffer, uint32_t size) {
    StreamHost* host = static_cast<StreamHost*>(user);
    // fetch_add gives the value from before, so anything but 0 means another read has entered and
    // not yet left.
    if (host->inside.fetch_add(1) != 0) host->overlapped = true;
    if (host->closes.load() != 0) host->afterClose = true;
    uint32_t n = host->reads.fetch_add(1) + 1;
    if (host->delayMicros) std::this_thread::sleep_for(std::chrono::microseconds(host->delayMicros));
    int64_t result;
    const std::vector<uint8_t>& bytes = *host->bytes;
    // Failure is tested before the end of the data and before shortAt, so from read failAt on the
    // answer is -1 whatever the offset.
    if (host->failAt != 0 && n >= host->failAt) {
        result = -1;
    } else if (offset >= bytes.size()) {
        // Besides reporting the end, this branch keeps the subtraction below from wrapping for
        // offsets past the last byte.
        result = 0;
    } else {
        uint64_t left = bytes.size() - offset;
        uint32_t take = left < size ? static_cast<uint32_t>(left) : size;
        // With shortAt 3 and reads of 4096 bytes that are all there, reads 1 and 2 return 4096,
        // read 3 returns 2048 and read 4 returns 0.
        if (host->shortAt != 0 && n > host->shortAt) take = 0;
        if (host->shortAt != 0 && n == host->shortAt) take /= 2;
        memcpy(buffer, bytes.data() + offset, take);
        result = take;
    }
    // Every branch above comes through here; an early return would leave the count raised and make
    // the next read look like an overlap.
    host->inside.fetch_sub(1);
    return result;
}

// A size of -1 stands for not known, which leaves the reader to find the end by a read that
// returns 0.
int64_t QBX_CALLBACK HostSize(void* user) {
    StreamHost* host = static_cast<StreamHost*>(user);
    return host->sizeKnown ? static_cast<int64_t>(host->bytes->size()) : -1;
}

void QBX_CALLBACK HostClose(void* user) {
    StreamHost* host = static_cast<StreamHost*>(user);
    // A close that arrives while a read is still inside counts as an overlap as well.
    if (host->inside.load() != 0) host->overlapped = true;
    host->closes.fetch_add(1);
}

}  // namespace

std::vector<uint8_t> EncodedMovie(uint32_t frames, uint32_t keyint, bool spread, uint32_t width, uint32_t height) {
    MovieEncoderOptions options;
    options.keyint = keyint;
    if (spread) options.spread = width * height / 16;
    SoundInput sound;
    sound.sampleRate = 11025;
    sound.channels = 1;
    MovieEncoder encoder(options, width, height, sound);
    // One second of sound more than the whole seconds the frames last at 30 a second: 60 frames
    // get 3 * 11025 = 33075 samples.
    std::vector<int16_t> samples(11025 * (frames / 30 + 1));
    // A sawtooth from -10000 to 9999, well inside 16 bits; it first wraps at sample 541, where
    // 20017 % 20000 gives -9983.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    encoder.AddSound(samples.data(), samples.size());
    std::string error;
    for (uint32_t f = 0; f < frames; ++f) encoder.AddFrame(Picture(width, height, f), &error);
    MovieEncodeSummary summary;
    return encoder.Finish(summary);
}

std::vector<uint8_t> HardMovie() {
    constexpr uint32_t kW1 = 32, kH1 = 32, kW = 16, kH = 16;
    MovieWriter writer(25.0f);
    writer.AddVideoTrack(VideoTrackSpec{1, kW1, kH1, "one", ""});
    writer.AddVideoTrack(VideoTrackSpec{2, kW, kH, "two", ""});
    writer.AddVideoTrack(VideoTrackSpec{3, kW, kH, "three", ""});
    AudioTrackSpec sound;
    sound.trackNumber = 1;
    sound.coding = 0;
    sound.bitsPerSample = 8;
    writer.AddAudioTrack(sound);

    const std::vector<uint8_t> piece12 = PFramePayload(kW1, kH1, 1200, false);
    const std::vector<uint8_t> piece15 = PFramePayload(kW1, kH1, 1500, true);
    // The last part takes the remainder, so the three add up to the full size that each FramePiece
    // call states: 100 bytes become 33, 33 and 34.
    auto pieceOf = [](const std::vector<uint8_t>& frame, uint32_t part) {
        size_t third = frame.size() / 3;
        size_t begin = part * third;
        size_t end = part == 2 ? frame.size() : begin + third;
        return std::vector<uint8_t>(frame.begin() + begin, frame.begin() + end);
    };
    for (uint32_t f = 0; f < kHardFrames; ++f) {
        writer.BeginFrame();
        // Track 1. After the I-frame of 4 comes another; the P-frames after 8 and 13 keep no block.
        bool i1 = f == 0 || f == 4 || f == 5 || f == 8 || f == 11 || f == 13;
        // Lists 12 and 15 get no whole frame for track 1, because the pieces below deliver theirs.
        // Each payload has its own seed, so a frame decoded from the wrong list or track shows up
        // in a snapshot.
        if (i1) {
            writer.IFrame(1, IFramePayload(kW1, kH1, 100 + f));
        } else if (f != 12 && f != 15) {
            bool clean = f == 9 || f == 14;
            writer.PFrame(1, PFramePayload(kW1, kH1, 100 + f, !clean));
        }
        if (f >= 10 && f <= 12) {
            std::vector<uint8_t> part = pieceOf(piece12, f - 10);
            writer.FramePiece(1, 12, static_cast<uint32_t>(piece12.size()), part.data(), part.size());
        }
        // f - 13 stays within the parts 0 to 2 only because the movie ends at list 15; with a
        // larger kHardFrames this needs an upper bound like the one above.
        if (f >= 13) {
            std::vector<uint8_t> part = pieceOf(piece15, f - 13);
            writer.FramePiece(1, 15, static_cast<uint32_t>(piece15.size()), part.data(), part.size());
        }
        // Track 2: I-frames where track 1 has none (6) and none where it has one (never).
        bool i2 = f == 0 || f == 4 || f == 6 || f == 8 || f == 11 || f == 13;
        if (i2) {
            writer.IFrame(2, IFramePayload(kW, kH, 200 + f));
        } else {
            // The one after the I-frame of 4 keeps blocks: 4 is no restart point for track 2 alone.
            writer.PFrame(2, PFramePayload(kW, kH, 200 + f, f != 9 && f != 12 && f != 14));
        }
        // Track 3 starts late.
        if (f == 10 || f == 11 || f == 13) {
            writer.IFrame(3, IFramePayload(kW, kH, 300 + f));
        } else if (f > 10) {
            writer.PFrame(3, PFramePayload(kW, kH, 300 + f, f != 12 && f != 14));
        }
        // Bytes the decoders pass over make the movie longer than the smallest ring.
        writer.Writer().Chunk("JUNK", std::vector<uint8_t>(24 * 1024 + f, static_cast<uint8_t>(f)));
        if (f == 0 || f == 2 || f == 3 || f == 7 || f == 12) {
            std::vector<uint8_t> samples = PcmSound(f);
            writer.Sound(1, static_cast<uint32_t>(samples.size()), samples);
        }
        writer.EndFrame();
    }
    return writer.Finish();
}

Snapshot Take(MovieInterface* movie) {
    Snapshot s;
    // Kind 1 asks for the video tracks and kind 2, further down, for the sound tracks; both are
    // indexed from 0.
    for (int32_t i = 0; i < movie->GetTrackCount(1); ++i) {
        const TrackDescriptor* d = movie->GetTrackDescriptor(i, 1);
        uint32_t w = d->video.width, h = d->video.height;
        // The fill gives a fixed value to any byte the call leaves unwritten, so that two
        // snapshots still compare equal there.
        std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 2, 0xEE);
        movie->GetVideoFrame(i, 0, 0, w, h, static_cast<int32_t>(w * 2), picture.data(), PixelFormat::Rgb565);
        s.pictures.push_back(picture);
    }
    for (int32_t i = 0; i < movie->GetTrackCount(2); ++i) {
        int32_t size = movie->GetAudioSize(i);
        // A track without sound gets an empty entry instead of none, so the index in sounds stays
        // the track index.
        std::vector<uint8_t> sound(size > 0 ? static_cast<size_t>(size) : 0);
        movie->GetAudioData(i, sound.data(), size, nullptr, 0);
        s.sounds.push_back(sound);
    }
    return s;
}

const char* SourceName(Source source) {
    switch (source) {
        case Source::Memory:
            return "memory";
        case Source::File:
            return "file";
        case Source::Range:
            return "range";
        case Source::Stream:
            return "stream";
    }
    // Each enumerator returns above, and leaving out a default label lets compilers warn when a
    // new one has no case.
    return "?";
}

QbStreamFunctions StreamHost::Functions() const {
    QbStreamFunctions functions{};
    functions.structSize = sizeof functions;
    functions.read = HostRead;
    functions.size = HostSize;
    functions.close = HostClose;
    return functions;
}

// The copy in bytes_ lets the caller's vector go while the movie plays. OpenMemory and OpenFile
// only tell success from failure, so their error code is fetched separately; the two extension
// opens return it directly.
OpenedMovie::OpenedMovie(const std::vector<uint8_t>& bytes, Source source, bool synchronous, uint32_t ringSectors,
                         int32_t loopCount)
    : bytes_(bytes) {
    movie = Qb_New();
    OpenOptions options{};
    options.bufferSectors = ringSectors;
    options.loopCount = loopCount;
    options.allowFrameSkip = 0;
    options.synchronousReading = synchronous ? 1 : 0;
    switch (source) {
        case Source::Memory:
            result = movie->OpenMemory(bytes_.data(), static_cast<uint32_t>(bytes_.size()), &options) == 0
                         ? QBX_OK
                         : QbX_GetLastError(movie);
            break;
        case Source::File:
            path_ = TempName("file");
            WriteFile(path_, bytes_);
            result = movie->OpenFile(path_.c_str(), &options) == 0 ? QBX_OK : QbX_GetLastError(movie);
            break;
        case Source::Range: {
            // 4097 bytes before the movie, and more after it, in one pack file.
            std::vector<uint8_t> pack(4097 + bytes_.size() + 3000, 0x5A);
            std::copy(bytes_.begin(), bytes_.end(), pack.begin() + 4097);
            path_ = TempName("pack");
            WriteFile(path_, pack);
            result = QbX_OpenFileRange(movie, path_.c_str(), 4097, bytes_.size(), &options);
            break;
        }
        case Source::Stream: {
            // Must be set before the open, since HostRead and HostSize follow this pointer without
            // a check.
            host.bytes = &bytes_;
            QbStreamFunctions functions = host.Functions();
            result = QbX_OpenStream(movie, &functions, &host, &options);
            break;
        }
    }
}

// The movie goes first: host and bytes_ are still alive for a last callback, and the scratch file
// is no longer in use when it is removed. Memory and Stream leave path_ empty and have nothing to
// remove.
OpenedMovie::~OpenedMovie() {
    Qb_Delete(movie);
    if (!path_.empty()) remove(path_.c_str());
}

// Sets every track one way or the other, so a second call fully replaces the first. Mask 5
// disables the tracks at index 0 and 2; indices must stay below 32 for the shift.
void ApplyTracks(MovieInterface* movie, uint32_t disabledVideo, uint32_t disabledSound) {
    for (int32_t i = 0; i < movie->GetTrackCount(1); ++i) {
        if (disabledVideo & (1u << i)) {
            movie->DisableTrack(i, 1);
        } else {
            movie->EnableTrack(i, 1);
        }
    }
    for (int32_t i = 0; i < movie->GetTrackCount(2); ++i) {
        if (disabledSound & (1u << i)) {
            movie->DisableTrack(i, 2);
        } else {
            movie->EnableTrack(i, 2);
        }
    }
}

std::vector<Snapshot> Sequential(const std::vector<uint8_t>& bytes, uint32_t disabledVideo, uint32_t disabledSound) {
    OpenedMovie m(bytes, Source::Memory, false);
    std::vector<Snapshot> frames;
    if (m.result != QBX_OK) return frames;
    ApplyTracks(m.movie, disabledVideo, disabledSound);
    // The opening already holds frame 0, so a snapshot is taken before the first advance; a failed
    // open has returned an empty vector above.
    do {
        frames.push_back(Take(m.movie));
    } while (m.movie->NextFrame());
    return frames;
}

}  // namespace qb::test
