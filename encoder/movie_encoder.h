// The movie encoder: pictures (and optional sound) in, a whole movie out.
//
// Frame types: an I-frame first, then at the latest `keyint` frames after the last one, and
// wherever the P-frame would cost more than a fresh I-frame (a scene change; weighed only for a
// P-frame that copies or keeps less than half of the picture); P-frames otherwise.
// The encoder keeps its own copies of the two pictures a player holds, made by the library's own
// picture decoders from the payloads it writes, and predicts from those. Keep is used only once
// the buffer it reads holds a picture decoded since the last I-frame (from the second picture
// after it on), so a player that has just started, one that loops, one whose buffers start as
// noise and one that starts at any I-frame all show the same pictures.
//
// Sound: chunk k holds the samples from round(k x rate / fps) up to round((k + 1) x rate / fps),
// computed from the exact frame-rate fraction so the running total never drifts (SoundSchedule).
//
// Frame lists: with a byte cap per frame list (the `spread` option, or half a streaming ring), a
// P-frame that would push its frame list over the cap is cut into cfrm pieces, the last one in its
// own frame list and the others in the spare room of the frame lists before it, never before the
// list of the last I-frame: every I-frame is a point a player can start from.
#ifndef QB_ENCODER_MOVIE_ENCODER_H
#define QB_ENCODER_MOVIE_ENCODER_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pframe_encoder.h"
#include "rgb_image.h"
#include "sound_encoder.h"
#include "video/video_decoder_state.h"

namespace qb {

enum class SoundCoding : uint32_t { Pcm = 0, Adpcm = 1 };

// The sound given to the encoder.
struct SoundInput {
    uint32_t sampleRate = 0;  // 0: no sound track
    uint32_t channels = 0;    // of the input samples, 1 or 2
};

struct MovieEncoderOptions {
    FrameRate rate{30, 1};
    uint32_t keyint = 120;    // an I-frame at the latest this many frames after the last; 0: only the first
    bool sceneChange = true;  // an I-frame where it costs less than the P-frame
    double lambda = 300.0;    // P-frame weight of one bit against squared 8-bit channel error
    // Above 0: the bits per second the whole movie should take (pictures, sound and the file's
    // structure); the weight then starts at lambda and is steered frame by frame.
    double bitRate = 0;
    uint32_t expectedFrames = 0;  // the input's length when known (0: not), for steering near its end
    double iframeWeight = -1;     // I-frame rate weight; below 0: lambda / 4
    bool iframeQuick = false;     // I-frames with less search (IFrameEncoderOptions::quick)
    bool lossless = false;        // P-frames exact
    uint32_t searchCandidates = 12;
    double quickAccept = 0;      // see PFrameEncoderOptions
    uint32_t refreshPeriod = 0;  // see PFrameEncoderOptions; the phase is the frame's number
    bool quickWhole = false;     // see PFrameEncoderOptions
    bool exactWhole = false;     // see PFrameEncoderOptions
    bool weighAdd = true;        // see PFrameEncoderOptions
    uint32_t shortlist = 32;     // see PFrameEncoderOptions
    double cutMargin = 1.5;      // see PFrameEncoderOptions
    uint32_t smallestPart = 2;   // see PFrameEncoderOptions
    bool predictive = false;     // see PFrameEncoderOptions
    double predictBits = 0;      // see PFrameEncoderOptions
    uint32_t commonMotions = 0;  // see PFrameEncoderOptions
    uint32_t threads = 1;        // threads coding each P-frame; the movie does not depend on it
    uint32_t spread = 0;         // most bytes per frame list, 0: no cap
    uint32_t ringSectors = 0;    // 0: no ring to fit
    // Frame lists back that may take pieces. At most this many frames plus one are gathered at
    // once, each at most about 2.3 bytes per pixel, which keeps a player's pending bytes under 64
    // per pixel (the library's cap) and far under its 1024 pending frames.
    uint32_t spreadWindow = 24;
    SoundCoding soundCoding = SoundCoding::Adpcm;
    uint32_t soundBits = 16;     // 8 or 16
    uint32_t soundChannels = 0;  // 0: as the input
    std::string name;
    std::string info;
    uint32_t videoTrack = 1;
    uint32_t soundTrack = 1;
};

// The fast mode (qobz encode --fast): a block whose neighbours' displacement leaves at most 64 bits'
// worth of error, and no more than the neighbours' descriptions cost, takes it whole, with no
// search and no parts; the others try the neighbours' displacements, their own and the 16 most
// taken in the frame before and the ones around the best, and only those left with more than
// 1000 bits' worth of error search the whole motion table (a shorter shortlist); a displacement
// that is exact is taken whole at once. One block in 16, by turns, searches the whole motion table
// and is weighed in full whatever the others do, so that still areas are refined past their
// I-frame and blocks that the predictions miss find their displacement. Fewer displacements
// carried into the parts, fewer cuts tried, no copies with an added value; I-frames with less
// search.
inline void SetFastMode(MovieEncoderOptions& options) {
    options.quickAccept = 64;
    options.refreshPeriod = 16;
    options.quickWhole = true;
    options.exactWhole = true;
    options.weighAdd = false;
    options.predictive = true;
    options.predictBits = 1000;
    options.commonMotions = 16;
    options.shortlist = 16;
    options.searchCandidates = 4;
    options.cutMargin = 3;
    options.iframeQuick = true;
}

// The P-frame encoder's settings for a movie encoded with `options`, at the weight `lambda` (the
// movie's own, or the one rate control steers to).
PFrameEncoderOptions PFrameOptionsFor(const MovieEncoderOptions& options, double lambda);

struct MovieEncodeSummary {
    uint32_t frames = 0;
    uint32_t iFrames = 0;
    uint32_t pFrames = 0;
    uint32_t sceneChanges = 0;
    uint32_t spreadFrames = 0;  // P-frames cut into pieces
    uint32_t pieces = 0;
    uint64_t bytes = 0;
    uint64_t videoBytes = 0;
    uint64_t soundBytes = 0;
    // Picture quality as a host sees it: the pictures the library decodes (RGB565, each channel
    // widened to 8 bits by repeating its high bits) against the 8-bit input, over the visible
    // area. Each figure is the PSNR of the mean squared error over the frames it covers (not a
    // mean of per-frame dB, which a few perfect frames would lift).
    double meanPsnr = 0;      // every frame
    double iFramePsnr = 0;    // I-frames only (0 when there are none)
    double pFramePsnr = 0;    // P-frames only (0 when there are none)
    uint32_t worstFrame = 0;  // the frame of lowest PSNR
    double worstFramePsnr = 0;
    std::vector<double> framePsnr;      // per frame
    double bitRate = 0;                 // bits per second of the whole file
    uint64_t predictionMismatches = 0;  // P-frames whose decoded picture differed from the prediction
    uint64_t actionPixels[7] = {};      // P-frame pixels by block action
    uint64_t largestFrameList = 0;
    std::vector<std::string> warnings;
};

class MovieEncoder {
public:
    // width and height: the input picture size (padded up to multiples of 16 inside). sound may
    // have sampleRate 0 for a movie without sound.
    MovieEncoder(const MovieEncoderOptions& options, uint32_t width, uint32_t height, const SoundInput& sound);
    ~MovieEncoder();

    // Sound samples to lay along the pictures: 16-bit, interleaved as the input's channels. May be
    // called before or between frames; what has not been placed when the movie ends is dropped,
    // and frames with no samples yet left get silence.
    void AddSound(const int16_t* samples, size_t frames);

    // Encodes one picture of the input size. False (with error set) for a picture of another size
    // or when the movie would grow past what a RIFF file can hold.
    bool AddFrame(const RgbImage& picture, std::string* error);

    // Lays out the frames and returns the whole movie.
    std::vector<uint8_t> Finish(MovieEncodeSummary& summary);

    uint32_t CodedWidth() const { return width_; }
    uint32_t CodedHeight() const { return height_; }
    uint32_t FramesDone() const { return static_cast<uint32_t>(frames_.size()); }
    // The decoded picture of the last frame (CodedWidth x CodedHeight).
    const uint16_t* LastDecoded() const { return recent_; }

private:
    struct Frame {
        bool intra = false;
        std::vector<uint8_t> video;
        std::vector<uint8_t> sound;
        uint32_t soundDecoded = 0;
    };

    // The frame lists' layout: which frame list holds each P-frame whole or which pieces of it.
    struct Piece {
        uint32_t frame;  // the P-frame the piece belongs to
        size_t offset;   // within its payload
        size_t size;
    };
    struct Layout {
        uint64_t cap = UINT64_MAX;               // most bytes per frame list
        std::vector<uint64_t> used;              // bytes of each frame list
        std::vector<std::vector<Piece>> pieces;  // by frame list
        std::vector<bool> whole;                 // P-frame written as one pfrm
        uint32_t overCap = 0;                    // frame lists left over the cap
    };

    void CodeSound(Frame& frame, uint64_t first, uint64_t count);
    uint64_t FrameListCap() const;
    Layout LayOutFrameLists() const;
    void SpreadPFrame(size_t k, Layout& layout);
    std::vector<uint8_t> WriteMovie(const Layout& layout);
    void SummariseQuality();
    void WarnOfSoundLength();
    void SteerRate(const Frame& frame, uint64_t frameBytes);
    double PlannedRateStep(double share, uint64_t done) const;
    double RateElasticity() const;
    double RateCostAtPresentWeight(double power, size_t first, size_t end) const;
    double RecentRateCost(double power) const;
    double RateCostWander(double power) const;

    MovieEncoderOptions options_;
    uint32_t inputWidth_, inputHeight_;
    uint32_t width_, height_;
    SoundInput sound_;
    uint32_t outChannels_ = 0;
    std::unique_ptr<SoundEncoder> soundEncoder_;
    std::unique_ptr<SoundSchedule> schedule_;
    PFrameDecoder decoder_{};
    std::vector<uint16_t> buffers_;
    uint16_t* recent_;
    uint16_t* other_;
    std::vector<uint16_t> target_;
    std::vector<uint16_t> predicted_;
    std::vector<uint8_t> motion_;  // each block's displacement in the last P-frame
    RgbImage padded_;
    std::vector<Frame> frames_;
    std::vector<int16_t> samples_;  // the input sound, interleaved
    uint64_t lastIFrameBytes_ = 0;
    uint32_t lastIFrameIndex_ = 0;
    uint64_t movieBytes_ = 0;         // an upper bound of the movie's size so far
    std::vector<double> frameError_;  // squared error of each decoded frame against its input
    double frameSamples_ = 0;         // channel samples of one frame's visible area
    double lambda_ = 0;               // the steered weight when a bit rate is set
    double spentBytes_ = 0;
    double lastIFrameWeight_ = 1;  // the weight the last I-frame was coded at
    // Each steered P-frame's size and weight (logarithms), in order.
    struct RateSample {
        double logBytes, logWeight;
    };
    std::vector<RateSample> rateHistory_;
    MovieEncodeSummary summary_;
    std::unique_ptr<WorkerPool> pool_;  // the threads coding each picture, when more than one
};

}  // namespace qb

#endif  // QB_ENCODER_MOVIE_ENCODER_H
