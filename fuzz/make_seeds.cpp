// Writes the seed inputs of every fuzz target, built with the movie, chunk and P-frame writers:
//
//   qobz_fuzz_seeds OUTDIR     writes OUTDIR/<target>/<name>
//
// The seeds are small and together reach every chunk kind, every P-frame block size and action,
// every sound layout (PCM, ADPCM mono and two-channel, 8- and 16-bit) and P-frames carried whole,
// in one cfrm piece and in pieces spread over earlier frames (interleaved with another frame's).
// Movie seeds end with the trailing control bytes the whole-interface targets read. The committed
// corpora are these seeds merged with what fuzzing found, then minimised.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "chunk_writer.h"
#include "iframe_encoder.h"
#include "movie_writer.h"
#include "pframe_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

bool WriteSeed(const fs::path& root, const char* target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = root / target;
    std::error_code error;
    fs::create_directories(folder, error);
    FILE* file = fopen((folder / name).string().c_str(), "wb");
    if (!file) return false;
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// Describes a w x h block, taking actions from a rotating list so that a frame visits every code
// of every block size: the block is split while `split` says so, then given the next action.
class BlockCoder {
public:
    BlockCoder(qb::PFrameWriter& writer, uint32_t rotation) : writer_(writer), step_(rotation) {}

    void Describe(uint32_t w, uint32_t h, uint32_t depth) {
        const uint32_t pick = step_++;
        if (depth < 4 && w * h > 2 && pick % 3 != 2) {
            const bool topBottom = (pick % 2 == 0 && h > 1) || w == 1;
            if (topBottom && writer_.SplitTopBottom(w, h)) {
                Describe(w, h / 2, depth + 1);
                Describe(w, h / 2, depth + 1);
                return;
            }
            if (writer_.SplitLeftRight(w, h)) {
                Describe(w / 2, h, depth + 1);
                Describe(w / 2, h, depth + 1);
                return;
            }
        }
        const uint8_t motion = static_cast<uint8_t>(pick * 37);
        const uint16_t v = static_cast<uint16_t>(0xF81F + pick * 0x0841);
        const qb::PBlockAction actions[5] = {qb::PBlockAction::CopyDisplaced, qb::PBlockAction::Keep,
                                             qb::PBlockAction::CopyDisplacedAdd, qb::PBlockAction::Fill,
                                             qb::PBlockAction::FillEach};
        for (uint32_t k = 0; k < 5; ++k) {
            if (writer_.Block(w, h, actions[(pick + k) % 5], motion, v, static_cast<uint16_t>(~v))) return;
        }
    }

private:
    qb::PFrameWriter& writer_;
    uint32_t step_;
};

// A P-frame payload over a width x height picture (multiples of 8), its blocks coded from `rotation`.
Bytes PFramePayload(uint32_t width, uint32_t height, uint32_t rotation) {
    qb::PFrameWriter writer;
    BlockCoder coder(writer, rotation);
    for (uint32_t y = 0; y < height; y += 8) {
        for (uint32_t x = 0; x < width; x += 8) coder.Describe(8, 8, 0);
    }
    return writer.Finish();
}

// Copies every block from motion index `motion`.
Bytes CopyPayload(uint32_t width, uint32_t height, uint8_t motion) {
    qb::PFrameWriter writer;
    for (uint32_t i = 0; i < (width / 8) * (height / 8); ++i) writer.CopyDisplaced(8, 8, motion);
    return writer.Finish();
}

// An I-frame payload: magnitude bits, the skipped word, the prefix byte count, a frequency table
// and the coded prefix words.
Bytes IFramePayload(const Bytes& magnitudes, uint32_t prefixBytes, const Bytes& table, const Bytes& coded) {
    qb::ByteBuilder b;
    b.U32(static_cast<uint32_t>(magnitudes.size())).Bytes(magnitudes).U32(0).U32(prefixBytes).Bytes(table);
    while ((b.Size() - magnitudes.size() - 12) % 4) b.U8(0);
    b.Bytes(coded);
    return b.Data();
}

// I-frames of a width x height picture: all-zero blocks under both one-bit codes, and a richer table
// (DC sizes, AC run/size bytes, sixteen zeros, end of block) over patterned bits.
std::vector<Bytes> IFramePayloads(uint32_t width, uint32_t height) {
    const uint32_t macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
    const uint32_t zeros = macroblocks * 12;  // DC size 0 and end of block, six blocks each
    std::vector<Bytes> out;
    const Bytes oneSymbol = {0x00, 0x00, 0x05, 0x00};
    out.push_back(IFramePayload({}, zeros, oneSymbol, Bytes(4 * ((zeros + 31) / 32 + 1), 0x00)));
    out.push_back(IFramePayload({}, zeros, oneSymbol, Bytes(4 * ((zeros + 31) / 32 + 1), 0xFF)));
    Bytes table = {0x00, 0x04, 9, 3, 2, 2, 1, 0x11, 0x13, 2, 1, 1, 0xF0, 0xF0, 1, 0x00};
    Bytes magnitudes(32 * macroblocks);
    Bytes coded(64 * macroblocks);
    for (size_t i = 0; i < magnitudes.size(); ++i) magnitudes[i] = static_cast<uint8_t>(i * 73 + 5);
    for (size_t i = 0; i < coded.size(); ++i) coded[i] = static_cast<uint8_t>(i * 29 + 11);
    out.push_back(IFramePayload(magnitudes, 40 * macroblocks, table, coded));
    // Encoded pictures: bands and a diagonal ramp, at the finest levels and with coefficients
    // shortened by a rate weight.
    std::vector<uint16_t> picture(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            picture[y * width + x] = static_cast<uint16_t>(((x * 2) << 11) | (((x + y) * 3 & 63) << 5) | (y & 31));
        }
    }
    for (double weight : {0.0, 300.0}) {
        qb::IFrameEncoderOptions options;
        options.rateWeight = weight;
        Bytes payload;
        if (qb::EncodeIFrame(picture.data(), width, width, height, options, payload)) out.push_back(payload);
    }
    return out;
}

// ADPCM sample data: mono is predictor, step index and nibbles; two channels are both predictors,
// both step indexes, the left nibbles in whole words, then the right nibbles.
Bytes AdpcmMono(uint32_t count, int16_t predictor, int16_t step) {
    qb::ByteBuilder b;
    b.U16(static_cast<uint16_t>(predictor)).U16(static_cast<uint16_t>(step));
    for (uint32_t i = 0; i < (count + 1) / 2; ++i) b.U8(static_cast<uint8_t>(i * 0x5B + 0x17));
    return b.Data();
}

Bytes AdpcmStereo(uint32_t n, int16_t left, int16_t right, int16_t leftStep, int16_t rightStep) {
    qb::ByteBuilder b;
    b.U16(static_cast<uint16_t>(left)).U16(static_cast<uint16_t>(right));
    b.U16(static_cast<uint16_t>(leftStep)).U16(static_cast<uint16_t>(rightStep));
    for (uint32_t i = 0; i < 4 * ((n + 7) / 8); ++i) b.U8(static_cast<uint8_t>(i * 0x3D + 0x81));
    for (uint32_t i = 0; i < (n + 1) / 2; ++i) b.U8(static_cast<uint8_t>(i * 0x6F + 0x2A));
    return b.Data();
}

Bytes Pcm(uint32_t size) {
    Bytes out(size);
    for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7);
    return out;
}

// The trailing bytes of the whole-interface targets (see movie_driver.h).
Bytes Control(uint8_t flags, uint8_t loops, uint8_t frames, uint8_t rewindAt, uint8_t formatMask, uint8_t stretch = 0) {
    return {flags, loops, frames, rewindAt, 0xFC, 0x03, 0, 0, 3, 100, formatMask, 0, 0, 0x70, 0x41, stretch};
}

Bytes WithControl(Bytes movie, const Bytes& control) {
    movie.insert(movie.end(), control.begin(), control.end());
    return movie;
}

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 32;

// Every chunk kind: names and infos, a video track, three sound tracks (ADPCM mono 16-bit, ADPCM
// two-channel 8-bit, PCM two-channel 16-bit), an I-frame, P-frames whole and in cfrm pieces (frame 4
// in lists 2..4 interleaved with frame 5 in lists 3 and 5, frame 6 in a single piece), a chunk of
// another kind, and chunks naming tracks that do not exist.
Bytes FullMovie() {
    qb::MovieWriter movie(15.0f, 0x00010002, "seed movie", "every chunk kind");
    movie.AddVideoTrack({1, kWidth, kHeight, "picture", "32x32"});
    movie.AddAudioTrack({2, 1, 1, 22050, 16, "adpcm mono", {}});
    movie.AddAudioTrack({3, 1, 2, 11025, 8, {}, "adpcm stereo 8-bit"});
    movie.AddAudioTrack({4, 0, 2, 22050, 16, {}, {}});
    const std::vector<Bytes> iframes = IFramePayloads(kWidth, kHeight);
    const Bytes piece4 = PFramePayload(kWidth, kHeight, 4);
    const Bytes piece5 = PFramePayload(kWidth, kHeight, 5);
    const uint32_t size4 = static_cast<uint32_t>(piece4.size());
    const uint32_t size5 = static_cast<uint32_t>(piece5.size());
    const uint32_t third4 = size4 / 3;
    const uint32_t half5 = size5 / 2;
    for (uint32_t frame = 0; frame < 8; ++frame) {
        movie.BeginFrame();
        if (frame == 0) movie.IFrame(1, iframes.back());
        if (frame == 1) movie.PFrame(1, PFramePayload(kWidth, kHeight, 1));
        if (frame == 2) movie.FramePiece(1, 4, size4, piece4.data(), third4);
        if (frame == 3) {
            movie.FramePiece(1, 4, size4, piece4.data() + third4, third4);
            movie.FramePiece(1, 5, size5, piece5.data(), half5);
            movie.PFrame(9, CopyPayload(kWidth, kHeight, 0));
        }
        if (frame == 4) movie.FramePiece(1, 4, size4, piece4.data() + 2 * third4, size4 - 2 * third4);
        if (frame == 5) movie.FramePiece(1, 5, size5, piece5.data() + half5, size5 - half5);
        if (frame == 6) {
            const Bytes whole = PFramePayload(kWidth, kHeight, 6);
            movie.FramePiece(1, 6, static_cast<uint32_t>(whole.size()), whole.data(), whole.size());
        }
        if (frame == 7) movie.IFrame(1, iframes[2]);
        movie.Sound(2, 2 * 735,
                    AdpcmMono(735, static_cast<int16_t>(frame * 1000 - 3000), static_cast<int16_t>(frame * 11)));
        movie.Sound(3, 2 * 367, AdpcmStereo(367, -200, 300, static_cast<int16_t>(frame * 3), 88));
        movie.Sound(4, 4 * 100, Pcm(4 * 100));
        if (frame == 3) {
            movie.Sound(7, 16, Pcm(16));
            movie.Writer().Chunk("note", "seed", 4);
        }
        movie.EndFrame();
    }
    return movie.Finish();
}

// A movie with video only, P-frames only (pictures start cleared), and an odd-sized chunk.
Bytes VideoOnlyMovie() {
    qb::MovieWriter movie(30.0f);
    movie.AddVideoTrack({5, 16, 16, {}, {}});
    for (uint32_t frame = 0; frame < 4; ++frame) {
        movie.BeginFrame();
        movie.PFrame(5, PFramePayload(16, 16, frame * 7));
        movie.Writer().Chunk("junk", "abc", 3);
        movie.EndFrame();
    }
    return movie.Finish();
}

// Sound only, odd decoded sizes (a partial last output frame) and an empty frame list.
Bytes SoundOnlyMovie() {
    qb::MovieWriter movie(10.0f, 0, {}, "sound only");
    movie.AddAudioTrack({1, 1, 2, 44100, 16, {}, {}});
    movie.AddAudioTrack({2, 1, 1, 8000, 8, {}, {}});
    movie.AddAudioTrack({3, 0, 1, 8000, 8, {}, {}});
    for (uint32_t frame = 0; frame < 3; ++frame) {
        movie.BeginFrame();
        if (frame != 1) {
            movie.Sound(1, 4 * 50 + 3, AdpcmStereo(51, 32767, -32768, 0, 88));
            movie.Sound(2, 101, AdpcmMono(101, 5, 40));
            movie.Sound(3, 33, Pcm(33));
        }
        movie.EndFrame();
    }
    return movie.Finish();
}

bool WriteMovieSeeds(const fs::path& root, const char* target) {
    struct Variant {
        const char* name;
        Bytes control;
    };
    const Variant variants[] = {
        {"plain", Control(0x00, 0x00, 12, 0, 0)},
        {"options_loop", Control(0x01, 0x01, 30, 0, 0)},
        {"loop_forever_rewind", Control(0x09 | 0x10, 0x03 | (4 << 2), 40, 5, 0x1F)},
        {"sync_small_ring_reopen", Control(0x01 | 0x04 | 0x40, 0x02 | (3 << 2), 20, 0, 0)},
        {"skip_disable_delete_open", Control(0x01 | 0x02 | 0x20 | 0x80, 0x20 | (2 << 2), 16, 2, 0x04)},
        // Padded by the file target to run past the end of the smallest ring (sync and threaded).
        {"wrap_sync", Control(0x01 | 0x04, 0x01 | (3 << 2), 40, 0, 0, 0x81)},
        {"wrap_sync_on_disk", Control(0x01 | 0x04, 0x40 | (3 << 2), 20, 0, 0, 0x83)},
        {"wrap_thread", Control(0x01 | 0x08, 0x02 | (4 << 2), 40, 6, 0x08, 0xFF)},
    };
    const Bytes movies[3] = {FullMovie(), VideoOnlyMovie(), SoundOnlyMovie()};
    const char* names[3] = {"full", "video", "sound"};
    bool ok = true;
    for (int m = 0; m < 3; ++m) {
        for (const Variant& v : variants) {
            ok = WriteSeed(root, target, std::string(names[m]) + "_" + v.name, WithControl(movies[m], v.control)) && ok;
        }
    }
    return ok;
}

// The decoder targets' leading bytes: width - 1 (top bit: through a track's state too), height - 1.
Bytes Geometry(uint8_t width, uint8_t height, const Bytes& payload, bool throughTrack = false) {
    // Sized once and filled in place: growing a two-byte vector by insert makes GCC 12 at -O3 see a
    // copy out of bounds on a path that never runs (-Warray-bounds).
    Bytes out(2 + payload.size());
    out[0] = static_cast<uint8_t>((width - 1) | (throughTrack ? 0x80 : 0));
    out[1] = static_cast<uint8_t>(height - 1);
    std::copy(payload.begin(), payload.end(), out.begin() + 2);
    return out;
}

bool WritePFrameSeeds(const fs::path& root) {
    bool ok = true;
    ok = WriteSeed(root, "pframe", "copy_all", Geometry(16, 16, CopyPayload(16, 16, 0))) && ok;
    ok = WriteSeed(root, "pframe", "copy_far", Geometry(32, 16, CopyPayload(32, 16, 255))) && ok;
    for (uint32_t rotation = 0; rotation < 6; ++rotation) {
        ok = WriteSeed(root, "pframe", "actions_" + std::to_string(rotation),
                       Geometry(32, 32, PFramePayload(32, 32, rotation), rotation % 2 == 1)) &&
             ok;
    }
    // Sizes that are not multiples of 8 or 16.
    ok = WriteSeed(root, "pframe", "odd_size", Geometry(20, 12, PFramePayload(16, 8, 3))) && ok;
    return ok;
}

bool WriteIFrameSeeds(const fs::path& root) {
    bool ok = true;
    const std::vector<Bytes> payloads = IFramePayloads(32, 32);
    for (size_t i = 0; i < payloads.size(); ++i) {
        ok = WriteSeed(root, "iframe", "iframe_" + std::to_string(i), Geometry(32, 32, payloads[i], i == 2)) && ok;
    }
    ok = WriteSeed(root, "iframe", "odd_size", Geometry(24, 40, IFramePayloads(24, 40)[2])) && ok;
    return ok;
}

// Sound chunks: the header choice byte (coding, channels, bits), the split share, the sample rate,
// then chunks of decoded size, length and sample data.
Bytes SoundInput(uint8_t choice, const std::vector<std::pair<uint32_t, Bytes>>& chunks) {
    qb::ByteBuilder b;
    b.U8(choice).U8(90).U16(22050);
    for (const auto& chunk : chunks) {
        b.U32(chunk.first).U16(static_cast<uint16_t>(chunk.second.size())).Bytes(chunk.second);
    }
    return b.Data();
}

bool WriteSoundSeeds(const fs::path& root) {
    // choice: bits 0-1 coding index (0 PCM, 1 ADPCM), 2-3 channels index (1, 2), 4-5 bits index (16, 8).
    bool ok = true;
    ok = WriteSeed(root, "adpcm", "adpcm_mono_16",
                   SoundInput(0x01, {{200, AdpcmMono(100, 0, 0)}, {201, AdpcmMono(100, -32768, 88)}})) &&
         ok;
    ok = WriteSeed(root, "adpcm", "adpcm_mono_8", SoundInput(0x21, {{99, AdpcmMono(99, 1234, 30)}})) && ok;
    ok = WriteSeed(root, "adpcm", "adpcm_stereo_16",
                   SoundInput(0x05, {{4 * 37, AdpcmStereo(37, 100, -100, 10, 60)},
                                     {4 * 9 + 2, AdpcmStereo(9, 0, 0, 88, 0)}})) &&
         ok;
    ok =
        WriteSeed(root, "adpcm", "adpcm_stereo_8", SoundInput(0x25, {{2 * 40 + 1, AdpcmStereo(40, 7, 8, 1, 2)}})) && ok;
    ok = WriteSeed(root, "adpcm", "pcm", SoundInput(0x00, {{64, Pcm(64)}, {16, Pcm(16)}, {32, Pcm(8)}})) && ok;
    return ok;
}

// Chunk trees for the walk: a movie, lists nested past the stack's first growth, odd sizes, a
// chunk that claims to run past its list, a header cut short, and a zero tag.
bool WriteWalkSeeds(const fs::path& root) {
    bool ok = WriteSeed(root, "chunk_reader", "movie", WithControl(VideoOnlyMovie(), {0, 0, 0, 0}));
    ok = WriteSeed(root, "chunk_reader", "movie_ring", WithControl(SoundOnlyMovie(), {1, 7, 0, 0})) && ok;
    qb::ChunkWriter deep;
    deep.BeginList("RIFF", "QOBZ");
    for (int i = 0; i < 10; ++i) deep.BeginList("LIST", "DEEP");
    deep.Chunk("odd_", "12345", 5);
    deep.Chunk("evn_", "1234", 4);
    for (int i = 0; i < 10; ++i) deep.EndList();
    const uint8_t overlong[8] = {'l', 'o', 'n', 'g', 0xFF, 0xFF, 0, 0};
    deep.Raw(overlong, sizeof overlong);
    ok = WriteSeed(root, "chunk_reader", "deep", WithControl(deep.Finish(), {0, 3, 0, 0})) && ok;
    qb::ChunkWriter odd;
    odd.BeginList("RIFF", "QOBZ");
    odd.Chunk("a___", "x", 1);
    const uint8_t zeroTag[8] = {0, 0, 0, 0, 4, 0, 0, 0};
    odd.Raw(zeroTag, sizeof zeroTag);
    odd.Chunk("b___", "yz", 2);
    Bytes cut = odd.Finish();
    const uint8_t shortHeader[5] = {'L', 'I', 'S', 'T', 9};
    cut.insert(cut.end(), shortHeader, shortHeader + sizeof shortHeader);
    ok = WriteSeed(root, "chunk_reader", "zero_tag_cut", WithControl(cut, {1, 0, 0, 0})) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: qobz_fuzz_seeds OUTDIR\n");
        return 1;
    }
    const fs::path root = argv[1];
    bool ok = WritePFrameSeeds(root);
    ok = WriteIFrameSeeds(root) && ok;
    ok = WriteSoundSeeds(root) && ok;
    ok = WriteWalkSeeds(root) && ok;
    ok = WriteMovieSeeds(root, "movie_memory") && ok;
    ok = WriteMovieSeeds(root, "movie_file") && ok;
    if (!ok) fprintf(stderr, "could not write every seed under %s\n", argv[1]);
    return ok ? 0 : 1;
}
