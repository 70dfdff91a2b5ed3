// Movie encoding: frame types, decoded copies, sound placement and frame-list layout.
#include "movie_encoder.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "container/movie_limits.h"
#include "iframe_encoder.h"
#include "movie_writer.h"
#include "picture_prep.h"
#include "video/pframe_decoder.h"
#include "visible_size.h"

namespace qb {
namespace {

constexpr uint32_t kListHeaderBytes = 12;       // LIST, size, FRAM
constexpr uint32_t kPieceHeaderBytes = 8 + 12;  // chunk header, track, frame id, total size
constexpr uint32_t kSmallestPiece = 64;
// Leaves room below 4 GiB for the header and for the headers of cfrm pieces.
constexpr uint64_t kMaxMovieBytes = 0xF0000000ull;

uint64_t ChunkBytes(uint64_t payload) { return 8 + payload + (payload & 1); }

// The weights rate control may steer the P-frames to.
constexpr double kSmallestSteeredWeight = 1;
constexpr double kLargestSteeredWeight = 100000;
// The power that a P-frame's size follows its weight by (size ~ weight^-power) before the frames
// show their own: about that on the content measured.
constexpr double kPriorRatePower = 0.7;
bool SizeAllowed(uint32_t width, uint32_t height) {
    return width && height && width <= kLargestPictureSide && height <= kLargestPictureSide;
}

}  // namespace

PFrameEncoderOptions PFrameOptionsFor(const MovieEncoderOptions& options, double lambda) {
    PFrameEncoderOptions p;
    p.lambda = lambda;
    p.lossless = options.lossless;
    p.searchCandidates = options.searchCandidates;
    p.quickAccept = options.quickAccept;
    p.refreshPeriod = options.refreshPeriod;
    p.quickWhole = options.quickWhole;
    p.exactWhole = options.exactWhole;
    p.weighAdd = options.weighAdd;
    p.shortlist = options.shortlist;
    p.cutMargin = options.cutMargin;
    p.smallestPart = options.smallestPart;
    p.predictive = options.predictive;
    p.predictBits = options.predictBits;
    p.commonMotions = options.commonMotions;
    p.threads = options.threads;
    return p;
}

MovieEncoder::MovieEncoder(const MovieEncoderOptions& options, uint32_t width, uint32_t height, const SoundInput& sound)
    : options_(options),
      inputWidth_(width),
      inputHeight_(height),
      width_(SizeAllowed(width, height) ? PaddedSide(width) : 0),
      height_(SizeAllowed(width, height) ? PaddedSide(height) : 0),
      sound_(sound),
      lambda_(options.lambda) {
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
    if (width_ && options_.threads > 1) pool_.reset(new WorkerPool(std::min(options_.threads, height_ / 8)));
    if (width_ && (width_ != width || height_ != height)) {
        summary_.warnings.push_back("picture size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " padded to " + std::to_string(width_) + "x" + std::to_string(height_) +
                                    " by repeating the last column and row; the track's info keeps the visible size");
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
    // A picture of a size that needs no padding is coded as it is.
    const bool pad = width_ != inputWidth_ || height_ != inputHeight_;
    if (pad) PadPicture(picture, padded_);
    const RgbImage& coded = pad ? padded_ : picture;
    ToRgb565Picture(coded, target_);

    Frame frame;
    const bool forced = index == 0 || (options_.keyint && index - lastIFrameIndex_ >= options_.keyint);
    IFrameEncoderOptions iOptions;
    const double lambda = options_.bitRate > 0 ? lambda_ : options_.lambda;
    iOptions.rateWeight = options_.iframeWeight >= 0 ? options_.iframeWeight : lambda / 4;
    iOptions.quick = options_.iframeQuick;
    iOptions.pool = pool_.get();
    std::vector<uint8_t> intra;
    if (forced) {
        EncodeIFrameRgb888(coded.rgb.data(), static_cast<size_t>(width_) * 3, width_, height_, iOptions, intra);
        frame.intra = true;
        frame.video = std::move(intra);
    } else {
        PFrameEncoderOptions pOptions = PFrameOptionsFor(options_, lambda);
        pOptions.refreshPhase = index;
        pOptions.pool = pool_.get();
        // The buffer being written holds the picture two back only once two pictures of this pass
        // have been decoded; before that a player may hold anything there.
        // After an I-frame, it holds the picture before that I-frame, which a player that starts
        // at the I-frame does not have: every I-frame is a point to start from.
        const uint16_t* older = index >= 2 && index - lastIFrameIndex_ >= 2 ? other_ : nullptr;
        PFrameStats stats;
        EncodePFrame(target_.data(), recent_, older, decoder_, pOptions, frame.video, predicted_.data(), &stats,
                     &motion_);
        frame.intra = false;
        const double pCost = stats.squaredError + lambda * 8.0 * frame.video.size();
        // A P-frame that copies or keeps at least half of its pixels is not compared with an
        // I-frame: a new scene leaves little to copy.
        const uint64_t copied = stats.pixels[static_cast<int>(PBlockAction::CopyDisplaced)] +
                                stats.pixels[static_cast<int>(PBlockAction::Keep)];
        const bool worthComparing = 2 * copied < target_.size();
        if (options_.sceneChange && !options_.lossless && lastIFrameBytes_ &&
            frame.video.size() > lastIFrameBytes_ / 2 && worthComparing) {
            // Possibly a new scene: compare with an I-frame by error and bits together.
            EncodeIFrameRgb888(coded.rgb.data(), static_cast<size_t>(width_) * 3, width_, height_, iOptions, intra);
            std::vector<uint16_t> decoded(predicted_.size());
            DecodeIFramePicture(intra.data(), static_cast<uint32_t>(intra.size()), decoded.data(), width_, height_);
            double intraError = 0;
            for (size_t i = 0; i < decoded.size(); ++i) intraError += PixelError(decoded[i], target_[i]);
            const double iCost = intraError + lambda * 8.0 * intra.size();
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
        lastIFrameWeight_ = lambda;
        lastIFrameIndex_ = index;
        ++summary_.iFrames;
    } else {
        DecodePFramePicture(frame.video.data(), static_cast<uint32_t>(frame.video.size()), decoder_, recent_, other_);
        if (memcmp(other_, predicted_.data(), predicted_.size() * sizeof(uint16_t)) != 0)
            ++summary_.predictionMismatches;
        ++summary_.pFrames;
    }
    std::swap(recent_, other_);
    frameError_.push_back(PictureSquaredError(picture, recent_, width_));
    frameSamples_ = 3.0 * inputWidth_ * inputHeight_;

    if (sound_.sampleRate) CodeSound(frame, schedule_->ChunkStart(index), schedule_->ChunkSamples(index));
    // A RIFF file's sizes are 32-bit: refuse to grow past what one can hold (this also bounds the
    // memory an endless input can take).
    movieBytes_ += kListHeaderBytes + ChunkBytes(4 + frame.video.size()) + kPieceHeaderBytes +
                   (sound_.sampleRate ? ChunkBytes(8 + frame.sound.size()) : 0);
    if (movieBytes_ > kMaxMovieBytes) {
        *error = "the movie would pass the 4 GiB that a RIFF file can hold (frame " + std::to_string(index) + ")";
        return false;
    }
    // What the frame adds to the file when its P-frame goes whole into its own frame list.
    if (options_.bitRate > 0)
        SteerRate(frame, kListHeaderBytes + ChunkBytes(4 + frame.video.size()) +
                             (sound_.sampleRate ? ChunkBytes(8 + frame.sound.size()) : 0));
    frames_.push_back(std::move(frame));
    return true;
}

// Rate control in one pass. I-frames count in what is spent but do not steer: their size says
// little about the next P-frame's; nor does the P-frame right after one, which mostly finishes
// that picture's detail. The weight moves by at most kLargestStep a frame.
//
// For an input of known length the weight is held as long as the whole movie's projected size
// stays near the budget, and moved only as far as the plan needs (PlannedRateStep): for rate and
// distortion together one weight held over a clip is best, and the cost of a clip's pictures may
// drift over it.
//
// Otherwise, after each frame the debt (bytes spent beyond the frames' share of the target) is to
// be paid back over the frames left before the next I-frame is due (at least kPayBackFrames),
// each P-frame setting aside its part of the next I-frame (as large as the last one); that room,
// saved since the last I-frame, is not counted as a surplus to spend. The weight moves by how far
// the P-frame missed what it should have cost, beyond kSizeBand either way, with the power that the
// size of a frame follows its weight by on the content measured. The band keeps the weight still
// where the P-frames sit near the least their pictures can take: chasing the last percent there
// runs the weight up until moving parts are no longer coded.
void MovieEncoder::SteerRate(const Frame& frame, uint64_t frameBytes) {
    constexpr double kPayBackFrames = 12;
    constexpr double kSizeBand = 0.05;
    constexpr double kLargestStep = 1.75;                               // of the weight from one P-frame to the next
    const double share = options_.bitRate / 8 / options_.rate.Value();  // bytes per frame
    spentBytes_ += static_cast<double>(frameBytes);
    if (frame.intra) return;
    if (frames_.size() == lastIFrameIndex_ + 1) return;
    rateHistory_.push_back({std::log(static_cast<double>(frameBytes)), std::log(lambda_)});
    const uint64_t done = frames_.size() + 1;  // frames coded, this one included
    double step;
    if (options_.expectedFrames > done) {
        step = PlannedRateStep(share, done);
    } else {
        const double reserve = options_.keyint ? static_cast<double>(lastIFrameBytes_) / options_.keyint : 0;
        const double saved = reserve * static_cast<double>(frames_.size() - lastIFrameIndex_);
        const double debt = spentBytes_ - share * static_cast<double>(done) + saved;
        const double payBack =
            options_.keyint ? std::max(kPayBackFrames, static_cast<double>(lastIFrameIndex_ + options_.keyint) - done)
                            : kPayBackFrames;
        const double wanted = std::max(share / 4, std::min(4 * share, share - reserve - debt / payBack));
        const double missed = static_cast<double>(frameBytes) / wanted;
        step = std::pow(missed > 1 + kSizeBand   ? missed / (1 + kSizeBand)
                        : missed < 1 - kSizeBand ? missed / (1 - kSizeBand)
                                                 : 1.0,
                        1 / kPriorRatePower);
    }
    lambda_ =
        std::max(kSmallestSteeredWeight,
                 std::min(kLargestSteeredWeight, lambda_ * std::max(1 / kLargestStep, std::min(kLargestStep, step))));
}

// The factor the weight moves by after a P-frame of an input of known length. The movie's size is
// projected from what is spent, the I-frames still due (each as large as the last, or larger where
// the weight has fallen since) and the P-frames left at what the recent ones cost at the present
// weight. While that projection lies within a band of the budget the weight stays. The band is
// kTotalBand, widened early on where the P-frames' cost at one weight wanders (RateCostWander): a
// drift seen early may turn, and the frames left may absorb it. Beyond the band the weight moves
// towards the one at which the P-frames left would meet the budget, kSteadyPull of the way a frame
// where the cost holds still and kWanderingPull where it wanders; all the way where the projection
// misses by far (a start weight far from the answer), and faster near the end, where few frames
// are left to take up a miss. The P-frames' size is carried between weights by the power learned
// from what they did (RateElasticity).
double MovieEncoder::PlannedRateStep(double share, uint64_t done) const {
    constexpr double kTotalBand = 0.01;      // of the budget
    constexpr double kDriftBand = 0.25;      // at the start, shrinking with the square of the part left
    constexpr double kSteadyPull = 0.25;     // of the way to the weight that meets the plan, a frame
    constexpr double kWanderingPull = 0.05;  // the same where the cost wanders
    constexpr double kFarMiss = 1.5;         // times the band: all the way at once
    constexpr double kEndMiss = 0.005;       // beyond the band: at least kEndFrames / frames left
    constexpr double kEndFrames = 8;
    const double power = RateElasticity();
    const double recent = RecentRateCost(power);
    const uint64_t firstDue = static_cast<uint64_t>(lastIFrameIndex_) + options_.keyint;
    const uint64_t due = options_.keyint && firstDue >= done && firstDue < options_.expectedFrames
                             ? (options_.expectedFrames - 1 - firstDue) / options_.keyint + 1
                             : 0;
    // An I-frame's weight follows the P-frames' unless it is set: where the weight has fallen since
    // the last one, its size grows by the same power (where it has risen, the last size is kept:
    // I-frames shrink less than that).
    const double iFrameScale =
        options_.iframeWeight >= 0 ? 1 : std::max(1.0, std::pow(lambda_ / lastIFrameWeight_, -kPriorRatePower));
    const double all = static_cast<double>(options_.expectedFrames);
    const double budget = share * all;
    const double pLeft = static_cast<double>(std::max<uint64_t>(1, options_.expectedFrames - done - due));
    const double left =
        budget - spentBytes_ - static_cast<double>(due) * static_cast<double>(lastIFrameBytes_) * iFrameScale;
    const double miss = std::fabs((budget - left + recent * pLeft) / budget - 1);
    // Content whose size hardly follows the weight gets less room: a miss left to the end would
    // take a long way of the weight there.
    const double elastic = std::min(1.0, power / kPriorRatePower);
    const double wander = RateCostWander(power);
    const double band = kTotalBand + kDriftBand * wander * (pLeft / all) * (pLeft / all) * elastic * elastic;
    if (miss <= band) return 1;
    double pull = kSteadyPull * (1 - wander) + kWanderingPull * wander;
    if (miss > kFarMiss * band) pull = 1;
    if (miss - band > kEndMiss) pull = std::max(pull, kEndFrames / pLeft);
    const double wanted = std::max(share / 4, std::min(4 * share, left / pLeft));
    return std::exp(std::min(1.0, pull) * std::log(recent / wanted) / power);
}

// How a P-frame's size follows its weight: the power p of size ~ weight^-p, fitted to the changes
// of size and weight from each steered P-frame to the next over the last kFitFrames, held towards
// kPriorRatePower where the weight has hardly moved (kPriorWeight counts as that many squared
// steps of log weight), and within kLeastPower..kMostPower.
double MovieEncoder::RateElasticity() const {
    constexpr double kPriorWeight = 0.02;
    constexpr double kLeastPower = 0.1;
    constexpr double kMostPower = 1.5;
    constexpr size_t kFitFrames = 48;
    double across = kPriorWeight * kPriorRatePower, along = kPriorWeight;
    const size_t first = rateHistory_.size() > kFitFrames ? rateHistory_.size() - kFitFrames : 1;
    for (size_t k = first; k < rateHistory_.size(); ++k) {
        const double dw = rateHistory_[k].logWeight - rateHistory_[k - 1].logWeight;
        const double ds = rateHistory_[k].logBytes - rateHistory_[k - 1].logBytes;
        across -= ds * dw;
        along += dw * dw;
    }
    return std::max(kLeastPower, std::min(kMostPower, across / along));
}

// The mean of steered P-frames [first, end) as they would have cost at the present weight, each
// carried there by `power`.
double MovieEncoder::RateCostAtPresentWeight(double power, size_t first, size_t end) const {
    const double logWeight = std::log(lambda_);
    double sum = 0;
    for (size_t k = first; k < end; ++k)
        sum += std::exp(rateHistory_[k].logBytes + power * (rateHistory_[k].logWeight - logWeight));
    return sum / static_cast<double>(end - first);
}

// What a P-frame costs at the present weight, by the last kRecentFrames steered ones.
double MovieEncoder::RecentRateCost(double power) const {
    constexpr size_t kRecentFrames = 16;
    const size_t n = rateHistory_.size();
    return RateCostAtPresentWeight(power, n > kRecentFrames ? n - kRecentFrames : 0, n);
}

// How far the P-frames' cost at one weight has wandered over the recent ones, 0 (still) to 1: the
// spread of the logarithms of the means of the last kBlocks blocks of kBlock frames, times
// kScale. Unknown (1) before two blocks are seen.
double MovieEncoder::RateCostWander(double power) const {
    constexpr size_t kBlock = 8, kBlocks = 8;
    constexpr double kScale = 10;
    const size_t n = rateHistory_.size();
    const size_t blocks = std::min(kBlocks, n / kBlock);
    if (blocks < 3) return 1;
    double least = HUGE_VAL, most = -HUGE_VAL;
    for (size_t b = 0; b < blocks; ++b) {
        const double level = std::log(RateCostAtPresentWeight(power, n - (b + 1) * kBlock, n - b * kBlock));
        least = std::min(least, level);
        most = std::max(most, level);
    }
    return std::min(1.0, kScale * (most - least));
}

// The cap per frame list: the spread option, and the largest list a ring of ringSectors plays from
// a file (movie_limits.h).
uint64_t MovieEncoder::FrameListCap() const {
    uint64_t cap = options_.spread ? options_.spread : UINT64_MAX;
    if (options_.ringSectors >= 2) cap = std::min(cap, LargestFrameListBytes(options_.ringSectors));
    return cap;
}

// The frame lists' bytes before any P-frame is placed: I-frames and sound stay in their own lists.
MovieEncoder::Layout MovieEncoder::LayOutFrameLists() const {
    const size_t n = frames_.size();
    Layout layout;
    layout.cap = FrameListCap();
    layout.used.assign(n, kListHeaderBytes);
    layout.pieces.resize(n);
    layout.whole.assign(n, false);
    for (size_t k = 0; k < n; ++k) {
        if (frames_[k].intra) layout.used[k] += ChunkBytes(4 + frames_[k].video.size());
        if (sound_.sampleRate) layout.used[k] += ChunkBytes(8 + frames_[k].sound.size());
    }
    return layout;
}

// Cuts P-frame k into pieces: sizes from its own list backwards, the earliest list taking the
// first bytes. No piece goes before the list of the last I-frame, so a player that starts at any
// I-frame's list finds every piece of the P-frames after it.
void MovieEncoder::SpreadPFrame(size_t k, Layout& layout) {
    const uint64_t cap = layout.cap;
    std::vector<uint64_t>& used = layout.used;
    const uint64_t size = frames_[k].video.size();
    std::vector<std::pair<size_t, uint64_t>> share;  // (list, bytes)
    uint64_t remaining = size;
    const uint64_t ownRoom = used[k] + kPieceHeaderBytes + 1 < cap ? cap - used[k] - kPieceHeaderBytes - 1 : 0;
    share.push_back({k, std::min(remaining, ownRoom)});
    remaining -= share.back().second;
    for (size_t j = k; j-- > 0 && remaining && k - j <= options_.spreadWindow;) {
        if (used[j] + kPieceHeaderBytes + kSmallestPiece + 1 <= cap) {
            const uint64_t room = cap - used[j] - kPieceHeaderBytes - 1;
            share.push_back({j, std::min(remaining, room)});
            remaining -= share.back().second;
        }
        if (frames_[j].intra) break;  // a player starting at this I-frame reads all that follows
    }
    if (remaining) {
        share.front().second += remaining;
        ++layout.overCap;
    }
    size_t offset = 0;
    for (size_t i = share.size(); i-- > 0;) {
        const size_t list = share[i].first;
        const size_t bytes = static_cast<size_t>(share[i].second);
        layout.pieces[list].push_back({static_cast<uint32_t>(k), offset, bytes});
        used[list] += ChunkBytes(12 + bytes);
        offset += bytes;
    }
    ++summary_.spreadFrames;
    summary_.pieces += static_cast<uint32_t>(share.size());
}

std::vector<uint8_t> MovieEncoder::WriteMovie(const Layout& layout) {
    MovieWriter writer(static_cast<float>(options_.rate.Value()), 0, options_.name, options_.info);
    VideoTrackSpec video;
    video.trackNumber = options_.videoTrack;
    video.width = width_;
    video.height = height_;
    if (width_ != inputWidth_ || height_ != inputHeight_) video.info = VisibleSizeLine(inputWidth_, inputHeight_);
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
    for (size_t k = 0; k < frames_.size(); ++k) {
        const Frame& f = frames_[k];
        writer.BeginFrame();
        if (f.intra)
            writer.IFrame(options_.videoTrack, f.video);
        else if (layout.whole[k])
            writer.PFrame(options_.videoTrack, f.video);
        for (const Piece& p : layout.pieces[k]) {
            const std::vector<uint8_t>& data = frames_[p.frame].video;
            writer.FramePiece(options_.videoTrack, p.frame, static_cast<uint32_t>(data.size()), data.data() + p.offset,
                              p.size);
        }
        if (sound_.sampleRate) writer.Sound(options_.soundTrack, f.soundDecoded, f.sound);
        writer.EndFrame();
        summary_.largestFrameList = std::max(summary_.largestFrameList, layout.used[k]);
        summary_.videoBytes += f.video.size();
        summary_.soundBytes += f.sound.size();
    }
    return writer.Finish();
}

// A frame this many dB below the frames around it is worth a warning.
constexpr double kDropWarningDb = 6.0;
constexpr size_t kMaxDropWarnings = 5;

void MovieEncoder::SummariseQuality() {
    const size_t n = frameError_.size();
    double all = 0, intra = 0, inter = 0;
    uint32_t intraCount = 0;
    summary_.framePsnr.resize(n);
    for (size_t k = 0; k < n; ++k) {
        all += frameError_[k];
        (frames_[k].intra ? intra : inter) += frameError_[k];
        intraCount += frames_[k].intra;
        summary_.framePsnr[k] = PsnrFromError(frameError_[k], frameSamples_);
        if (k == 0 || frameError_[k] > frameError_[summary_.worstFrame]) summary_.worstFrame = static_cast<uint32_t>(k);
    }
    const uint32_t interCount = static_cast<uint32_t>(n) - intraCount;
    summary_.meanPsnr = n ? PsnrFromError(all, frameSamples_ * n) : 0;
    summary_.iFramePsnr = intraCount ? PsnrFromError(intra, frameSamples_ * intraCount) : 0;
    summary_.pFramePsnr = interCount ? PsnrFromError(inter, frameSamples_ * interCount) : 0;
    summary_.worstFramePsnr = n ? summary_.framePsnr[summary_.worstFrame] : 0;

    // A frame far below both neighbours on each side (the two before and the two after) flashes.
    size_t drops = 0;
    for (size_t k = 0; k < n; ++k) {
        double around = 0;
        int count = 0;
        for (size_t j = k >= 2 ? k - 2 : 0; j <= k + 2 && j < n; ++j) {
            if (j == k) continue;
            around += frameError_[j];
            ++count;
        }
        if (!count) continue;
        const double aroundPsnr = PsnrFromError(around, frameSamples_ * count);
        if (summary_.framePsnr[k] >= aroundPsnr - kDropWarningDb) continue;
        if (++drops <= kMaxDropWarnings) {
            char text[160];
            snprintf(text, sizeof text, "frame %zu (%s) decodes at %.1f dB, %.1f dB below the frames around it", k,
                     frames_[k].intra ? "I-frame" : "P-frame", summary_.framePsnr[k],
                     aroundPsnr - summary_.framePsnr[k]);
            summary_.warnings.push_back(text);
        }
    }
    if (drops > kMaxDropWarnings)
        summary_.warnings.push_back(std::to_string(drops - kMaxDropWarnings) +
                                    " more frames fall as far below their neighbours");
}

// Sound and pictures of different lengths: the sound's end is dropped or silence fills in, which
// the user should hear of when it is more than a frame's worth.
void MovieEncoder::WarnOfSoundLength() {
    if (!sound_.sampleRate || frames_.empty()) return;
    const uint64_t have = samples_.size() / sound_.channels;
    const uint64_t placed = schedule_->ChunkStart(frames_.size());
    const uint64_t slack = schedule_->ChunkSamples(frames_.size() - 1);
    if (have > placed + slack || placed > have + slack) {
        char text[160];
        const double seconds = (static_cast<double>(have) - static_cast<double>(placed)) / sound_.sampleRate;
        if (seconds > 0)
            snprintf(text, sizeof text, "the sound is %.2f s longer than the pictures; its last %.2f s are left out",
                     seconds, seconds);
        else
            snprintf(text, sizeof text, "the sound is %.2f s shorter than the pictures; silence fills the last %.2f s",
                     -seconds, -seconds);
        summary_.warnings.push_back(text);
    }
}

std::vector<uint8_t> MovieEncoder::Finish(MovieEncodeSummary& summary) {
    Layout layout = LayOutFrameLists();
    for (size_t k = 0; k < frames_.size(); ++k) {
        if (frames_[k].intra) {
            if (layout.used[k] > layout.cap) ++layout.overCap;
            continue;
        }
        const uint64_t bytes = ChunkBytes(4 + frames_[k].video.size());
        if (layout.used[k] + bytes <= layout.cap) {
            layout.whole[k] = true;
            layout.used[k] += bytes;
        } else {
            SpreadPFrame(k, layout);
        }
    }
    if (layout.overCap) {
        summary_.warnings.push_back(std::to_string(layout.overCap) + " frame list(s) exceed the cap of " +
                                    std::to_string(layout.cap) + " bytes (I-frames and sound cannot be spread)");
    }
    std::vector<uint8_t> movie = WriteMovie(layout);
    SummariseQuality();
    WarnOfSoundLength();
    summary_.frames = static_cast<uint32_t>(frames_.size());
    summary_.bytes = movie.size();
    const double seconds = options_.rate.Value() > 0 ? frames_.size() / options_.rate.Value() : 0;
    summary_.bitRate = seconds > 0 ? 8.0 * movie.size() / seconds : 0;
    if (options_.bitRate > 0 && seconds > 0 && std::fabs(summary_.bitRate / options_.bitRate - 1) > 0.05) {
        char text[200];
        snprintf(text, sizeof text,
                 "the movie takes %.1f kbit/s, not the %.1f asked for (the weight ended at %.0f; too few frames "
                 "to steer, or pictures that cannot be coded in so few bits)",
                 summary_.bitRate / 1000, options_.bitRate / 1000, lambda_);
        summary_.warnings.push_back(text);
    }
    summary = summary_;
    return movie;
}

}  // namespace qb
