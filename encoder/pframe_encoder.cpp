// P-frame encoding by a rate-distortion choice per block, see pframe_encoder.h.
//
// Per 8x8 block: a search over the motion table (squared error of every displacement whose source
// lies inside the picture, over two rows first when a shortlist is asked for, then over the whole
// block), then the best few displacements of the whole block and of each quarter go on to the
// block's parts; a block that an unmoved copy or a keep already gets nearly right is not searched.
// Errors of every part a block can be cut into (225 rectangles of sides 1, 2, 4 and 8, the 1x1 ones
// being the pixels) are summed from the pixels up, once per candidate; the cheapest description of
// every rectangle is then found with its halves, each rectangle solved once.
#include "pframe_encoder.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "common/bytes.h"
#include "pframe_encoder_kernels.h"
#include "video/pframe_decoder.h"
#include "worker_pool.h"

namespace qb {
namespace {

constexpr double kInfinite = std::numeric_limits<double>::infinity();

// Bits of every action of every block size (log2 of the sides), so the solver looks them up.
struct ActionBits {
    uint32_t bits[4][4][7];
    ActionBits() {
        for (int lw = 0; lw < 4; ++lw)
            for (int lh = 0; lh < 4; ++lh)
                for (int a = 0; a < 7; ++a)
                    bits[lw][lh][a] = PBlockActionBits(1u << lw, 1u << lh, static_cast<PBlockAction>(a));
    }
    uint32_t Of(int lw, int lh, PBlockAction action) const { return bits[lw][lh][static_cast<int>(action)]; }
};
const ActionBits kActionBits;

// For every displacement of the motion table, the nearest others (by distance in pixels, ties to
// the lower index): where the table is dense, the eight around it.
struct NearbyMotions {
    static constexpr int kNearby = 8;
    uint8_t of[256][kNearby];
    NearbyMotions() {
        int32_t dx[256], dy[256];
        for (int i = 0; i < 256; ++i) MotionDisplacement(static_cast<uint8_t>(i), dx[i], dy[i]);
        for (int i = 0; i < 256; ++i) {
            int64_t keys[255];
            int n = 0;
            for (int j = 0; j < 256; ++j) {
                if (j == i) continue;
                const int64_t d = (dx[j] - dx[i]) * (dx[j] - dx[i]) + (dy[j] - dy[i]) * (dy[j] - dy[i]);
                keys[n++] = d * 256 + j;
            }
            std::partial_sort(keys, keys + kNearby, keys + n);
            for (int k = 0; k < kNearby; ++k) of[i][k] = static_cast<uint8_t>(keys[k] & 255);
        }
    }
};
const NearbyMotions& Nearby() {
    static const NearbyMotions nearby;
    return nearby;
}

// n / d rounded to the nearest integer, halves away from zero (d > 0).
inline int32_t RoundDivide(int32_t n, int32_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

// Moves the k smallest of n distinct keys to the front of keys, in no particular order: a
// selection whose partitions do not branch on the keys, so random rankings cost no mispredictions.
void SelectSmallest(int64_t* keys, int n, int k) {
    int64_t right[256];
    int lo = 0, hi = n;  // keys before lo are among the k smallest, keys from hi on are not
    while (lo < k && k < hi && hi - lo > 8) {
        // The median of three distinct keys leaves at least one key on each side.
        const int64_t a = keys[lo], b = keys[lo + (hi - lo) / 2], c = keys[hi - 1];
        const int64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        int below = 0, above = 0;
        for (int i = lo; i < hi; ++i) {
            const int64_t x = keys[i];
            const int less = x < pivot;
            keys[lo + below] = x;
            right[above] = x;
            below += less;
            above += 1 - less;
        }
        memcpy(keys + lo + below, right, static_cast<size_t>(above) * sizeof(int64_t));
        if (lo + below >= k)
            hi = lo + below;
        else
            lo += below;
    }
    if (lo < k && k < hi) std::sort(keys + lo, keys + hi);
}

struct Decision {
    double cost = 0;
    uint32_t block = 0;  // the block it was solved for (BlockCoder::blocks_), 0: none yet
    PBlockAction action = PBlockAction::Keep;
    uint8_t motion = 0;
    uint16_t first = 0;
    uint16_t second = 0;
};

// A pixel's channels in 8-bit steps (red and blue x 8, green x 4), so that a pixel's error is the
// plain sum of three squared differences.
inline int16_t RedSteps(uint16_t p) { return static_cast<int16_t>((p >> 11) * 8); }
inline int16_t GreenSteps(uint16_t p) { return static_cast<int16_t>(((p >> 5) & 63) * 4); }
inline int16_t BlueSteps(uint16_t p) { return static_cast<int16_t>((p & 31) * 8); }

// A picture's channels in 8-bit steps, each in a plane of its own.
struct ChannelPlanes {
    // Left uninitialised until filled: every sample is written before it is read.
    std::unique_ptr<int16_t[]> red, green, blue;
    void Allocate(size_t count) {
        red.reset(new int16_t[count]);
        green.reset(new int16_t[count]);
        blue.reset(new int16_t[count]);
    }
    // Samples [begin, end) from the picture's pixels.
    void Fill(const uint16_t* picture, size_t begin, size_t end) {
        // Unaliased, so that compilers take the loop in vectors.
        const uint16_t* __restrict in = picture;
        int16_t* __restrict r = red.get();
        int16_t* __restrict g = green.get();
        int16_t* __restrict b = blue.get();
        for (size_t i = begin; i < end; ++i) {
            r[i] = RedSteps(in[i]);
            g[i] = GreenSteps(in[i]);
            b[i] = BlueSteps(in[i]);
        }
    }
};

// What the coders of one frame share: the channels of the recent picture (the older one is read
// only at each block's own place, see CodeBlock), and the displacement each block found, which its
// neighbours may try first.
struct FrameShared {
    ChannelPlanes recent;
    std::vector<uint8_t> blockMotion;
    std::vector<double> blockCost;                         // the cost of each block's description
    const std::vector<uint8_t>* previousMotion = nullptr;  // blockMotion of the frame before, or null
    // The displacements most blocks of the frame before took, most taken first (zero left out).
    std::vector<uint8_t> commonMotions;
    uint32_t blocksPerRow = 0;
    // Blocks finished in each row of blocks, for coders that look at the row above; a cache line
    // each, so that a row's progress does not disturb the readers of its neighbours'.
    struct alignas(64) RowProgress {
        std::atomic<uint32_t> done{0};
    };
    std::unique_ptr<RowProgress[]> rowProgress;

    // The planes are allocated here and filled by the coding threads (FillRows).
    FrameShared(const uint16_t* recentPicture, const PFrameDecoder& decoder)
        : recentPicture_(recentPicture), width_(decoder.width) {
        const size_t count = static_cast<size_t>(decoder.width) * decoder.height;
        recent.Allocate(count);
        blocksPerRow = decoder.width / 8;
        blockMotion.assign(static_cast<size_t>(blocksPerRow) * (decoder.height / 8), 0);
        blockCost.assign(blockMotion.size(), 0.0);
        rowProgress.reset(new RowProgress[decoder.height / 8]);
    }
    // Fills the planes' rows of pixels of the rows of blocks [first, end).
    void FillRows(uint32_t first, uint32_t end) {
        const size_t begin = static_cast<size_t>(first) * 8 * width_, stop = static_cast<size_t>(end) * 8 * width_;
        recent.Fill(recentPicture_, begin, stop);
    }

private:
    const uint16_t* recentPicture_;
    uint32_t width_;
};

class BlockCoder {
public:
    BlockCoder(const uint16_t* target, const uint16_t* recent, const uint16_t* older, const PFrameDecoder& decoder,
               const PFrameEncoderOptions& options, FrameShared& shared)
        : target_(target),
          recent_(recent),
          older_(older),
          decoder_(decoder),
          options_(options),
          width_(decoder.width),
          pixelCount_(static_cast<int64_t>(decoder.width) * decoder.height),
          red_(shared.recent.red.get()),
          green_(shared.recent.green.get()),
          blue_(shared.recent.blue.get()),
          blockMotion_(shared.blockMotion),
          blockCost_(shared.blockCost),
          previousMotion_(shared.previousMotion),
          commonMotions_(shared.commonMotions),
          blocksPerRow_(shared.blocksPerRow) {
        lambda_ = options.lossless ? 1.0 : options.lambda;
    }

    void CodeBlock(uint32_t bx, uint32_t by, PFrameWriter& writer, uint16_t* predicted, PFrameStats& stats);

private:
    SourceBlock At(int64_t source) const {
        const size_t s = static_cast<size_t>(source);
        return SourceBlock{&red_[s], &green_[s], &blue_[s], width_};
    }
    int32_t SourceError(int64_t source, int32_t* e) const { return PixelErrors(At(source), t_, e); }
    bool Search(uint32_t bx, uint32_t by);
    bool TakeWhole(uint8_t motion, int32_t error);
    // Whether the block of `picture` equals the target's, compared eight bytes at a time over the
    // whole block (most blocks of most pictures are unchanged, so an early exit gains little).
    bool SameBlock(const uint16_t* picture) const {
        uint64_t differ = 0;
        for (int r = 0; r < 8; ++r) {
            const uint16_t* a = target_ + TargetIndex(0, r);
            const uint16_t* b = picture + TargetIndex(0, r);
            uint64_t a0, a1, b0, b1;
            memcpy(&a0, a, 8);
            memcpy(&a1, a + 4, 8);
            memcpy(&b0, b, 8);
            memcpy(&b1, b + 4, 8);
            differ |= (a0 ^ b0) | (a1 ^ b1);
        }
        return differ == 0;
    }
    double Cost(double distortion, uint32_t bits) const {
        if (options_.lossless) return distortion > 0 ? kInfinite : bits;
        return distortion + lambda_ * bits;
    }
    const Decision& Solve(int x, int y, int lw, int lh);
    double AddError(int64_t source, int x, int y, int w, int h, uint16_t v) const;
    void Emit(int x, int y, int lw, int lh, PFrameWriter& writer, uint16_t* predicted, PFrameStats& stats);

    size_t TargetIndex(int x, int y) const { return block_ + static_cast<size_t>(y) * width_ + x; }
    // The channels of picture's pixels at the block, in 8-bit steps.
    void ChannelsOf(const uint16_t* picture, TargetBlock& block) const {
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                const uint16_t p = picture[TargetIndex(c, r)];
                block.r[r * 8 + c] = RedSteps(p);
                block.g[r * 8 + c] = GreenSteps(p);
                block.b[r * 8 + c] = BlueSteps(p);
            }
        }
    }

    const uint16_t* target_;
    const uint16_t* recent_;
    const uint16_t* older_;
    const PFrameDecoder& decoder_;
    const PFrameEncoderOptions& options_;
    uint32_t width_;
    int64_t pixelCount_;
    double lambda_;
    const int16_t* red_;
    const int16_t* green_;
    const int16_t* blue_;

    // Per block.
    size_t block_ = 0;  // pixel index of the block's first pixel
    TargetBlock t_;
    std::vector<uint8_t> candidates_;
    std::vector<int32_t> candidateSums_;  // kRects per candidate
    int32_t keepSums_[kRects];
    int32_t targetSums_[4][kRects];  // of the target's red, green and blue, and of their squares
    Decision decisions_[kRects];
    uint32_t blocks_ = 0;                // blocks begun by this coder (at most one frame's, far below 2^32)
    std::vector<uint8_t>& blockMotion_;  // per 8x8 block of this frame: the whole block's best displacement
    std::vector<double>& blockCost_;     // per 8x8 block of this frame: the cost of its description
    const std::vector<uint8_t>* previousMotion_;
    const std::vector<uint8_t>& commonMotions_;
    uint32_t blocksPerRow_;
};

// Appends what `part` holds (the description of some blocks) to `whole`, stream by stream.
void AppendStreams(const PFrameWriter& part, PFrameWriter& whole) {
    const std::vector<uint8_t> bytes = part.Finish();
    const uint32_t bitBytes = LoadLe32(&bytes[kPFrameBitBytesOffset]);
    const uint32_t wordBytes = LoadLe32(&bytes[kPFrameWordBytesOffset]);
    const uint8_t* bits = &bytes[kPFrameStreamsOffset];
    for (uint64_t done = 0; done < part.BitCount(); done += 32) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(32, part.BitCount() - done));
        whole.PutBits(LoadLe32(bits + done / 8) >> (32 - n), n);
    }
    const uint8_t* words = bits + bitBytes;
    for (uint32_t i = 0; i < wordBytes; i += 2) whole.PutWord(LoadLe16(words + i));
    for (const uint8_t* m = words + wordBytes; m < bytes.data() + bytes.size(); ++m) whole.PutMotion(*m);
}

// Describes the block whole by a displaced copy of the given error, or by a keep where that costs
// less.
bool BlockCoder::TakeWhole(uint8_t motion, int32_t error) {
    const int whole = kRectIndex.At(0, 0, 3, 3);
    Decision& d = decisions_[whole];
    d.cost = Cost(error, kActionBits.Of(3, 3, PBlockAction::CopyDisplaced));
    d.action = PBlockAction::CopyDisplaced;
    d.motion = motion;
    if (older_) {
        const double keep = Cost(keepSums_[whole], kActionBits.Of(3, 3, PBlockAction::Keep));
        if (keep < d.cost) {
            d.cost = keep;
            d.action = PBlockAction::Keep;
            d.motion = 0;
        }
    }
    return true;
}

// Chooses the displacements whose rectangles the solver considers: the best whole-block ones and
// the best one of each quarter, always including displacement 0 when it is inside the picture.
bool BlockCoder::Search(uint32_t bx, uint32_t by) {
    struct Scored {
        int32_t total;
        int32_t quarter[4];
        uint8_t motion;
    };
    Scored scored[256];
    int count = 0;
    const int64_t span = 7 * static_cast<int64_t>(width_) + 8;
    int32_t e[64];
    auto inside = [&](uint8_t m) {
        const int64_t s = static_cast<int64_t>(block_) + decoder_.motion.offset[m];
        return s >= 0 && s + span <= pixelCount_;
    };
    const size_t blockIndex = static_cast<size_t>(by / 8) * blocksPerRow_ + bx / 8;

    // The displacements of the blocks to the left and above usually hold for this one too; when one
    // of them leaves at most `quickAccept` bits' worth of error (none in lossless mode), the search
    // is skipped: it could gain no more than that. A block whose turn it is to be refreshed is
    // searched in full all the same.
    const bool refresh =
        options_.refreshPeriod > 1 && (options_.refreshPhase + bx / 8 + 3 * (by / 8)) % options_.refreshPeriod == 0;
    if (options_.lossless || options_.quickAccept > 0) {
        uint8_t predicted[4];
        int n = 0;
        if (bx) predicted[n++] = blockMotion_[blockIndex - 1];
        if (by) predicted[n++] = blockMotion_[blockIndex - blocksPerRow_];
        if (by && bx + 8 < decoder_.width) predicted[n++] = blockMotion_[blockIndex - blocksPerRow_ + 1];
        int32_t bestError = INT32_MAX;
        uint8_t best = 0;
        for (int i = 0; i < n; ++i) {
            if (!inside(predicted[i])) continue;
            const int32_t error = SourceError(static_cast<int64_t>(block_) + decoder_.motion.offset[predicted[i]], e);
            if (error < bestError) {
                bestError = error;
                best = predicted[i];
            }
        }
        double acceptable = options_.lossless ? 0.0 : options_.quickAccept * lambda_;
        if (options_.quickWhole && (bx || by)) {
            // Taken whole, a block gives up at most its error: no more than its neighbours' whole
            // descriptions cost, so that smooth pictures, whose blocks cost little, are searched.
            double around = 0;
            int known = 0;
            if (bx) around += blockCost_[blockIndex - 1], ++known;
            if (by) around += blockCost_[blockIndex - blocksPerRow_], ++known;
            acceptable = std::min(acceptable, around / known);
        }
        if (bestError <= acceptable && !refresh) {
            blockMotion_[blockIndex] = best;
            if (options_.quickWhole && !options_.lossless) return TakeWhole(best, bestError);
            candidates_.assign(1, best);
            if (best != 0) candidates_.push_back(0);
            candidateSums_.resize(candidates_.size() * kRects);
            for (size_t i = 0; i < candidates_.size(); ++i) {
                SourceError(static_cast<int64_t>(block_) + decoder_.motion.offset[candidates_[i]], e);
                SumRectangles(e, &candidateSums_[i * kRects]);
            }
            return false;
        }
    }

    // The predictive search: the neighbours' displacements and the block's own in the frame
    // before, then the ones around the best while they do better.
    bool tried[256] = {};
    bool searchAll = true;
    if (options_.predictive && !options_.lossless) {
        auto score = [&](uint8_t m) {
            if (tried[m]) return;
            tried[m] = true;
            if (!inside(m)) return;
            Scored& sc = scored[count++];
            sc.motion = m;
            QuarterErrors(At(static_cast<int64_t>(block_) + decoder_.motion.offset[m]), t_, sc.quarter);
            sc.total = sc.quarter[0] + sc.quarter[1] + sc.quarter[2] + sc.quarter[3];
        };
        score(0);
        if (bx) score(blockMotion_[blockIndex - 1]);
        if (by) score(blockMotion_[blockIndex - blocksPerRow_]);
        if (by && bx + 8 < decoder_.width) score(blockMotion_[blockIndex - blocksPerRow_ + 1]);
        if (previousMotion_) score((*previousMotion_)[blockIndex]);
        for (uint8_t m : commonMotions_) score(m);
        auto bestScored = [&] {
            int best = 0;
            for (int i = 1; i < count; ++i)
                if (scored[i].total < scored[best].total ||
                    (scored[i].total == scored[best].total && scored[i].motion < scored[best].motion))
                    best = i;
            return best;
        };
        int best = bestScored();
        for (int step = 0; step < 16 && count > 0 && scored[best].total > 0; ++step) {
            const uint8_t centre = scored[best].motion;
            for (uint8_t m : Nearby().of[centre]) score(m);
            best = bestScored();
            if (scored[best].motion == centre) break;
        }
        if (count > 0 && scored[best].total == 0 && options_.exactWhole) {
            blockMotion_[blockIndex] = scored[best].motion;
            return TakeWhole(scored[best].motion, 0);
        }
        searchAll = refresh || count == 0 || scored[best].total > options_.predictBits * lambda_;
    }

    if (!searchAll) {
        // The predicted displacements are the candidates.
    } else if (options_.shortlist > 0 && options_.shortlist < 256) {
        // A first ranking by two rows of the block, then the whole block's error of the best few.
        // The displacements of the blocks to the left and above, and no displacement, always make
        // the shortlist: moving content shares them, and two rows may miss that.
        bool neighbour[256] = {};
        neighbour[0] = true;
        if (bx) neighbour[blockMotion_[blockIndex - 1]] = true;
        if (by) neighbour[blockMotion_[blockIndex - blocksPerRow_]] = true;
        if (by && bx + 8 < decoder_.width) neighbour[blockMotion_[blockIndex - blocksPerRow_ + 1]] = true;
        // Keys of error and then displacement index, so the shortlist is the same whatever the
        // library's selection does with ties.
        int64_t keys[256];
        int roughCount = 0;
        // A displacement that reproduces the block ends the search (the neighbours' ones, which
        // rank first unmeasured, the quick accept has tried).
        const bool exact = options_.exactWhole && !options_.lossless;
        for (int m = 0; m < 256; ++m) {
            const int64_t s = static_cast<int64_t>(block_) + decoder_.motion.offset[m];
            if (tried[m] || s < 0 || s + span > pixelCount_) continue;
            const int32_t error = neighbour[m] ? -1 : RankError(At(s), t_);
            if (exact && error == 0 && SourceError(s, e) == 0) {
                blockMotion_[blockIndex] = static_cast<uint8_t>(m);
                return TakeWhole(static_cast<uint8_t>(m), 0);
            }
            keys[roughCount++] = static_cast<int64_t>(error) * 256 + m;
        }
        const int kept = std::min<int>(roughCount, static_cast<int>(options_.shortlist));
        SelectSmallest(keys, roughCount, kept);
        for (int i = 0; i < kept; ++i) {
            Scored& sc = scored[count++];
            sc.motion = static_cast<uint8_t>(keys[i] & 255);
            QuarterErrors(At(static_cast<int64_t>(block_) + decoder_.motion.offset[sc.motion]), t_, sc.quarter);
            sc.total = sc.quarter[0] + sc.quarter[1] + sc.quarter[2] + sc.quarter[3];
        }
    } else {
        for (int m = 0; m < 256; ++m) {
            const int64_t s = static_cast<int64_t>(block_) + decoder_.motion.offset[m];
            if (tried[m] || s < 0 || s + span > pixelCount_) continue;
            Scored& sc = scored[count++];
            sc.motion = static_cast<uint8_t>(m);
            QuarterErrors(At(s), t_, sc.quarter);
            sc.total = sc.quarter[0] + sc.quarter[1] + sc.quarter[2] + sc.quarter[3];
            if (sc.total == 0 && options_.exactWhole && !options_.lossless) {
                blockMotion_[blockIndex] = sc.motion;
                return TakeWhole(sc.motion, 0);
            }
        }
    }
    candidates_.clear();
    auto add = [&](uint8_t m) {
        if (std::find(candidates_.begin(), candidates_.end(), m) == candidates_.end()) candidates_.push_back(m);
    };
    const int keepBest = std::min<int>(count, static_cast<int>(std::max<uint32_t>(1, options_.searchCandidates)));
    // Ties go to the lower displacement index, so the choice never depends on the library's sort.
    std::partial_sort(scored, scored + keepBest, scored + count, [](const Scored& a, const Scored& b) {
        return a.total != b.total ? a.total < b.total : a.motion < b.motion;
    });
    for (int i = 0; i < keepBest; ++i) add(scored[i].motion);
    if (count) blockMotion_[blockIndex] = scored[0].motion;
    for (int q = 0; q < 4; ++q) {
        int best = -1;
        for (int i = 0; i < count; ++i)
            if (best < 0 || scored[i].quarter[q] < scored[best].quarter[q] ||
                (scored[i].quarter[q] == scored[best].quarter[q] && scored[i].motion < scored[best].motion))
                best = i;
        if (best >= 0) add(scored[best].motion);
    }
    candidateSums_.resize(candidates_.size() * kRects);
    for (size_t i = 0; i < candidates_.size(); ++i) {
        SourceError(static_cast<int64_t>(block_) + decoder_.motion.offset[candidates_[i]], e);
        SumRectangles(e, &candidateSums_[i * kRects]);
    }
    return false;
}

// Squared error of a displaced copy with v added, modelled on the decoder's pair arithmetic.
double BlockCoder::AddError(int64_t source, int x, int y, int w, int h, uint16_t v) const {
    double sum = 0;
    const uint32_t add = v * 0x10001u;
    for (int r = 0; r < h; ++r) {
        const size_t s = static_cast<size_t>(source) + static_cast<size_t>(y + r) * width_ + x;
        const size_t t = TargetIndex(x, y + r);
        if (w == 1) {
            sum += PixelError(static_cast<uint16_t>(recent_[s] + v), target_[t]);
            continue;
        }
        for (int c = 0; c < w; c += 2) {
            const uint32_t pair = (recent_[s + c] | (static_cast<uint32_t>(recent_[s + c + 1]) << 16)) + add;
            sum += PixelError(static_cast<uint16_t>(pair), target_[t + c]);
            sum += PixelError(static_cast<uint16_t>(pair >> 16), target_[t + c + 1]);
        }
    }
    return sum;
}

const Decision& BlockCoder::Solve(int x, int y, int lw, int lh) {
    Decision& d = decisions_[kRectIndex.At(x, y, lw, lh)];
    if (d.block == blocks_) return d;
    d.block = blocks_;
    const int w = 1 << lw, h = 1 << lh;
    const int rect = kRectIndex.At(x, y, lw, lh);
    d.cost = kInfinite;
    auto consider = [&](double cost, PBlockAction action, uint8_t motion, uint16_t first, uint16_t second) {
        if (cost < d.cost) {
            d.cost = cost;
            d.action = action;
            d.motion = motion;
            d.first = first;
            d.second = second;
        }
    };
    // Cheap descriptions first; a costlier one is tried only while its bits alone cost less than
    // the best so far, since error only adds to that.
    auto rateOnly = [&](PBlockAction action) {
        const double bits = kActionBits.Of(lw, lh, action);
        return options_.lossless ? bits : lambda_ * bits;
    };
    if (older_)
        consider(Cost(keepSums_[rect], kActionBits.Of(lw, lh, PBlockAction::Keep)), PBlockAction::Keep, 0, 0, 0);

    // Displaced copies; the two best go on to the copy with an added value.
    // (Errors stay far below INT32_MAX, which stands for none yet; ties keep the earlier one.)
    int best[2] = {-1, -1};
    int32_t bestError[2] = {INT32_MAX, INT32_MAX};
    const int32_t* sums = candidateSums_.data() + rect;
    for (size_t i = 0; i < candidates_.size(); ++i, sums += kRects) {
        const int32_t e = *sums;
        if (e < bestError[0]) {
            best[1] = best[0];
            bestError[1] = bestError[0];
            best[0] = static_cast<int>(i);
            bestError[0] = e;
        } else if (e < bestError[1]) {
            best[1] = static_cast<int>(i);
            bestError[1] = e;
        }
    }
    if (best[0] >= 0) {
        consider(Cost(candidateSums_[best[0] * kRects + rect], kActionBits.Of(lw, lh, PBlockAction::CopyDisplaced)),
                 PBlockAction::CopyDisplaced, candidates_[best[0]], 0, 0);
    }
    const uint32_t addBits = kActionBits.Of(lw, lh, PBlockAction::CopyDisplacedAdd);
    const int32_t n = w * h;
    for (int b : best) {
        if (!options_.weighAdd && !options_.lossless) break;
        if (rateOnly(PBlockAction::CopyDisplacedAdd) >= d.cost) break;
        if (b < 0 || candidateSums_[b * kRects + rect] == 0) continue;
        const uint8_t m = candidates_[b];
        const int64_t source = static_cast<int64_t>(block_) + decoder_.motion.offset[m];
        // The mean change of each channel, and the change that makes the first pixel exact.
        int32_t dr = 0, dg = 0, db = 0;
        for (int r = 0; r < h; ++r) {
            const size_t s = static_cast<size_t>(source) + static_cast<size_t>(y + r) * width_ + x;
            const int k = (y + r) * 8 + x;
            for (int c = 0; c < w; ++c) {
                dr += t_.r[k + c] - red_[s + c];
                dg += t_.g[k + c] - green_[s + c];
                db += t_.b[k + c] - blue_[s + c];
            }
        }
        // Neither value can do better than the best constant change of each channel (short of
        // wrapping round), which leaves the error less the squared mean change of each channel.
        const double leastError =
            candidateSums_[b * kRects + rect] -
            (static_cast<double>(dr) * dr + static_cast<double>(dg) * dg + static_cast<double>(db) * db) / n;
        if (Cost(std::max(0.0, leastError), addBits) >= d.cost) continue;
        const size_t s0 = static_cast<size_t>(source) + static_cast<size_t>(y) * width_ + x;
        const uint16_t values[2] = {
            static_cast<uint16_t>(RoundDivide(dr, 8 * n) * 2048 + RoundDivide(dg, 4 * n) * 32 + RoundDivide(db, 8 * n)),
            static_cast<uint16_t>(target_[TargetIndex(x, y)] - recent_[s0])};
        for (int i = 0; i < 2; ++i) {
            if (i == 1 && values[1] == values[0]) break;
            consider(Cost(AddError(source, x, y, w, h, values[i]), addBits), PBlockAction::CopyDisplacedAdd, m,
                     values[i], 0);
        }
    }

    // Fill with the mean colour; its error from the rectangle's sums of the target's channels and
    // of their squares.
    if (rateOnly(PBlockAction::Fill) < d.cost) {
        const int32_t sr = targetSums_[0][rect], sg = targetSums_[1][rect], sb = targetSums_[2][rect];
        const int32_t vr = RoundDivide(sr, 8 * n), vg = RoundDivide(sg, 4 * n), vb = RoundDivide(sb, 8 * n);
        const uint16_t v = static_cast<uint16_t>((vr << 11) | (vg << 5) | vb);
        const int64_t e = static_cast<int64_t>(targetSums_[3][rect]) -
                          2 * (static_cast<int64_t>(8 * vr) * sr + static_cast<int64_t>(4 * vg) * sg +
                               static_cast<int64_t>(8 * vb) * sb) +
                          static_cast<int64_t>(n) * (64 * vr * vr + 16 * vg * vg + 64 * vb * vb);
        consider(Cost(static_cast<double>(e), kActionBits.Of(lw, lh, PBlockAction::Fill)), PBlockAction::Fill, 0, v, 0);
    }

    if (w * h == 2) {
        const uint16_t first = target_[TargetIndex(x, y)];
        const uint16_t second = target_[TargetIndex(x + (w == 2), y + (h == 2))];
        consider(Cost(0, kActionBits.Of(lw, lh, PBlockAction::FillEach)), PBlockAction::FillEach, 0, first, second);
        return d;
    }

    // Cuts. Blocks with both sides 2 or more cut either way; the others along their long side.
    // Halves below the smallest part asked for are not weighed (every size in lossless mode, which
    // needs the pixel-by-pixel fills).
    const bool halvesAllowed = options_.lossless || w * h >= 2 * static_cast<int>(options_.smallestPart);
    const bool topBottom = halvesAllowed && h >= 2 && (w >= 2 || h > 2);
    const bool leftRight = halvesAllowed && w >= 2 && (h >= 2 || w > 2);
    // A half costs at least its cheapest code: keep when allowed, else a copy.
    auto leastHalf = [&](int hw, int hh) {
        const double bits = kActionBits.Of(hw, hh, older_ ? PBlockAction::Keep : PBlockAction::CopyDisplaced);
        return options_.lossless ? bits : lambda_ * bits;
    };
    // A cut is weighed only while the bits it needs at least, times the margin, cost less than
    // the best description so far (a margin above 1 gives up cuts that could gain little).
    const double cutMargin = options_.lossless ? 1.0 : std::max(1.0, options_.cutMargin);
    if (topBottom) {
        const double base = rateOnly(PBlockAction::SplitTopBottom);
        if (cutMargin * (base + 2 * leastHalf(lw, lh - 1)) < d.cost) {
            const double top = Solve(x, y, lw, lh - 1).cost;
            const double cost = base + top + Solve(x, y + h / 2, lw, lh - 1).cost;
            consider(cost, PBlockAction::SplitTopBottom, 0, 0, 0);
        }
    }
    if (leftRight) {
        const double base = rateOnly(PBlockAction::SplitLeftRight);
        if (cutMargin * (base + 2 * leastHalf(lw - 1, lh)) < d.cost) {
            const double left = Solve(x, y, lw - 1, lh).cost;
            const double cost = base + left + Solve(x + w / 2, y, lw - 1, lh).cost;
            consider(cost, PBlockAction::SplitLeftRight, 0, 0, 0);
        }
    }
    return d;
}

// Copies a row of w pixels (1, 2, 4 or 8) by moves of fixed size, which compilers inline.
inline void CopyPixels(uint16_t* to, const uint16_t* from, int w) {
    switch (w) {
        case 8:
            memcpy(to, from, 16);
            break;
        case 4:
            memcpy(to, from, 8);
            break;
        case 2:
            memcpy(to, from, 4);
            break;
        default:
            *to = *from;
            break;
    }
}

void BlockCoder::Emit(int x, int y, int lw, int lh, PFrameWriter& writer, uint16_t* predicted, PFrameStats& stats) {
    const Decision& d = decisions_[kRectIndex.At(x, y, lw, lh)];
    const int w = 1 << lw, h = 1 << lh;
    writer.Block(static_cast<uint32_t>(w), static_cast<uint32_t>(h), d.action, d.motion, d.first, d.second);
    if (d.action == PBlockAction::SplitTopBottom) {
        Emit(x, y, lw, lh - 1, writer, predicted, stats);
        Emit(x, y + h / 2, lw, lh - 1, writer, predicted, stats);
        return;
    }
    if (d.action == PBlockAction::SplitLeftRight) {
        Emit(x, y, lw - 1, lh, writer, predicted, stats);
        Emit(x + w / 2, y, lw - 1, lh, writer, predicted, stats);
        return;
    }
    stats.pixels[static_cast<int>(d.action)] += static_cast<uint64_t>(w * h);
    const int64_t source = static_cast<int64_t>(block_) + decoder_.motion.offset[d.motion];
    const uint32_t add = d.first * 0x10001u;
    // The error is summed in integers (exact, as the double it joins) so that the pixels do not
    // wait on one another.
    int64_t error = 0;
    for (int r = 0; r < h; ++r) {
        const size_t t = TargetIndex(x, y + r);
        const size_t s = static_cast<size_t>(source) + static_cast<size_t>(y + r) * width_ + x;
        uint16_t row[8] = {};
        switch (d.action) {
            case PBlockAction::Keep:
                CopyPixels(row, older_ + t, w);
                break;
            case PBlockAction::CopyDisplaced:
                CopyPixels(row, recent_ + s, w);
                break;
            case PBlockAction::CopyDisplacedAdd:
                if (w == 1) {
                    row[0] = static_cast<uint16_t>(recent_[s] + d.first);
                } else {
                    for (int c = 0; c < w; c += 2) {
                        const uint32_t pair =
                            (recent_[s + c] | (static_cast<uint32_t>(recent_[s + c + 1]) << 16)) + add;
                        row[c] = static_cast<uint16_t>(pair);
                        row[c + 1] = static_cast<uint16_t>(pair >> 16);
                    }
                }
                break;
            case PBlockAction::Fill:
                for (int c = 0; c < w; ++c) row[c] = d.first;
                break;
            case PBlockAction::FillEach:
                for (int c = 0; c < w; ++c) row[c] = (r == 0 && c == 0) ? d.first : d.second;
                break;
            default:
                for (int c = 0; c < w; ++c) row[c] = 0;
                break;
        }
        if (predicted) CopyPixels(predicted + t, row, w);
        for (int c = 0; c < w; ++c) error += PixelError(row[c], target_[t + c]);
    }
    stats.squaredError += static_cast<double>(error);
}

void BlockCoder::CodeBlock(uint32_t bx, uint32_t by, PFrameWriter& writer, uint16_t* predicted, PFrameStats& stats) {
    block_ = static_cast<size_t>(by) * width_ + bx;
    const size_t blockIndex = static_cast<size_t>(by / 8) * blocksPerRow_ + bx / 8;
    // A block the older or the recent picture holds unchanged is kept or copied unmoved, as the
    // errors below would decide, without working them out.
    const bool keepExact = older_ && SameBlock(older_);
    if (keepExact || SameBlock(recent_)) {
        const PBlockAction action = keepExact ? PBlockAction::Keep : PBlockAction::CopyDisplaced;
        writer.Block(8, 8, action, 0, 0, 0);
        stats.pixels[static_cast<int>(action)] += 64;
        if (predicted)
            for (int r = 0; r < 8; ++r) CopyPixels(predicted + TargetIndex(0, r), target_ + TargetIndex(0, r), 8);
        blockCost_[blockIndex] = 0;
        return;
    }
    ChannelsOf(target_, t_);
    ++blocks_;  // every decision is unsolved for this block
    int32_t keepPixels[64] = {}, e[64];
    // The keep reads the older picture only where the block is: its channels are taken here.
    int32_t kept = 0;
    if (older_) {
        TargetBlock o;
        ChannelsOf(older_, o);
        kept = PixelErrors(SourceBlock{o.r, o.g, o.b, 8}, t_, keepPixels);
    }

    // A block that an unmoved copy or a keep already gets (nearly) right needs no search: nothing
    // else costs fewer bits, and at most that error could be saved.
    const int32_t still = SourceError(static_cast<int64_t>(block_), e);
    const double negligible = options_.lossless ? 0.0 : 0.5 * lambda_;
    if ((older_ && kept <= negligible) || still <= negligible) {
        Decision& d = decisions_[kRectIndex.At(0, 0, 3, 3)];
        d.cost = 0;
        const bool keep = older_ && kept <= still;
        d.action = keep ? PBlockAction::Keep : PBlockAction::CopyDisplaced;
        // Motion table entry 0 is the zero displacement.
        d.motion = 0;
    } else {
        if (older_) SumRectangles(keepPixels, keepSums_);
        if (!Search(bx, by)) {
            int32_t values[4][64];
            for (int k = 0; k < 64; ++k) {
                values[0][k] = t_.r[k];
                values[1][k] = t_.g[k];
                values[2][k] = t_.b[k];
                values[3][k] = t_.r[k] * t_.r[k] + t_.g[k] * t_.g[k] + t_.b[k] * t_.b[k];
            }
            for (int c = 0; c < 4; ++c) SumRectangles(values[c], targetSums_[c]);
            Solve(0, 0, 3, 3);
        }
    }
    blockCost_[blockIndex] = decisions_[kRectIndex.At(0, 0, 3, 3)].cost;
    Emit(0, 0, 3, 3, writer, predicted, stats);
}

}  // namespace

bool EncodePFrame(const uint16_t* target, const uint16_t* recent, const uint16_t* older, const PFrameDecoder& decoder,
                  const PFrameEncoderOptions& options, std::vector<uint8_t>& payload, uint16_t* predicted,
                  PFrameStats* stats, std::vector<uint8_t>* motion) {
    payload.clear();
    if (decoder.width == 0 || decoder.height == 0 || decoder.width % 8 || decoder.height % 8) return false;
    PFrameStats local;
    PFrameStats& s = stats ? *stats : local;
    s = PFrameStats();

    // Rows of blocks are coded into writers of their own, by one or more threads, and joined in
    // order; so the payload is the same whatever the number of threads. The quick search and the
    // shortlist look at the row above, so a row then waits for the blocks above and to the right of
    // each block.
    FrameShared shared(recent, decoder);
    if (motion && motion->size() == shared.blockMotion.size()) {
        shared.previousMotion = motion;
        if (options.predictive && options.commonMotions) {
            uint32_t taken[256] = {};
            for (uint8_t m : *motion) ++taken[m];
            int64_t keys[255];
            int n = 0;
            // Most taken first, ties to the lower index.
            for (int m = 1; m < 256; ++m)
                if (taken[m]) keys[n++] = -static_cast<int64_t>(taken[m]) * 256 + m;
            const int k = std::min<int>(n, static_cast<int>(options.commonMotions));
            std::partial_sort(keys, keys + k, keys + n);
            for (int i = 0; i < k; ++i) shared.commonMotions.push_back(static_cast<uint8_t>(keys[i] & 255));
        }
    }
    const uint32_t rows = decoder.height / 8;
    const uint32_t columns = decoder.width / 8;
    std::vector<PFrameWriter> rowWriters(rows);
    std::vector<PFrameStats> rowStats(rows);
    const bool waitForAbove = options.lossless || options.quickAccept > 0 || options.predictive ||
                              (options.shortlist > 0 && options.shortlist < 256);
    // A thread that runs out of memory stops, and so do the threads waiting for its rows; the
    // failure is then raised in the calling thread once all have returned.
    std::atomic<bool> outOfMemory{false};
    // Every thread first fills its share of the channel planes, then waits for the others: the
    // search reads the planes anywhere.
    std::atomic<uint32_t> filled{0};
    // A row is coded into a writer and statistics of the thread's own, handed over when the row is
    // done: threads coding neighbouring rows then share no cache line they write block by block.
    // The row above's progress is read again only when what was last seen of it no longer suffices.
    auto work = [&](uint32_t first, uint32_t step) {
        try {
            const uint32_t begin = static_cast<uint32_t>(static_cast<uint64_t>(rows) * first / step);
            const uint32_t end = static_cast<uint32_t>(static_cast<uint64_t>(rows) * (first + 1) / step);
            shared.FillRows(begin, end);
            filled.fetch_add(1, std::memory_order_acq_rel);
            while (filled.load(std::memory_order_acquire) < step) std::this_thread::yield();
            BlockCoder coder(target, recent, older, decoder, options, shared);
            for (uint32_t row = first; row < rows; row += step) {
                PFrameWriter rowWriter;
                PFrameStats rowStat;
                uint32_t above = 0;  // blocks of the row above known to be done
                for (uint32_t column = 0; column < columns; ++column) {
                    if (waitForAbove && row > 0) {
                        const uint32_t needed = std::min(column + 2, columns);
                        while (above < needed &&
                               (above = shared.rowProgress[row - 1].done.load(std::memory_order_acquire)) < needed) {
                            if (outOfMemory.load(std::memory_order_relaxed)) return;
                            std::this_thread::yield();
                        }
                    }
                    coder.CodeBlock(8 * column, 8 * row, rowWriter, predicted, rowStat);
                    shared.rowProgress[row].done.store(column + 1, std::memory_order_release);
                }
                rowWriters[row] = std::move(rowWriter);
                rowStats[row] = rowStat;
            }
        } catch (const std::bad_alloc&) {
            outOfMemory.store(true, std::memory_order_relaxed);
        }
    };
    // The encode's pool when it has one; otherwise threads for this frame alone.
    std::unique_ptr<WorkerPool> framePool;
    WorkerPool* pool = options.pool;
    if (!pool && options.threads > 1) {
        framePool.reset(new WorkerPool(std::min(options.threads, rows)));
        pool = framePool.get();
    }
    RunOnPool(pool, work);
    if (outOfMemory.load()) throw std::bad_alloc();

    PFrameWriter writer;
    for (uint32_t row = 0; row < rows; ++row) {
        AppendStreams(rowWriters[row], writer);
        for (int a = 0; a < 7; ++a) s.pixels[a] += rowStats[row].pixels[a];
        s.squaredError += rowStats[row].squaredError;
    }
    payload = writer.Finish();
    if (motion) motion->swap(shared.blockMotion);
    return true;
}

}  // namespace qb
