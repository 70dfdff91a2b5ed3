// Movie encoding: frame types, decoded copies, sound placement and frame-list layout.
#include "movie_encoder.h"

#include <string.h>

#include <algorithm>

#include "container/movie_limits.h"
#include "iframe_encoder.h"
#include "movie_writer.h"
#include "picture_prep.h"
#include "video/pframe_decoder.h"

namespace qb {
namespace {

constexpr uint32_t kListHeaderBytes = 12;       // LIST, size, FRAM
constexpr uint32_t kPieceHeaderBytes = 8 + 12;  // chunk header, track, frame id, total size
constexpr uint32_t kSmallestPiece = 64;
// Leaves room below 4 GiB for the header and for the headers of cfrm pieces.
constexpr uint64_t kMaxMovieBytes = 0xF0000000ull;

uint64_t ChunkBytes(uint64_t payload) { return 8 + payload + (payload & 1); }

bool SizeAllowed(uint32_t width, uint32_t height) {
    return width && height && width <= kLargestPictureSide && height <= kLargestPictureSide;
}

}  // namespace

MovieEncoder::MovieEncoder(const MovieEncoderOptions& options, uint32_t width, uint32_t height, const SoundInput& sound)
    : options_(options),
      inputWidth_(width),
      inputHeight_(height),
      width_(SizeAllowed(width, height) ? PaddedSide(width) : 0),
      height_(SizeAllowed(width, height) ? PaddedSide(height) : 0),
      sound_(sound) {
    // A size that cannot be coded allocates nothing; AddFrame then refuses every picture.
    BindPFrameDecoder(width_, height_, decoder_);
    const size_t pixels = static_cast<size_t>(width_) * height_;
    buffers_.assign(2 * pixels, 0);
    recent_ = buffers_.data();
    other_ = recent_ + pixels;
    predicted_.resize(pixels);
    if (sound_.sampleRate && sound_.channels != 1 && sound_.channels != 2) {
        summary_.warnings.push_back("sound of " + std::to_string(sound_.channels) +
                                    " channels left out (1 or 2 are coded)");
        sound_ = SoundInput();
    }
    if (sound_.sampleRate) {
        outChannels_ = options_.soundChannels ? options_.soundChannels : sound_.channels;
        if (outChannels_ != 1 && outChannels_ != 2) outChannels_ = sound_.channels;
        SoundFormat format;
        format.coding = static_cast<uint32_t>(options_.soundCoding);
        format.channels = outChannels_;
        format.bitsPerSample = options_.soundBits == 8 ? 8 : 16;
        soundEncoder_.reset(new SoundEncoder(format));
        schedule_.reset(new SoundSchedule(sound_.sampleRate, options_.rate.numerator ? options_.rate.numerator : 1,
                                          options_.rate.denominator ? options_.rate.denominator : 1));
    }
    if (width_ && (width_ != width || height_ != height)) {
        summary_.warnings.push_back("picture size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " padded to " + std::to_string(width_) + "x" + std::to_string(height_) +
                                    " by repeating the last column and row");
    }
}

void MovieEncoder::AddSound(const int16_t* samples, size_t frames) {
    if (!sound_.sampleRate) return;
    samples_.insert(samples_.end(), samples, samples + frames * sound_.channels);
}

MovieEncoder::~MovieEncoder() = default;

// Codes `count` input sample frames from `first` as one snd_ chunk; frames beyond the input are
// silence.
void MovieEncoder::CodeSound(Frame& frame, uint64_t first, uint64_t count) {
    const uint64_t have = samples_.size() / sound_.channels;
    std::vector<int16_t> input(static_cast<size_t>(count * sound_.channels), 0);
    if (first < have) {
        const uint64_t copied = std::min(count, have - first);
        memcpy(input.data(), &samples_[static_cast<size_t>(first * sound_.channels)],
               static_cast<size_t>(copied * sound_.channels) * sizeof(int16_t));
    }
    const std::vector<int16_t> pcm =
        ConvertChannels(input.data(), static_cast<size_t>(count), sound_.channels, outChannels_);
    SoundChunk chunk = soundEncoder_->Encode(pcm.data(), static_cast<size_t>(count));
    frame.sound = std::move(chunk.samples);
    frame.soundDecoded = chunk.decodedSize;
}

bool MovieEncoder::AddFrame(const RgbImage& picture, std::string* error) {
    if (!SizeAllowed(inputWidth_, inputHeight_)) {
        *error = "pictures of " + std::to_string(inputWidth_) + "x" + std::to_string(inputHeight_) +
                 " cannot be coded (each side 1.." + std::to_string(kLargestPictureSide) + ")";
        return false;
    }
    if (picture.width != inputWidth_ || picture.height != inputHeight_ ||
        picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3) {
        *error = "frame " + std::to_string(frames_.size()) + " is " + std::to_string(picture.width) + "x" +
                 std::to_string(picture.height) + ", not " + std::to_string(inputWidth_) + "x" +
                 std::to_string(inputHeight_);
        return false;
    }
    const uint32_t index = static_cast<uint32_t>(frames_.size());
    PadPicture(picture, padded_);
    ToRgb565Picture(padded_, target_);

    Frame frame;
    const bool forced = index == 0 || (options_.keyint && index - lastIFrameIndex_ >= options_.keyint);
    IFrameEncoderOptions iOptions;
    iOptions.rateWeight = options_.iframeWeight >= 0 ? options_.iframeWeight : options_.lambda / 4;
    std::vector<uint8_t> intra;
    if (forced) {
        EncodeIFrameRgb888(padded_.rgb.data(), static_cast<size_t>(width_) * 3, width_, height_, iOptions, intra);
        frame.intra = true;
        frame.video = std::move(intra);
    } else {
        PFrameEncoderOptions pOptions;
        pOptions.lambda = options_.lambda;
        pOptions.lossless = options_.lossless;
        pOptions.searchCandidates = options_.searchCandidates;
        pOptions.quickAccept = options_.quickAccept;
        pOptions.threads = options_.threads;
        // The buffer being written holds the picture two back only once two pictures of this pass
        // have been decoded; before that a player may hold anything there.
        const uint16_t* older = index >= 2 ? other_ : nullptr;
        PFrameStats stats;
        EncodePFrame(target_.data(), recent_, older, decoder_, pOptions, frame.video, predicted_.data(), &stats);
        frame.intra = false;
        if (options_.sceneChange && !options_.lossless && lastIFrameBytes_ &&
            frame.video.size() > lastIFrameBytes_ / 2) {
            // Possibly a new scene: compare with an I-frame by error and bits together.
            EncodeIFrameRgb888(padded_.rgb.data(), static_cast<size_t>(width_) * 3, width_, height_, iOptions, intra);
            std::vector<uint16_t> decoded(predicted_.size());
            DecodeIFramePicture(intra.data(), static_cast<uint32_t>(intra.size()), decoded.data(), width_, height_);
            double intraError = 0;
            for (size_t i = 0; i < decoded.size(); ++i) intraError += PixelError(decoded[i], target_[i]);
            const double pCost = stats.squaredError + options_.lambda * 8.0 * frame.video.size();
            const double iCost = intraError + options_.lambda * 8.0 * intra.size();
            if (iCost < pCost) {
                frame.intra = true;
                frame.video = std::move(intra);
                ++summary_.sceneChanges;
            }
        }
        if (!frame.intra)
            for (int a = 0; a < 7; ++a) summary_.actionPixels[a] += stats.pixels[a];
    }

    // What a player makes of the payload, by the library's own decoders.
    if (frame.intra) {
        DecodeIFramePicture(frame.video.data(), static_cast<uint32_t>(frame.video.size()), other_, width_, height_);
        lastIFrameBytes_ = frame.video.size();
        lastIFrameIndex_ = index;
        ++summary_.iFrames;
    } else {
        DecodePFramePicture(frame.video.data(), static_cast<uint32_t>(frame.video.size()), decoder_, recent_, other_);
        if (memcmp(other_, predicted_.data(), predicted_.size() * sizeof(uint16_t)) != 0)
            ++summary_.predictionMismatches;
        ++summary_.pFrames;
    }
    std::swap(recent_, other_);
    psnrSum_ += PictureChannelPsnr(picture, recent_, width_);

    if (sound_.sampleRate) CodeSound(frame, schedule_->ChunkStart(index), schedule_->ChunkSamples(index));
    // A RIFF file's sizes are 32-bit: refuse to grow past what one can hold (this also bounds the
    // memory an endless input can take).
    movieBytes_ += kListHeaderBytes + ChunkBytes(4 + frame.video.size()) + kPieceHeaderBytes +
                   (sound_.sampleRate ? ChunkBytes(8 + frame.sound.size()) : 0);
    if (movieBytes_ > kMaxMovieBytes) {
        *error = "the movie would pass the 4 GiB that a RIFF file can hold (frame " + std::to_string(index) + ")";
        return false;
    }
    frames_.push_back(std::move(frame));
    return true;
}

std::vector<uint8_t> MovieEncoder::Finish(MovieEncodeSummary& summary) {
    const size_t n = frames_.size();
    // The cap per frame list: the spread option, and the largest list a ring of ringSectors plays
    // from a file (movie_limits.h).
    uint64_t cap = options_.spread ? options_.spread : UINT64_MAX;
    if (options_.ringSectors >= 2) cap = std::min(cap, LargestFrameListBytes(options_.ringSectors));

    // Bytes of every frame list before pieces are placed.
    std::vector<uint64_t> used(n, kListHeaderBytes);
    for (size_t k = 0; k < n; ++k) {
        if (frames_[k].intra) used[k] += ChunkBytes(4 + frames_[k].video.size());
        if (sound_.sampleRate) used[k] += ChunkBytes(8 + frames_[k].sound.size());
    }
    struct Piece {
        uint32_t frame;  // the P-frame the piece belongs to
        size_t offset;   // within its payload
        size_t size;
    };
    std::vector<std::vector<Piece>> pieces(n);  // by frame list
    std::vector<bool> whole(n, false);          // P-frame written as one pfrm
    uint32_t overCap = 0;
    for (size_t k = 0; k < n; ++k) {
        if (frames_[k].intra) {
            if (used[k] > cap) ++overCap;
            continue;
        }
        const uint64_t size = frames_[k].video.size();
        if (used[k] + ChunkBytes(4 + size) <= cap) {
            whole[k] = true;
            used[k] += ChunkBytes(4 + size);
            continue;
        }
        // Sizes from the frame's own list backwards; the earliest list gets the first bytes.
        std::vector<std::pair<size_t, uint64_t>> share;  // (list, bytes)
        uint64_t remaining = size;
        const uint64_t ownRoom = used[k] + kPieceHeaderBytes + 1 < cap ? cap - used[k] - kPieceHeaderBytes - 1 : 0;
        share.push_back({k, std::min(remaining, ownRoom)});
        remaining -= share.back().second;
        for (size_t j = k; j-- > 0 && remaining && k - j <= options_.spreadWindow;) {
            if (used[j] + kPieceHeaderBytes + kSmallestPiece + 1 > cap) continue;
            const uint64_t room = cap - used[j] - kPieceHeaderBytes - 1;
            share.push_back({j, std::min(remaining, room)});
            remaining -= share.back().second;
        }
        if (remaining) {
            share.front().second += remaining;
            ++overCap;
        }
        size_t offset = 0;
        for (size_t i = share.size(); i-- > 0;) {
            const size_t list = share[i].first;
            const size_t bytes = static_cast<size_t>(share[i].second);
            pieces[list].push_back({static_cast<uint32_t>(k), offset, bytes});
            used[list] += ChunkBytes(12 + bytes);
            offset += bytes;
        }
        ++summary_.spreadFrames;
        summary_.pieces += static_cast<uint32_t>(share.size());
    }
    if (overCap) {
        summary_.warnings.push_back(std::to_string(overCap) + " frame list(s) exceed the cap of " +
                                    std::to_string(cap) + " bytes (I-frames and sound cannot be spread)");
    }

    MovieWriter writer(static_cast<float>(options_.rate.Value()), 0, options_.name, options_.info);
    VideoTrackSpec video;
    video.trackNumber = options_.videoTrack;
    video.width = width_;
    video.height = height_;
    writer.AddVideoTrack(video);
    if (sound_.sampleRate) {
        AudioTrackSpec audio;
        audio.trackNumber = options_.soundTrack;
        audio.coding = static_cast<uint32_t>(options_.soundCoding);
        audio.channels = outChannels_;
        audio.sampleRate = sound_.sampleRate;
        audio.bitsPerSample = options_.soundBits == 8 ? 8 : 16;
        writer.AddAudioTrack(audio);
    }
    for (size_t k = 0; k < n; ++k) {
        const Frame& f = frames_[k];
        writer.BeginFrame();
        if (f.intra)
            writer.IFrame(options_.videoTrack, f.video);
        else if (whole[k])
            writer.PFrame(options_.videoTrack, f.video);
        for (const Piece& p : pieces[k]) {
            const std::vector<uint8_t>& data = frames_[p.frame].video;
            writer.FramePiece(options_.videoTrack, p.frame, static_cast<uint32_t>(data.size()), data.data() + p.offset,
                              p.size);
        }
        if (sound_.sampleRate) writer.Sound(options_.soundTrack, f.soundDecoded, f.sound);
        writer.EndFrame();
        summary_.largestFrameList = std::max(summary_.largestFrameList, used[k]);
        summary_.videoBytes += f.video.size();
        summary_.soundBytes += f.sound.size();
    }
    std::vector<uint8_t> movie = writer.Finish();
    summary_.frames = static_cast<uint32_t>(n);
    summary_.bytes = movie.size();
    summary_.meanPsnr = n ? psnrSum_ / n : 0;
    const double seconds = options_.rate.Value() > 0 ? n / options_.rate.Value() : 0;
    summary_.bitRate = seconds > 0 ? 8.0 * movie.size() / seconds : 0;
    summary = summary_;
    return movie;
}

}  // namespace qb
