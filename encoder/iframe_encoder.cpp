// I-frame encoder; see iframe_encoder.h. Floating point is used freely here: only the decoder's
// integer reconstruction (which the encoder calls to check itself) defines the pixels.
#include "iframe_encoder.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/bytes.h"
#include "iframe_encoder_kernels.h"
#include "video/idct.h"
#include "video/iframe_format.h"
#include "video/video_kernels.h"

namespace qb {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxDcLevel = 16383;  // keeps every DC difference within 15 bits
constexpr int kMaxAcLevel = 32767;

// The number of bits of a magnitude (0 for 0).
inline int SizeOf(uint32_t magnitude) {
#if defined(__GNUC__)
    return magnitude ? 32 - __builtin_clz(magnitude) : 0;
#else
    int size = 0;
    while (magnitude) {
        ++size;
        magnitude >>= 1;
    }
    return size;
#endif
}

// The samples' packed colour when nothing wraps: the channel values s + v, s - ((u + v) >> 1) and
// s + 2u (s = y + 128) all lie in 0..255.
struct Channels {
    int red, green, blue;  // 8-bit channel values before they are cut to 5, 6 and 5 bits
};
inline Channels ChannelsOf(int s, int u, int v) { return {s + v, s - ((u + v) >> 1), s + 2 * u}; }

// Centres of the 8-bit channel ranges that pack to a pixel's fields.
struct Target {
    double red, green, blue;
};
Target TargetOf(uint16_t pixel) {
    Target t;
    t.red = (pixel >> 11) * 8 + 3.5;
    t.green = ((pixel >> 5) & 63) * 4 + 1.5;
    t.blue = (pixel & 31) * 8 + 3.5;
    return t;
}

// Squared distance between what packs from the channels and the target, in 8-bit terms.
inline double PackedError(const Channels& c, const Target& t) {
    const double r = (c.red >> 3) * 8 + 3.5 - t.red;
    const double g = (c.green >> 2) * 4 + 1.5 - t.green;
    const double b = (c.blue >> 3) * 8 + 3.5 - t.blue;
    return r * r + g * g + b * b;
}

struct Basis {
    double cosine[8][8];  // [frequency][position], with the orthonormal factors
    double toLevel[64];   // orthonormal coefficient -> level, natural order
    double step[64];      // sample-energy size of one level, natural order
    Basis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) cosine[u][x] = (u == 0 ? sqrt(0.125) : 0.5) * cos((2 * x + 1) * u * kPi / 16);
        // The decoder's entry (u, v) carries c(u) c(v) and its transform one eighth of the
        // orthonormal scale: level = 8 c(u) c(v) / entry x coefficient.
        auto c = [](int k) { return k == 0 ? 1.0 : sqrt(2.0) * cos(k * kPi / 16); };
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) {
                toLevel[8 * u + v] = 8 * c(u) * c(v) / kDequantTable[8 * u + v];
                step[8 * u + v] = 1 / toLevel[8 * u + v];
            }
    }
};
const Basis& TheBasis() {
    static const Basis basis;
    return basis;
}

}  // namespace

uint16_t NearestRgb565(uint8_t red, uint8_t green, uint8_t blue) {
    const int r = (red * 31 + 127) / 255, g = (green * 63 + 127) / 255, b = (blue * 31 + 127) / 255;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

namespace {

// The same for four targets in the 8-bit channels' units before they are cut to fields. quick
// keeps the chroma pair nearest the real solution where its channels can hold every s (and tries
// the ones around it only where they cannot): on the photograph and the colour bars that moves
// sizes by at most 0.5% and PSNR by at most 0.03 dB, either way, at a given weight.
template <bool quick>
void ChooseGroupSamplesFor(const Target t[4], int32_t y[4], int32_t& u, int32_t& v) {
    Target mean = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        mean.red += t[i].red / 4;
        mean.green += t[i].green / 4;
        mean.blue += t[i].blue / 4;
    }
    // Least squares over the group with the packing taken as linear (red s + v, green
    // s - (u + v)/2, blue s + 2u): u and v come from the mean colour, each s from its pixel.
    const double uReal = (-0.5 * mean.red - mean.green + 1.5 * mean.blue) / 3.5;
    const double vReal = (5 * mean.red - 4 * mean.green - mean.blue) / 7;
    double sReal[4];
    for (int i = 0; i < 4; ++i) sReal[i] = (t[i].red + t[i].green + t[i].blue - 1.5 * uReal - 0.5 * vReal) / 3;

    // Then the integers around it whose packed result is nearest; among equals the one nearest to
    // the real solution, which sits in the middle of the fields' ranges.
    double best = 1e30;
    bool found = false;
    const int u0 = static_cast<int>(lround(uReal)), v0 = static_cast<int>(lround(vReal));
    int s0[4];
    for (int i = 0; i < 4; ++i) s0[i] = static_cast<int>(lround(sReal[i]));
    // Each channel's squared error for the few values it takes when s stays within one of its
    // start (the search below reads them instead of working them out for every pair).
    const int halfLow = (u0 + v0 - 2) >> 1, halfHigh = (u0 + v0 + 2) >> 1;
    double redError[4][5], greenError[4][5], blueError[4][7], own[4][3];
    for (int i = 0; i < 4 && !quick; ++i) {
        for (int k = 0; k < 5; ++k) {
            const double r = ((s0[i] + v0 - 2 + k) >> 3) * 8 + 3.5 - t[i].red;
            redError[i][k] = r * r;
        }
        for (int k = 0; k <= 2 + halfHigh - halfLow; ++k) {
            const double g = ((s0[i] - 1 - halfHigh + k) >> 2) * 4 + 1.5 - t[i].green;
            greenError[i][k] = g * g;
        }
        for (int k = 0; k < 7; ++k) {
            const double b = ((s0[i] + 2 * u0 - 3 + k) >> 3) * 8 + 3.5 - t[i].blue;
            blueError[i][k] = b * b;
        }
        for (int ds = -1; ds <= 1; ++ds) own[i][ds + 1] = 0.01 * (s0[i] + ds - sReal[i]) * (s0[i] + ds - sReal[i]);
    }
    // The pairs in the order they are tried (among equals the first wins); quick starts with the
    // nearest and stops at the first that holds.
    static const int kPairs[9][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    static const int kQuickPairs[9][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (const auto& pair : quick ? kQuickPairs : kPairs) {
        if (quick && found) break;
        const int du = pair[0], dv = pair[1];
        {
            const int cu = u0 + du, cv = v0 + dv;
            const int half = (cu + cv) >> 1;
            const int lo = std::max({-cv, -2 * cu, half});
            const int hi = std::min({255 - cv, 255 - 2 * cu, 255 + half});
            if (lo > hi) continue;
            double total = 0.01 * ((cu - uReal) * (cu - uReal) + (cv - vReal) * (cv - vReal));
            int s[4];
            int pixels = 0;
            for (; pixels < 4 && total < best; ++pixels) {  // a pair already worse than the best is dropped
                double pixelBest = 1e30;
                for (int ds = -1; ds <= 1; ++ds) {
                    const int cs = std::min(hi, std::max(lo, s0[pixels] + ds));
                    const int i = pixels;
                    const double e =
                        cs == s0[i] + ds && !quick
                            ? redError[i][ds + dv + 2] + greenError[i][ds + 1 + halfHigh - half] +
                                  blueError[i][ds + 2 * du + 3] + own[i][ds + 1]
                            : PackedError(ChannelsOf(cs, cu, cv), t[i]) + 0.01 * (cs - sReal[i]) * (cs - sReal[i]);
                    if (e < pixelBest) {
                        pixelBest = e;
                        s[pixels] = cs;
                    }
                }
                total += pixelBest;
            }
            if (pixels == 4 && total < best) {
                best = total;
                found = true;
                u = cu;
                v = cv;
                for (int i = 0; i < 4; ++i) y[i] = s[i] - 128;
            }
        }
    }
    if (!found) {  // cannot happen for targets inside 0..255; grey is always safe
        u = v = 0;
        for (int i = 0; i < 4; ++i) y[i] = static_cast<int32_t>(lround(std::min(255.0, std::max(0.0, sReal[i])))) - 128;
    }
}

// The channel value whose field, widened again by repeating its high bits, comes nearest to an
// 8-bit source value on average: the field f of a channel value c is c >> 3 (red, blue) or c >> 2
// (green), and it widens to 8f + f / 4 or 4f + f / 16, so c = value / (33 / 32) + 3.5 or
// value / (65 / 64) + 1.5. Aiming there rather than at the nearest RGB565 colour spares a picture
// the error of rounding its source twice.
Target TargetOf888(const uint8_t* rgb) {
    return {rgb[0] * (32.0 / 33) + 3.5, rgb[1] * (64.0 / 65) + 1.5, rgb[2] * (32.0 / 33) + 3.5};
}

}  // namespace

void ChooseGroupSamples(const uint16_t pixel[4], int32_t y[4], int32_t& u, int32_t& v) {
    Target t[4];
    for (int i = 0; i < 4; ++i) t[i] = TargetOf(pixel[i]);
    ChooseGroupSamplesFor<false>(t, y, u, v);
}

void ForwardDct8x8Plain(const double* samples, double* levels) {
    const Basis& basis = TheBasis();
    // Each basis function is even or odd about the middle of its eight samples, so every
    // one-dimensional transform takes sums (even frequencies) or differences (odd ones) of mirrored
    // samples, four products each.
    auto transform = [&basis](const double* in, size_t step, double* out, size_t outStep) {
        double sum[4], difference[4];
        for (int j = 0; j < 4; ++j) {
            sum[j] = in[j * step] + in[(7 - j) * step];
            difference[j] = in[j * step] - in[(7 - j) * step];
        }
        for (int v = 0; v < 8; ++v) {
            const double* half = v % 2 ? difference : sum;
            out[v * outStep] = basis.cosine[v][0] * half[0] + basis.cosine[v][1] * half[1] +
                               basis.cosine[v][2] * half[2] + basis.cosine[v][3] * half[3];
        }
    };
    double rows[64];  // horizontal transform of each row
    for (int x = 0; x < 8; ++x) transform(samples + 8 * x, 1, rows + 8 * x, 1);
    for (int v = 0; v < 8; ++v) transform(rows + v, 8, levels + v, 8);
    for (int i = 0; i < 64; ++i) levels[i] *= basis.toLevel[i];
}

#if QB_IFRAME_SSE2
namespace {
// The plain transform's operations, in its order, on two rows or two columns at once: every
// product and sum is the same double in each lane.
inline void Transform8Pair(const Basis& basis, const __m128d in[8], __m128d out[8]) {
    __m128d half[2][4];
    for (int j = 0; j < 4; ++j) {
        half[0][j] = _mm_add_pd(in[j], in[7 - j]);
        half[1][j] = _mm_sub_pd(in[j], in[7 - j]);
    }
    for (int v = 0; v < 8; ++v) {
        const __m128d* h = half[v % 2];
        __m128d total = _mm_mul_pd(_mm_set1_pd(basis.cosine[v][0]), h[0]);
        total = _mm_add_pd(total, _mm_mul_pd(_mm_set1_pd(basis.cosine[v][1]), h[1]));
        total = _mm_add_pd(total, _mm_mul_pd(_mm_set1_pd(basis.cosine[v][2]), h[2]));
        out[v] = _mm_add_pd(total, _mm_mul_pd(_mm_set1_pd(basis.cosine[v][3]), h[3]));
    }
}
}  // namespace

void ForwardDct8x8Sse2(const double* samples, double* levels) {
    const Basis& basis = TheBasis();
    alignas(16) double rows[64];
    __m128d in[8], out[8];
    for (int x = 0; x < 8; x += 2) {  // rows x and x + 1, lane by lane
        const double* a = samples + 8 * x;
        for (int j = 0; j < 8; j += 2) {
            const __m128d first = _mm_loadu_pd(a + j), second = _mm_loadu_pd(a + 8 + j);
            in[j] = _mm_unpacklo_pd(first, second);
            in[j + 1] = _mm_unpackhi_pd(first, second);
        }
        Transform8Pair(basis, in, out);
        for (int v = 0; v < 8; v += 2) {
            _mm_store_pd(rows + 8 * x + v, _mm_unpacklo_pd(out[v], out[v + 1]));
            _mm_store_pd(rows + 8 * x + 8 + v, _mm_unpackhi_pd(out[v], out[v + 1]));
        }
    }
    for (int v = 0; v < 8; v += 2) {  // columns v and v + 1
        for (int j = 0; j < 8; ++j) in[j] = _mm_load_pd(rows + 8 * j + v);
        Transform8Pair(basis, in, out);
        for (int u = 0; u < 8; ++u)
            _mm_storeu_pd(levels + 8 * u + v, _mm_mul_pd(out[u], _mm_loadu_pd(basis.toLevel + 8 * u + v)));
    }
}
#endif

void ForwardDct8x8(const double* samples, double* levels) {
#if QB_IFRAME_SSE2
    ForwardDct8x8Sse2(samples, levels);
#else
    ForwardDct8x8Plain(samples, levels);
#endif
}

void DefaultSymbolCosts(SymbolCosts& costs) {
    for (int b = 0; b < 256; ++b) costs.bits[b] = 2.5 + 0.7 * (b >> 4) + 0.6 * (b & 15);
    costs.bits[0xF0] = 10;
}

constexpr int kTrellisWindow = 6;
constexpr int kQuickWindow = 2;

void QuantiseBlock(const double* levels, double errorWeight, double rateWeight, const SymbolCosts& costs,
                   int16_t* coefficients, bool quick) {
    const Basis& basis = TheBasis();
    const double dc = std::min<double>(kMaxDcLevel, std::max<double>(-kMaxDcLevel, levels[0]));
    coefficients[0] = static_cast<int16_t>(lround(dc));
    double x[64];
    for (int j = 1; j < 64; ++j) {
        x[j] = std::min<double>(kMaxAcLevel, std::max<double>(-kMaxAcLevel, levels[kZigZag[j]]));
    }
    if (rateWeight <= 0) {
        for (int j = 1; j < 64; ++j) coefficients[j] = static_cast<int16_t>(lround(x[j]));
        return;
    }

    // The levels that minimise squared error + weight x bits over the whole block, end-of-block
    // placement included: a shortest path over the positions that may hold a nonzero level, each
    // reached from the last nonzero position before it (the DC, position 0, to start), paying the
    // run/size byte of the run between them, the value's bits and the error of the zeros skipped.
    // Each position tries its nearest magnitude, the one below it and the largest one size shorter.
    double zeroError[64];  // errors of leaving positions 1..j at zero, summed
    zeroError[0] = 0;
    for (int j = 1; j < 64; ++j) {
        const double e = x[j] * basis.step[kZigZag[j]];
        zeroError[j] = zeroError[j - 1] + errorWeight * e * e;
    }
    struct State {
        int position;
        double cost;  // of everything up to and including this position's level
        int from;     // index of the state before it (-1 for the DC)
        int level;
    };
    State states[64];
    int stateCount = 0;
    const double escape = rateWeight * costs.bits[0xF0];
    // The last few states, and those whose runs to this position are below 16, are tried as
    // starts one by one; of the states before them only the one that is cheapest before its run's
    // bytes, which keeps the work per position bounded (and the search exact for blocks of few
    // levels and short runs).
    int window = 0;          // first state still tried on its own
    bool dcInWindow = true;  // the DC (position 0) as a start
    int far = -2;            // best state before the window (-1 the DC, -2 none)
    double farKey = 1e300;   // its cost less the error of the zeros after it
    for (int j = 1; j < 64; ++j) {
        if (dcInWindow && j > 16) {
            dcInWindow = false;
            far = -1;
            farKey = 0;
        }
        for (; window < stateCount &&
               (j - states[window].position - 1 > 15 || stateCount - window > (quick ? kQuickWindow : kTrellisWindow));
             ++window) {
            const double key = states[window].cost - zeroError[states[window].position];
            if (key < farKey) {
                farKey = key;
                far = window;
            }
        }
        const double magnitude = fabs(x[j]);
        const long nearest = static_cast<long>(magnitude + 0.5);
        if (nearest == 0) continue;
        const int size = SizeOf(static_cast<uint32_t>(nearest));
        const long candidates[3] = {nearest, nearest - 1, (1L << (size - 1)) - 1};
        const int count = quick                                                  ? 1
                          : candidates[2] != 0 && candidates[2] != candidates[1] ? 3
                          : candidates[1] != 0                                   ? 2
                                                                                 : 1;
        const double step = basis.step[kZigZag[j]];
        double own[3];
        int sizes[3];
        for (int c = 0; c < count; ++c) {
            const double e = (magnitude - static_cast<double>(candidates[c])) * step;
            sizes[c] = SizeOf(static_cast<uint32_t>(candidates[c]));
            own[c] = errorWeight * e * e + rateWeight * sizes[c];
        }
        State best = {j, 1e300, -1, 0};
        auto tryFrom = [&](int from) {
            const int p = from < 0 ? 0 : states[from].position;
            const int run = j - p - 1;
            const double before =
                (from < 0 ? 0 : states[from].cost) + (zeroError[j - 1] - zeroError[p]) + (run >> 4) * escape;
            const double* bits = costs.bits + ((run & 15) << 4);
            for (int c = 0; c < count; ++c) {
                const double cost = before + own[c] + rateWeight * bits[sizes[c]];
                if (cost < best.cost) best = {j, cost, from, static_cast<int>(candidates[c])};
            }
        };
        if (dcInWindow) tryFrom(-1);
        if (far != -2) tryFrom(far);
        for (int from = window; from < stateCount; ++from) tryFrom(from);
        states[stateCount++] = best;
    }
    // The end: after the DC or after a state, the remaining zeros and the end-of-block byte.
    int last = -1;
    double bestTotal = zeroError[63] + rateWeight * costs.bits[0x00];
    for (int n = 0; n < stateCount; ++n) {
        const int p = states[n].position;
        const double total =
            states[n].cost + (zeroError[63] - zeroError[p]) + (p < 63 ? rateWeight * costs.bits[0x00] : 0);
        if (total < bestTotal) {
            bestTotal = total;
            last = n;
        }
    }
    for (int j = 1; j < 64; ++j) coefficients[j] = 0;
    for (int n = last; n >= 0; n = states[n].from) {
        const int j = states[n].position;
        coefficients[j] = static_cast<int16_t>(x[j] < 0 ? -states[n].level : states[n].level);
    }
}

void BuildPrefixCode(const uint8_t* frequency, PrefixCode& code) {
    // The decoder's own tree (video/iframe_format.h), so the codes are the ones it reads.
    PrefixHuffman tree;
    for (int s = 0; s < 256; ++s) tree.frequency[s] = frequency[s];
    tree.frequency[kPrefixEndSymbol] = 1;
    BuildPrefixTree(tree);
    memset(&code, 0, sizeof code);
    // Walk down from the root; a parent always has a higher index than its children, so visiting
    // internal nodes from the highest down reaches every parent before its children.
    uint32_t bits[kPrefixNodes] = {};
    int depth[kPrefixNodes] = {};
    for (int n = tree.root; n > kPrefixEndSymbol; --n) {
        const int children[2] = {tree.child0[n], tree.child1[n]};
        for (int b = 0; b < 2; ++b) {
            bits[children[b]] = bits[n] << 1 | static_cast<uint32_t>(b);
            depth[children[b]] = depth[n] + 1;
        }
    }
    for (int s = 0; s <= kPrefixEndSymbol; ++s) {
        const bool inPlay = s == kPrefixEndSymbol || frequency[s] != 0;
        code.code[s] = inPlay ? bits[s] : 0;
        code.length[s] = static_cast<uint8_t>(inPlay ? depth[s] : 0);
    }
}

std::vector<uint8_t> WriteFrequencyTable(const uint8_t* frequency) {
    std::vector<uint8_t> table;
    int s = 0;
    while (s < 256 && frequency[s] == 0) ++s;
    if (s == 256) return {1, 0, 0};  // one empty range, then the end
    while (s < 256) {
        // A range runs on over gaps of up to two zero frequencies, since a new range costs two
        // bytes. Only the first range can start at symbol 0, and only it can hold symbol 0.
        int end = s;
        for (int t = s + 1; t < 256; ++t) {
            if (frequency[t] == 0) continue;
            if (t - end > 3) break;
            end = t;
        }
        table.push_back(static_cast<uint8_t>(s));
        table.push_back(static_cast<uint8_t>(end));
        for (int t = s; t <= end; ++t) table.push_back(frequency[t]);
        s = end + 1;
        while (s < 256 && frequency[s] == 0) ++s;
    }
    table.push_back(0);
    return table;
}

namespace {

class BitSink {
public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t used_ = 0;
};

class WordSink {
public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used_ % 32 == 0) words_.push_back(0);
            if ((value >> i) & 1) words_.back() |= 0x80000000u >> (used_ % 32);
            ++used_;
        }
    }
    const std::vector<uint32_t>& Words() const { return words_; }

private:
    std::vector<uint32_t> words_;
    size_t used_ = 0;
};

// Adds a value's size to the prefix bytes' low nibble and its bits to the magnitude stream.
inline int PutValue(int32_t value, BitSink& magnitude) {
    const uint32_t m = static_cast<uint32_t>(value < 0 ? -value : value);
    const int size = SizeOf(m);
    magnitude.Put(value < 0 ? static_cast<uint32_t>(value + (1 << size) - 1) : m, size);
    return size;
}

// The run/size bytes and magnitude bits of the coefficients; false when a value cannot be coded.
bool CollectPrefixBytes(const int16_t* coefficients, size_t macroblocks, std::vector<uint8_t>& prefix,
                        BitSink& magnitude) {
    int16_t predictor = 0;
    for (size_t block = 0; block < macroblocks * 6; ++block) {
        const int16_t* c = coefficients + 64 * block;
        const int16_t difference = static_cast<int16_t>(static_cast<uint16_t>(c[0] - predictor));
        if (difference == -32768) return false;
        predictor = c[0];
        prefix.push_back(static_cast<uint8_t>(PutValue(difference, magnitude)));
        int last = 63;
        while (last > 0 && c[last] == 0) --last;
        int run = 0;
        for (int k = 1; k <= last; ++k) {
            if (c[k] == 0) {
                ++run;
                continue;
            }
            if (c[k] == -32768) return false;
            for (; run > 15; run -= 16) prefix.push_back(0xF0);
            const uint8_t runByte = static_cast<uint8_t>(run << 4);
            prefix.push_back(static_cast<uint8_t>(runByte | PutValue(c[k], magnitude)));
            run = 0;
        }
        if (last < 63) prefix.push_back(0x00);
    }
    return true;
}

// Symbol counts scaled to 8 bits; a symbol that occurs keeps a nonzero frequency.
void ScaleFrequencies(const std::vector<uint8_t>& prefix, uint8_t* frequency) {
    size_t count[256] = {};
    size_t most = 0;
    for (uint8_t b : prefix) most = std::max(most, ++count[b]);
    for (int s = 0; s < 256; ++s) {
        const size_t scaled = count[s] ? (count[s] * 255 + most / 2) / most : 0;
        frequency[s] = static_cast<uint8_t>(count[s] ? std::min<size_t>(255, std::max<size_t>(1, scaled)) : 0);
    }
}

}  // namespace

bool EncodeIFrameCoefficients(const int16_t* coefficients, size_t macroblocks, std::vector<uint8_t>& payload) {
    payload.clear();
    std::vector<uint8_t> prefix;
    BitSink magnitude;
    if (!CollectPrefixBytes(coefficients, macroblocks, prefix, magnitude)) return false;
    uint8_t frequency[256];
    ScaleFrequencies(prefix, frequency);
    PrefixCode code;
    BuildPrefixCode(frequency, code);
    WordSink coded;
    for (uint8_t b : prefix) coded.Put(code.code[b], code.length[b]);
    coded.Put(code.code[256], code.length[256]);

    const std::vector<uint8_t> table = WriteFrequencyTable(frequency);
    const std::vector<uint8_t>& bits = magnitude.Bytes();
    payload.reserve(16 + bits.size() + table.size() + 4 * coded.Words().size());
    auto put32 = [&payload](uint32_t v) {
        uint8_t b[4];
        StoreLe32(b, v);
        payload.insert(payload.end(), b, b + 4);
    };
    put32(static_cast<uint32_t>(bits.size()));
    payload.insert(payload.end(), bits.begin(), bits.end());
    put32(0);  // the word that decoders skip
    put32(static_cast<uint32_t>(prefix.size()));
    payload.insert(payload.end(), table.begin(), table.end());
    payload.resize(payload.size() + (4 - table.size() % 4) % 4, 0);
    for (uint32_t w : coded.Words()) put32(w);
    return true;
}

namespace {

// The target samples of one macroblock's six blocks (natural order), as the colour search gives
// them, raised half a step: the decoder floors its samples, so this lands them on the integers.
constexpr int kTargetMargin = 16;

// rgb, when not null, holds the 8-bit source (rows rgbStride bytes apart) that pixels was
// rounded from; the samples then aim at it.
void MacroblockSamples(const uint16_t* pixels, size_t stride, const uint8_t* rgb, size_t rgbStride,
                       double samples[6][64], bool quick) {
    // A group whose targets are those of the group before it (flat areas) takes its samples.
    Target previous[4];
    bool known = false;
    int32_t y[4], u = 0, v = 0;
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 8; ++gx) {
            // Groups with a channel near either end of its range aim at the RGB565 colours: their
            // targets then sit in the middle of the fields, the furthest from wrapping round.
            Target t[4];
            bool inside = rgb != nullptr;
            for (int i = 0; i < 4 && inside; ++i) {
                const uint8_t* p = rgb + static_cast<size_t>(2 * gy + (i >> 1)) * rgbStride + 3 * (2 * gx + (i & 1));
                for (int k = 0; k < 3; ++k) inside &= p[k] >= kTargetMargin && p[k] <= 255 - kTargetMargin;
            }
            for (int i = 0; i < 4; ++i) {
                const size_t r = static_cast<size_t>(2 * gy + (i >> 1)), c = static_cast<size_t>(2 * gx + (i & 1));
                t[i] = inside ? TargetOf888(rgb + r * rgbStride + 3 * c) : TargetOf(pixels[r * stride + c]);
            }
            bool same = known;
            for (int i = 0; i < 4 && same; ++i)
                same = t[i].red == previous[i].red && t[i].green == previous[i].green && t[i].blue == previous[i].blue;
            if (!same) {
                if (quick)
                    ChooseGroupSamplesFor<true>(t, y, u, v);
                else
                    ChooseGroupSamplesFor<false>(t, y, u, v);
                memcpy(previous, t, sizeof previous);
                known = true;
            }
            samples[4][8 * gy + gx] = u + 0.5;
            samples[5][8 * gy + gx] = v + 0.5;
            for (int i = 0; i < 4; ++i) {
                const int r = 2 * gy + (i >> 1), c = 2 * gx + (i & 1);
                samples[(r >> 3) * 2 + (c >> 3)][8 * (r & 7) + (c & 7)] = y[i] + 0.5;
            }
        }
    }
}

// Only the blocks whose bit is set in `blocks` (bit b for block b) are quantised again; the others
// keep their coefficients.
// The levels of a macroblock's six blocks (natural order) to its coefficients.
void QuantiseLevels(const double levels[6][64], double rateWeight, bool quick, const SymbolCosts& costs,
                    int16_t* coefficients) {
    for (int b = 0; b < 6; ++b) {
        const double weight = b < 4 ? kLumaErrorWeight : b == 4 ? kCbErrorWeight : kCrErrorWeight;
        QuantiseBlock(levels[b], weight, rateWeight, costs, coefficients + 64 * b, quick);
    }
}

// The levels of one block chosen one at a time, for the wrap repairs of quick I-frames (which
// quantise each wrapping macroblock many times over): each AC level is its nearest magnitude or
// zero, whichever costs less in error + weight x bits, the bits being the value's and those of
// the run/size byte (and sixteen-zeros bytes) of the run since the last level kept.
void QuantiseBlockGreedily(const double* levels, double errorWeight, double rateWeight, const SymbolCosts& costs,
                           int16_t* coefficients) {
    const Basis& basis = TheBasis();
    coefficients[0] =
        static_cast<int16_t>(lround(std::min<double>(kMaxDcLevel, std::max<double>(-kMaxDcLevel, levels[0]))));
    int run = 0;
    for (int j = 1; j < 64; ++j) {
        const double x = std::min<double>(kMaxAcLevel, std::max<double>(-kMaxAcLevel, levels[kZigZag[j]]));
        const double magnitude = fabs(x);
        const long nearest = static_cast<long>(magnitude + 0.5);
        coefficients[j] = 0;
        if (nearest == 0) {
            ++run;
            continue;
        }
        const int size = SizeOf(static_cast<uint32_t>(nearest));
        const double step = basis.step[kZigZag[j]];
        const double kept = (magnitude - static_cast<double>(nearest)) * step, dropped = magnitude * step;
        const double bits = size + (run >> 4) * costs.bits[0xF0] + costs.bits[(run & 15) << 4 | size];
        if (errorWeight * kept * kept + rateWeight * bits < errorWeight * dropped * dropped) {
            coefficients[j] = static_cast<int16_t>(x < 0 ? -nearest : nearest);
            run = 0;
        } else {
            ++run;
        }
    }
}

// How the levels of a block are searched: over the whole block (QuantiseBlock), the same with the
// quick choices, or one level at a time (QuantiseBlockGreedily).
enum class LevelSearch { kWhole, kQuick, kGreedy };

void QuantiseMacroblock(const double samples[6][64], double rateWeight, LevelSearch search, const SymbolCosts& costs,
                        int16_t* coefficients, unsigned blocks = 0x3F) {
    for (int b = 0; b < 6; ++b) {
        if (!(blocks >> b & 1)) continue;
        double levels[64];
        ForwardDct8x8(samples[b], levels);
        const double weight = b < 4 ? kLumaErrorWeight : b == 4 ? kCbErrorWeight : kCrErrorWeight;
        if (search == LevelSearch::kGreedy && rateWeight > 0)
            QuantiseBlockGreedily(levels, weight, rateWeight, costs, coefficients + 64 * b);
        else
            QuantiseBlock(levels, weight, rateWeight, costs, coefficients + 64 * b, search != LevelSearch::kWhole);
    }
}

// The decoder's samples of one macroblock's six blocks, as the library computes them.
void DecodedSamples(const int16_t* coefficients, int32_t decoded[6][64]) {
    for (int b = 0; b < 6; ++b) {
        int32_t natural[64];
        for (int j = 0; j < 64; ++j) natural[kZigZag[j]] = coefficients[64 * b + j];
        InverseDct8x8(natural, decoded[b]);
    }
}

// The place of pixel i (0..3, raster order) of 2x2 group (gy, gx) in the luma blocks.
inline void LumaPlace(int gy, int gx, int i, int& block, int& index) {
    const int r = 2 * gy + (i >> 1), c = 2 * gx + (i & 1);
    block = (r >> 3) * 2 + (c >> 3);
    index = 8 * (r & 7) + (c & 7);
}

// True when a pixel of 2x2 group (gy, gx) of the decoded samples has a channel outside 0..255
// (which the packing wraps); s receives the group's four luma samples plus 128. Each channel is s
// plus a value shared by the group, so only the least and the greatest s need checking.
inline bool GroupWraps(const int32_t decoded[6][64], int gy, int gx, int64_t s[4]) {
    const int chroma = 8 * gy + gx;
    const int64_t u = decoded[4][chroma], v = decoded[5][chroma];
    const int32_t* luma = decoded[(gy >> 2) * 2 + (gx >> 2)] + 16 * (gy & 3) + 2 * (gx & 3);
    s[0] = static_cast<int64_t>(luma[0]) + 128;
    s[1] = static_cast<int64_t>(luma[1]) + 128;
    s[2] = static_cast<int64_t>(luma[8]) + 128;
    s[3] = static_cast<int64_t>(luma[9]) + 128;
    const int64_t least = std::min(std::min(s[0], s[1]), std::min(s[2], s[3]));
    const int64_t most = std::max(std::max(s[0], s[1]), std::max(s[2], s[3]));
    const int64_t red = v, green = -((u + v) >> 1), blue = 2 * u;
    return least + std::min({red, green, blue}) < 0 || most + std::max({red, green, blue}) > 255;
}

// The format packs colours without clamping, so a reconstruction that overshoots a channel's
// range wraps round (white turns dark, red turns black). The quantisation error of a
// reconstruction repeats closely when its targets move a little, so the targets of every 2x2
// group where the decoder's samples leave the range are moved by what would bring those samples
// back inside: the decoded colours are clamped to margin..255 - margin, fitted again with the
// group's shared chroma (narrowed where the colours spread wider than any one chroma pair can
// hold), and the difference to the decoded samples is added to the targets. Chroma as well as
// luma move, so a colour difference that wraps is repaired too. The result has bit b set for
// every block b whose targets moved: 0 when nothing wraps.
// decoded holds the decoder's samples of the current levels.
unsigned PullInWrappingGroups(const int32_t decoded[6][64], int margin, double samples[6][64]) {
    unsigned wrapped = 0;
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 8; ++gx) {
            const int chroma = 8 * gy + gx;
            const int64_t u = decoded[4][chroma], v = decoded[5][chroma];
            int64_t s[4];
            if (!GroupWraps(decoded, gy, gx, s)) continue;
            wrapped |= 0x30;  // both chroma blocks; the luma blocks below
            // The clamped colours, and their least-squares fit with one chroma pair.
            const double lo = margin, hi = 255 - margin;
            double clamped[4][3], mean[3] = {0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                const double channel[3] = {static_cast<double>(s[i] + v),
                                           static_cast<double>(s[i]) - static_cast<double>(u + v) / 2,
                                           static_cast<double>(s[i] + 2 * u)};
                for (int c = 0; c < 3; ++c) {
                    clamped[i][c] = channel[c] > 255 ? hi : channel[c] < 0 ? lo : channel[c];
                    mean[c] += clamped[i][c] / 4;
                }
            }
            double fu = (-0.5 * mean[0] - mean[1] + 1.5 * mean[2]) / 3.5;
            double fv = (5 * mean[0] - 4 * mean[1] - mean[2]) / 7;
            double fs[4];
            for (int i = 0; i < 4; ++i)
                fs[i] = (clamped[i][0] + clamped[i][1] + clamped[i][2] - 1.5 * fu - 0.5 * fv) / 3;
            // Every s must keep all three channels inside with this chroma; where the chroma's
            // channels spread wider than the range, the chroma comes in towards grey.
            for (int attempt = 0; attempt < 8; ++attempt) {
                const double sLow = std::max({-fv, -2 * fu, (fu + fv) / 2});
                const double sHigh = std::min({255 - fv, 255 - 2 * fu, 255 + (fu + fv) / 2});
                if (sLow <= sHigh) {
                    for (double& x : fs) x = std::min(sHigh, std::max(sLow, x));
                    break;
                }
                fu *= 0.85;
                fv *= 0.85;
            }
            samples[4][chroma] += fu - static_cast<double>(u);
            samples[5][chroma] += fv - static_cast<double>(v);
            for (int i = 0; i < 4; ++i) {
                int block, index;
                LumaPlace(gy, gx, i, block, index);
                samples[block][index] += fs[i] - static_cast<double>(s[i]);
                wrapped |= 1u << block;
            }
        }
    }
    return wrapped;
}

constexpr int kWrapRepairs = 12;
// How far (in DC levels, a quarter of a sample each) the chain search may move a DC level. Quick
// takes half: on the photograph and the colour bars that moves the anchor points by at most
// 0.07 dB either way at equal size.
constexpr int kDcReach = 16;
constexpr int kQuickDcReach = 8;
constexpr double kDcDearestBits = 24;
constexpr double kSecondStartRatio = 2;
constexpr int kSecondStartRepairs = kWrapRepairs;
constexpr int kWrapMargins[] = {6, 10, 16, 24};
constexpr size_t kWrapMarginsAlways = 2;

// The library's packing of a macroblock's decoded samples (rows 16 apart), by its fastest kernel.
inline void PackTrial(const int32_t decoded[6][64], uint16_t* picture) {
    ActiveVideoKernels().packMacroblock(decoded[0], decoded[4], decoded[5], picture, 16);
}

// Squared error over the 8-bit channels of a decoded macroblock against its source.
double MacroblockError(const uint16_t* source, size_t stride, const uint16_t* decoded) {
    return static_cast<double>(MacroblockErrorFast(source, stride, decoded));
}

// True when a pixel of the decoded samples has a channel outside 0..255, which the packing wraps.
bool AnyChannelWraps(const int32_t decoded[6][64]) {
    int64_t s[4];
    for (int gy = 0; gy < 8; ++gy)
        for (int gx = 0; gx < 8; ++gx)
            if (GroupWraps(decoded, gy, gx, s)) return true;
    return false;
}

// Rough bits of one coded level, for weighing a change against its error.
inline double LevelBits(int level) {
    return level == 0 ? 0.0 : 4.0 + SizeOf(static_cast<uint32_t>(level < 0 ? -level : level));
}

constexpr int kSettlePasses = 4;
constexpr int kSettleChromaLevels = 15;

// The last resort where the targets' repair leaves pixels that wrap: a greedy search over the
// levels of the macroblock, each moved by a step or two up or down, keeping every change that
// lowers the error of the packed pixels (wrapped ones at their true, large error) plus the rate
// weight times the bits it adds. Only the library's reconstruction judges, so what is kept is what
// a player shows. picture holds the macroblock's decoded pixels, before and after.
// The packed pixel of samples as the decoder packs them (its colour packing, one pixel).
inline uint16_t PackedPixel(int32_t y, int32_t u, int32_t v) {
    const int32_t s = y + 128;
    const uint32_t red = static_cast<uint32_t>(s + v) & 0xFF;
    const int32_t green = s - ((u + v) >> 1);
    const int32_t blue = (s + 2 * u) >> 3;
    return static_cast<uint16_t>(((red & 0xF8) << 8) + ((static_cast<uint32_t>(green) & 0x1FFC) << 3) +
                                 static_cast<uint32_t>(blue));
}

// The steps tried on each level: small ones first, wider ones for what they leave wrapping.
constexpr int kSettleSteps[] = {1, -1, 3, -3};
constexpr int kWideSteps[] = {2, -2, 5, -5, 9, -9};

// True when the macroblock the levels decode to has a pixel that wraps.
bool ChosenWraps(const int16_t* coefficients) {
    int32_t decoded[6][64];
    DecodedSamples(coefficients, decoded);
    return AnyChannelWraps(decoded);
}

// Where each pixel of a macroblock (raster order) takes its samples from: its luma block and the
// index in it, and its chroma index.
struct PixelPlaces {
    uint8_t lumaBlock[256], lumaIndex[256], chroma[256];
    PixelPlaces() {
        for (int i = 0; i < 256; ++i) {
            const int r = i >> 4, c = i & 15;
            lumaBlock[i] = static_cast<uint8_t>((r >> 3) * 2 + (c >> 3));
            lumaIndex[i] = static_cast<uint8_t>(8 * (r & 7) + (c & 7));
            chroma[i] = static_cast<uint8_t>(8 * (r >> 1) + (c >> 1));
        }
    }
};

// A source pixel's fields widened to 8 bits, and the squared error of a packed pixel against them
// (ChannelError with the source's half worked out once).
struct WidePixel {
    int32_t red, green, blue;
};
inline WidePixel WideOf(uint16_t pixel) {
    return {(pixel >> 11) << 3 | (pixel >> 13), ((pixel >> 5) & 63) << 2 | ((pixel >> 9) & 3),
            (pixel & 31) << 3 | ((pixel >> 2) & 7)};
}
inline int32_t ChannelError(const WidePixel& source, uint16_t packed) {
    const WidePixel p = WideOf(packed);
    const int32_t dr = source.red - p.red, dg = source.green - p.green, db = source.blue - p.blue;
    return dr * dr + dg * dg + db * db;
}

template <size_t kSteps>
void SettleWrappedPixels(const uint16_t* source, size_t stride, double rateWeight, int16_t* coefficients,
                         uint16_t* picture, const int (&steps)[kSteps]) {
    static const PixelPlaces places;
    int32_t decoded[6][64];
    DecodedSamples(coefficients, decoded);
    // Per pixel (macroblock raster order): its source's widened fields and its error.
    WidePixel wide[256];
    int32_t pixelError[256];
    for (int i = 0; i < 256; ++i) {
        wide[i] = WideOf(source[static_cast<size_t>(i >> 4) * stride + (i & 15)]);
        pixelError[i] = ChannelError(wide[i], picture[i]);
    }
    for (int pass = 0; pass < kSettlePasses && AnyChannelWraps(decoded); ++pass) {
        bool changed = false;
        // Luma blocks that hold no wrapping pixel are left alone; chroma always takes part.
        bool wraps[4] = {};
        for (int i = 0; i < 256; ++i) {
            const int block = places.lumaBlock[i], chroma = places.chroma[i];
            const int64_t sy = static_cast<int64_t>(decoded[block][places.lumaIndex[i]]) + 128;
            const int64_t u = decoded[4][chroma], v = decoded[5][chroma];
            const int64_t channel[3] = {sy + v, sy - ((u + v) >> 1), sy + 2 * u};
            for (int64_t x : channel) wraps[block] |= x < 0 || x > 255;
        }
        for (int b = 0; b < 6; ++b) {
            if (b < 4 && !wraps[b]) continue;
            // The block's levels in natural order, kept up to date as levels change.
            int32_t natural[64];
            for (int k = 0; k < 64; ++k) natural[kZigZag[k]] = coefficients[64 * b + k];
            // The samples the trials read: the trial block in place of block b.
            int32_t trialBlock[64];
            const int32_t* planes[6] = {decoded[0], decoded[1], decoded[2], decoded[3], decoded[4], decoded[5]};
            planes[b] = trialBlock;
            // A chroma level reaches all 256 pixels; only its lower frequencies are tried.
            const int levels = b < 4 ? 64 : kSettleChromaLevels;
            for (int j = 0; j < levels; ++j) {
                int16_t& level = coefficients[64 * b + j];
                const int limit = j == 0 ? kMaxDcLevel : kMaxAcLevel;
                for (int step : steps) {
                    const int candidate = level + step;
                    if (candidate > limit || candidate < -limit) continue;
                    natural[kZigZag[j]] = candidate;
                    InverseDct8x8(natural, trialBlock);
                    natural[kZigZag[j]] = level;
                    // Only the pixels whose samples the change moved can change.
                    int moved[256];
                    int reach = 0;
                    for (int k = 0; k < 64; ++k) {
                        if (trialBlock[k] == decoded[b][k]) continue;
                        if (b < 4) {
                            moved[reach++] = (8 * (b >> 1) + (k >> 3)) * 16 + 8 * (b & 1) + (k & 7);
                        } else {
                            const int corner = 2 * (k >> 3) * 16 + 2 * (k & 7);
                            moved[reach++] = corner;
                            moved[reach++] = corner + 1;
                            moved[reach++] = corner + 16;
                            moved[reach++] = corner + 17;
                        }
                    }
                    int64_t change = 0;
                    int32_t trialError[256];
                    uint16_t trialPixel[256];
                    for (int n = 0; n < reach; ++n) {
                        const int i = moved[n];
                        const int chroma = places.chroma[i];
                        trialPixel[n] = PackedPixel(planes[places.lumaBlock[i]][places.lumaIndex[i]], planes[4][chroma],
                                                    planes[5][chroma]);
                        trialError[n] = ChannelError(wide[i], trialPixel[n]);
                        change += trialError[n] - pixelError[i];
                    }
                    const double gain =
                        -static_cast<double>(change) - rateWeight * (LevelBits(candidate) - LevelBits(level));
                    if (gain > 0) {
                        level = static_cast<int16_t>(candidate);
                        natural[kZigZag[j]] = candidate;
                        memcpy(decoded[b], trialBlock, sizeof trialBlock);
                        for (int n = 0; n < reach; ++n) {
                            pixelError[moved[n]] = trialError[n];
                            picture[moved[n]] = trialPixel[n];
                        }
                        changed = true;
                        break;
                    }
                }
            }
        }
        if (!changed) break;
    }
    // What the library itself makes of the levels is what counts.
    ReconstructMacroblock(coefficients, picture, 16);
}

}  // namespace

// The DC chain (iframe_encoder.h): a shortest path over the blocks' ranges. A difference of 0
// takes the end-of-block symbol's code, usually the cheapest of all, so a level a little off its
// block's mean may spare most of a difference's bits.
constexpr int kMaxDcChoices = 128;
void ChooseDcChain(const double* ideal, const int* low, const int* high, const double* weight, double rateWeight,
                   const SymbolCosts& costs, size_t blocks, int16_t* dc) {
    if (blocks == 0) return;
    double differenceBits[16];
    for (int size = 0; size < 16; ++size) differenceBits[size] = rateWeight * (costs.bits[size] + size);
    int widest = 1;
    bool usable = true;
    for (size_t i = 0; i < blocks; ++i) {
        widest = std::max(widest, high[i] - low[i] + 1);
        usable &= low[i] <= high[i] && low[i] >= -kMaxDcLevel && high[i] <= kMaxDcLevel;
    }
    if (!usable || widest > kMaxDcChoices) {  // not for this search: each level nearest its ideal
        for (size_t i = 0; i < blocks; ++i) {
            const double lo = std::max(low[i], -kMaxDcLevel), hi = std::min(high[i], kMaxDcLevel);
            dc[i] = static_cast<int16_t>(lround(std::min(hi, std::max(lo, ideal[i]))));
        }
        return;
    }
    std::vector<uint8_t> from(blocks * static_cast<size_t>(widest));
    double before[kMaxDcChoices], now[kMaxDcChoices];
    uint8_t cheapest[8][kMaxDcChoices];
    int beforeLow = 0, beforeCount = 1;  // the predictor starts at 0
    before[0] = 0;
    for (size_t i = 0; i < blocks; ++i) {
        const int count = high[i] - low[i] + 1;
        // The cheapest predecessor within each run of differences of one size, from a table of
        // the minima over spans of 1, 2, 4, ... predecessors.
        int spans = 1;
        while ((2 << (spans - 1)) <= beforeCount) ++spans;
        for (int p = 0; p < beforeCount; ++p) cheapest[0][p] = static_cast<uint8_t>(p);
        for (int j = 1; j < spans; ++j)
            for (int p = 0; p + (1 << j) <= beforeCount; ++p) {
                const uint8_t a = cheapest[j - 1][p], b = cheapest[j - 1][p + (1 << (j - 1))];
                cheapest[j][p] = before[b] < before[a] ? b : a;
            }
        auto cheapestIn = [&](int lo, int hi) {  // predecessors lo..hi, lo <= hi
            int j = 0;
            while ((2 << j) <= hi - lo + 1) ++j;
            const uint8_t a = cheapest[j][lo], b = cheapest[j][hi - (1 << j) + 1];
            return before[b] < before[a] ? b : a;
        };
        const int beforeHigh = beforeLow + beforeCount - 1;
        for (int c = 0; c < count; ++c) {
            const int level = low[i] + c;
            double best = 1e300;
            int bestFrom = 0;
            const int nearest = level < beforeLow ? beforeLow - level : level > beforeHigh ? level - beforeHigh : 0;
            const int farthest = std::max(level - beforeLow, beforeHigh - level);
            for (int size = SizeOf(static_cast<uint32_t>(nearest)); size <= SizeOf(static_cast<uint32_t>(farthest));
                 ++size) {
                const int smallest = size ? 1 << (size - 1) : 0, largest = (1 << size) - 1;
                // Predecessors below the level (positive differences), then above it.
                const int spansOf[2][2] = {{level - largest, level - smallest}, {level + smallest, level + largest}};
                for (const auto& span : spansOf) {
                    const int lo = std::max(span[0], beforeLow) - beforeLow;
                    const int hi = std::min(span[1], beforeHigh) - beforeLow;
                    if (lo > hi) continue;
                    const int p = cheapestIn(lo, hi);
                    const double cost = before[p] + differenceBits[size];
                    if (cost < best || (cost == best && p < bestFrom)) {
                        best = cost;
                        bestFrom = p;
                    }
                }
            }
            const double e = level - ideal[i];
            now[c] = best + weight[i] * e * e;
            from[i * static_cast<size_t>(widest) + static_cast<size_t>(c)] = static_cast<uint8_t>(bestFrom);
        }
        memcpy(before, now, sizeof(double) * static_cast<size_t>(count));
        beforeLow = low[i];
        beforeCount = count;
    }
    int c = 0;
    for (int k = 1; k < beforeCount; ++k)
        if (before[k] < before[c]) c = k;
    for (size_t i = blocks; i-- > 0;) {
        dc[i] = static_cast<int16_t>(low[i] + c);
        c = from[i * static_cast<size_t>(widest) + static_cast<size_t>(c)];
    }
}

namespace {

// How far (in whole samples) each block of a macroblock that does not wrap may move its samples
// down and up without any channel of its pixels leaving 0..255, whatever the other blocks do
// within theirs: a luma block keeps half of each channel's distance to the ends, each chroma
// block a quarter (green, which both chroma samples move by half their change, a quarter each).
void DcShiftLimits(const int32_t decoded[6][64], int down[6], int up[6]) {
    // Every limit is a non-decreasing function (truncating division included) of a channel's
    // value or of its distance to 255, so the least limit over the pixels is the limit of the
    // extreme channel values: those are gathered first, per luma block and over the macroblock.
    int32_t lumaLow[4], lumaHigh[4];  // least and greatest channel of each luma block's pixels
    for (int b = 0; b < 4; ++b) {
        lumaLow[b] = INT32_MAX;
        lumaHigh[b] = INT32_MIN;
    }
    int32_t redLow = INT32_MAX, redHigh = INT32_MIN, greenLow = INT32_MAX, greenHigh = INT32_MIN;
    int32_t blueLow = INT32_MAX, blueHigh = INT32_MIN;
    // Per 2x2 group: each channel is s plus a value the group shares, so its extremes are those of
    // the group's least and greatest s.
    for (int gy = 0; gy < 8; ++gy)
        for (int gx = 0; gx < 8; ++gx) {
            const int block = (gy >> 2) * 2 + (gx >> 2);
            const int32_t* luma = decoded[block] + 16 * (gy & 3) + 2 * (gx & 3);
            const int32_t least = std::min(std::min(luma[0], luma[1]), std::min(luma[8], luma[9])) + 128;
            const int32_t most = std::max(std::max(luma[0], luma[1]), std::max(luma[8], luma[9])) + 128;
            const int32_t u = decoded[4][8 * gy + gx], v = decoded[5][8 * gy + gx];
            const int32_t red = v, green = -((u + v) >> 1), blue = 2 * u;
            lumaLow[block] = std::min(lumaLow[block], least + std::min({red, green, blue}));
            lumaHigh[block] = std::max(lumaHigh[block], most + std::max({red, green, blue}));
            redLow = std::min(redLow, least + red);
            redHigh = std::max(redHigh, most + red);
            greenLow = std::min(greenLow, least + green);
            greenHigh = std::max(greenHigh, most + green);
            blueLow = std::min(blueLow, least + blue);
            blueHigh = std::max(blueHigh, most + blue);
        }
    constexpr int kFar = 1 << 20;
    for (int b = 0; b < 4; ++b) {
        // Luma moves all three channels alike.
        down[b] = std::min(kFar, lumaLow[b] / 2);
        up[b] = std::min(kFar, (255 - lumaHigh[b]) / 2);
    }
    // Cb: blue by twice its change, green by half of it the other way (one more for the
    // rounding); Cr: red by its change, green the same way as Cb.
    down[4] = std::min(kFar, std::min(blueLow / 4, (255 - greenHigh) / 2 - 1));
    up[4] = std::min(kFar, std::min((255 - blueHigh) / 4, greenLow / 2 - 1));
    down[5] = std::min(kFar, std::min(redLow / 2, (255 - greenHigh) / 2 - 1));
    up[5] = std::min(kFar, std::min((255 - redHigh) / 2, greenLow / 2 - 1));
    for (int b = 0; b < 6; ++b) {
        down[b] = std::max(0, down[b]);
        up[b] = std::max(0, up[b]);
    }
}
}  // namespace

namespace {

// For each macroblock, the first one in picture order whose pixels (and 8-bit source pixels, when
// there are any) are the same as its own: itself for most macroblocks of a photograph, the first
// of a flat or repeated area in drawn pictures. A macroblock's coding depends on nothing else, so
// alike macroblocks are worked out once.
// sourceOf(m) and rgbOf(m) give macroblock m's first pixel (rgbOf null when there is no 8-bit
// source).
template <typename SourceOf, typename RgbOf>
std::vector<uint32_t> FirstAlike(SourceOf sourceOf, size_t stride, RgbOf rgbOf, size_t rgbStride, size_t count) {
    const bool rgb = rgbOf(0) != nullptr;
    auto same = [&](size_t a, size_t b) {
        for (size_t r = 0; r < 16; ++r) {
            if (memcmp(sourceOf(a) + r * stride, sourceOf(b) + r * stride, 32) != 0) return false;
            if (rgb && memcmp(rgbOf(a) + r * rgbStride, rgbOf(b) + r * rgbStride, 48) != 0) return false;
        }
        return true;
    };
    std::vector<uint32_t> first(count);
    std::unordered_multimap<uint64_t, uint32_t> seen;  // the first macroblocks, by the hash of their pixels
    seen.reserve(count);
    for (size_t m = 0; m < count; ++m) {
        uint64_t hash = 0x9E3779B97F4A7C15u;
        auto mix = [&](const uint8_t* bytes, size_t n) {
            for (size_t i = 0; i < n; i += 8) {
                uint64_t word;
                memcpy(&word, bytes + i, 8);
                hash = (hash ^ word) * 0xff51afd7ed558ccdu;
                hash ^= hash >> 29;
            }
        };
        for (size_t r = 0; r < 16; ++r) {
            mix(reinterpret_cast<const uint8_t*>(sourceOf(m) + r * stride), 32);
            if (rgb) mix(rgbOf(m) + r * rgbStride, 48);
        }
        first[m] = static_cast<uint32_t>(m);
        const auto range = seen.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it)
            if (same(it->second, m)) {
                first[m] = it->second;
                break;
            }
        if (first[m] == m) seen.emplace(hash, static_cast<uint32_t>(m));
    }
    return first;
}

// Both entry points: rgb (rows rgbStride bytes apart), when not null, is the 8-bit source that
// pixels was rounded from.
bool EncodePicture(const uint16_t* pixels, size_t stride, const uint8_t* rgb, size_t rgbStride, uint32_t width,
                   uint32_t height, const IFrameEncoderOptions& options, std::vector<uint8_t>& payload,
                   uint16_t* decoded) {
    payload.clear();
    if (width == 0 || height == 0 || width % 16 || height % 16) return false;
    const size_t columns = width / 16, rows = height / 16, count = columns * rows;
    // Every sample and level is written before it is read, so neither array is cleared first.
    std::unique_ptr<double[]> samples(new double[count * 6 * 64]);
    auto samplesOf = [&samples](size_t m) { return reinterpret_cast<double(*)[64]>(&samples[m * 6 * 64]); };
    auto sourceOf = [&](size_t m) { return pixels + (m / columns) * 16 * stride + (m % columns) * 16; };
    auto rgbOf = [&](size_t m) -> const uint8_t* {
        return rgb ? rgb + (m / columns) * 16 * rgbStride + (m % columns) * 16 * 3 : nullptr;
    };
    // Writes a macroblock's pixels (rows `rowStride` apart) to the decoded picture, when asked for.
    auto putDecoded = [&](size_t m, const uint16_t* from, size_t rowStride) {
        if (!decoded) return;
        uint16_t* out = decoded + (m / columns) * 16 * width + (m % columns) * 16;
        for (size_t r = 0; r < 16; ++r) memcpy(out + r * width, from + r * rowStride, 32);
    };
    // The levels of the targets, which both passes below start from.
    std::unique_ptr<double[]> levels(new double[count * 6 * 64]);
    auto levelsOf = [&levels](size_t m) { return reinterpret_cast<double(*)[64]>(&levels[m * 6 * 64]); };
    // Every macroblock is coded on its own but for the symbol statistics and the DC chain, so the
    // loops over macroblocks are shared out among the pool's threads a row of macroblocks at a time.
    const std::vector<uint32_t> alike = FirstAlike(sourceOf, stride, rgbOf, rgbStride, count);
    ParallelFor(options.pool, count, columns, [&](size_t begin, size_t end) {
        for (size_t m = begin; m < end; ++m) {
            if (alike[m] != m) continue;
            MacroblockSamples(sourceOf(m), stride, rgbOf(m), rgbStride, samplesOf(m), options.quick);
            for (int b = 0; b < 6; ++b) ForwardDct8x8(samplesOf(m)[b], levelsOf(m)[b]);
        }
    });
    for (size_t m = 0; m < count; ++m)
        if (alike[m] != m) memcpy(levelsOf(m), levelsOf(alike[m]), 6 * 64 * sizeof(double));

    std::vector<int16_t> coefficients(count * kMacroblockCoefficients);
    SymbolCosts costs;
    DefaultSymbolCosts(costs);
    if (options.rateWeight > 0) {
        // A first pass shows which run/size bytes the picture uses; their code lengths then price
        // the levels of the final pass.
        // Every second macroblock is enough to show them (every fourth costs quick I-frames of
        // colour bars 0.15 dB at 0.4 bits per pixel for 3% of their instructions).
        const size_t every = 2, sampled = (count + every - 1) / every;
        ParallelFor(options.pool, sampled, columns, [&](size_t begin, size_t end) {
            for (size_t m = begin; m < end; ++m)
                QuantiseLevels(levelsOf(every * m), options.rateWeight, options.quick, costs,
                               &coefficients[m * kMacroblockCoefficients]);
        });
        std::vector<uint8_t> prefix;
        BitSink magnitude;
        if (CollectPrefixBytes(coefficients.data(), sampled, prefix, magnitude)) {
            uint8_t frequency[256];
            ScaleFrequencies(prefix, frequency);
            PrefixCode code;
            BuildPrefixCode(frequency, code);
            for (int s = 0; s < 256; ++s) costs.bits[s] = code.length[s] ? code.length[s] : 16;
        }
    }

    // Each block's DC range for the chain search after the loop: a macroblock that wraps keeps the
    // DC levels its repairs chose.
    const size_t blocks = count * 6;
    std::vector<double> dcIdeal(blocks), dcWeight(blocks);
    std::vector<int> dcLow(blocks), dcHigh(blocks);
    // A DC level moves by at most four levels a sample (the decoder floors the sum).
    auto setDcRanges = [&](size_t m, const int16_t* chosen, const int32_t decodedNow[6][64]) {
        int down[6], up[6];
        DcShiftLimits(decodedNow, down, up);
        for (int b = 0; b < 6; ++b) {
            const size_t i = 6 * m + static_cast<size_t>(b);
            const double weight = (b < 4    ? kLumaErrorWeight
                                   : b == 4 ? kCbErrorWeight
                                            : kCrErrorWeight) *
                                  TheBasis().step[0] * TheBasis().step[0];
            // No farther than where the error alone outweighs the dearest difference.
            const double most = options.quick ? kQuickDcReach : kDcReach;
            const int reach = static_cast<int>(std::min(most, sqrt(options.rateWeight * kDcDearestBits / weight)));
            const int level = chosen[64 * b];
            dcIdeal[i] = std::min<double>(kMaxDcLevel, std::max<double>(-kMaxDcLevel, levelsOf(m)[b][0]));
            dcWeight[i] = weight;
            dcLow[i] = std::max(-kMaxDcLevel, level - std::min(reach, 4 * down[b]));
            dcHigh[i] = std::min(kMaxDcLevel, level + std::min(reach, 4 * up[b]));
        }
    };
    auto codeMacroblock = [&](size_t m) {
        int16_t* chosen = &coefficients[m * kMacroblockCoefficients];
        const uint16_t* source = sourceOf(m);
        int16_t current[kMacroblockCoefficients];
        QuantiseLevels(levelsOf(m), options.rateWeight, options.quick, costs, current);
        memcpy(chosen, current, sizeof current);
        uint16_t picture[256];
        int32_t decodedSamples[6][64];
        DecodedSamples(current, decodedSamples);
        PackTrial(decodedSamples, picture);  // as ReconstructMacroblock
        if (!AnyChannelWraps(decodedSamples)) {
            // Nothing to repair: every search below would leave these levels as they are.
            setDcRanges(m, current, decodedSamples);
            putDecoded(m, picture, 16);
            return;
        }
        double error = MacroblockError(source, stride, picture);
        // Where the reconstruction wraps, series of repairs from the first targets, one per margin
        // kept inside the range; of every repair only the one whose decoded macroblock comes
        // closest to the source is kept.
        // The outcome of the repairs swings with small changes of the levels they start from, so
        // where wrapping costs much (and unless quick) they run from two starts: the levels as
        // chosen, and those of the quicker choice (nearest magnitude or zero); the best is kept.
        auto repairFrom = [&](const int16_t* first, bool quickLevels, size_t seriesCount, int repairs) {
            // Quick I-frames quantise their repairs one level at a time: at equal size within 0.1 dB
            // either way on the photograph and -0.09 to +0.17 dB on the colour bars, for an eighth
            // fewer instructions on the photograph and a quarter fewer on the bars.
            const LevelSearch search = options.quick ? LevelSearch::kGreedy
                                       : quickLevels ? LevelSearch::kQuick
                                                     : LevelSearch::kWhole;
            int32_t firstDecoded[6][64];
            DecodedSamples(first, firstDecoded);
            bool wraps = true;
            for (size_t series = 0; series < seriesCount; ++series) {
                if (!wraps) break;
                // The wider margins only for a macroblock whose best so far still wraps.
                if (series >= (options.quick ? 1 : kWrapMarginsAlways) && !ChosenWraps(chosen)) break;
                const int margin = kWrapMargins[series];
                double trialSamples[6][64];
                memcpy(trialSamples, samplesOf(m), sizeof trialSamples);
                memcpy(current, first, sizeof current);
                int32_t decodedNow[6][64];  // the decoder's samples of current, kept block by block
                memcpy(decodedNow, firstDecoded, sizeof decodedNow);
                for (int repair = 0; repair < repairs; ++repair) {
                    const unsigned moved = PullInWrappingGroups(decodedNow, margin, trialSamples);
                    if (repair == 0) wraps = moved != 0;
                    if (!moved) break;
                    QuantiseMacroblock(trialSamples, options.rateWeight, search, costs, current, moved);
                    for (int b = 0; b < 6; ++b) {
                        if (!(moved >> b & 1)) continue;
                        int32_t natural[64];
                        for (int j = 0; j < 64; ++j) natural[kZigZag[j]] = current[64 * b + j];
                        InverseDct8x8(natural, decodedNow[b]);
                    }
                    uint16_t trial[256];  // as ReconstructMacroblock makes it
                    PackTrial(decodedNow, trial);
                    const double trialError = MacroblockError(source, stride, trial);
                    if (trialError < error) {
                        error = trialError;
                        memcpy(chosen, current, sizeof current);
                        memcpy(picture, trial, sizeof picture);
                    }
                }
            }
        };
        int16_t first[kMacroblockCoefficients];
        memcpy(first, current, sizeof first);
        const double unrepaired = error;
        constexpr size_t kAllSeries = sizeof kWrapMargins / sizeof kWrapMargins[0];
        repairFrom(first, options.quick, kAllSeries, kWrapRepairs);
        // Only where wrapping cost much (most of the error was the wrapped pixels'), as on
        // saturated edges; a few pixels just past black or white need no second start.
        if (!options.quick && unrepaired > kSecondStartRatio * error) {
            QuantiseLevels(levelsOf(m), options.rateWeight, true, costs, first);
            uint16_t trial[256];
            ReconstructMacroblock(first, trial, 16);
            const double trialError = MacroblockError(source, stride, trial);
            if (trialError < error) {
                error = trialError;
                memcpy(chosen, first, sizeof first);
                memcpy(picture, trial, sizeof picture);
            }
            repairFrom(first, true, kWrapMarginsAlways, kSecondStartRepairs);
        }
        SettleWrappedPixels(source, stride, options.rateWeight, chosen, picture, kSettleSteps);
        // Quick I-frames leave out the wider steps: about 0.05 dB on the colour bars at 0.56 bits
        // per pixel, nothing on the photograph, for a twelfth of the instructions on the bars.
        if (!options.quick && ChosenWraps(chosen))
            SettleWrappedPixels(source, stride, options.rateWeight, chosen, picture, kWideSteps);
        // A repaired macroblock that no longer wraps may move its DC levels like any other.
        int32_t settled[6][64];
        DecodedSamples(chosen, settled);
        if (AnyChannelWraps(settled))
            for (size_t i = 6 * m; i < 6 * m + 6; ++i) dcLow[i] = dcHigh[i] = chosen[64 * (i - 6 * m)];
        else
            setDcRanges(m, chosen, settled);
        putDecoded(m, picture, 16);
    };
    ParallelFor(options.pool, count, columns, [&](size_t begin, size_t end) {
        for (size_t m = begin; m < end; ++m)
            if (alike[m] == m) codeMacroblock(m);
    });
    for (size_t m = 0; m < count; ++m) {
        const size_t a = alike[m];
        if (a == m) continue;
        memcpy(&coefficients[m * kMacroblockCoefficients], &coefficients[a * kMacroblockCoefficients],
               kMacroblockCoefficients * sizeof(int16_t));
        for (size_t i = 0; i < 6; ++i) {
            dcIdeal[6 * m + i] = dcIdeal[6 * a + i];
            dcWeight[6 * m + i] = dcWeight[6 * a + i];
            dcLow[6 * m + i] = dcLow[6 * a + i];
            dcHigh[6 * m + i] = dcHigh[6 * a + i];
        }
        if (decoded) putDecoded(m, decoded + (a / columns) * 16 * width + (a % columns) * 16, width);
    }
    if (options.rateWeight > 0) {
        std::vector<int16_t> dc(blocks);
        ChooseDcChain(dcIdeal.data(), dcLow.data(), dcHigh.data(), dcWeight.data(), options.rateWeight, costs, blocks,
                      dc.data());
        for (size_t m = 0; m < count; ++m) {
            int16_t* chosen = &coefficients[m * kMacroblockCoefficients];
            int16_t saved[6];
            bool moved = false;
            for (int b = 0; b < 6; ++b) {
                saved[b] = chosen[64 * b];
                moved |= dc[6 * m + static_cast<size_t>(b)] != saved[b];
                chosen[64 * b] = dc[6 * m + static_cast<size_t>(b)];
            }
            if (!moved) continue;
            // The ranges keep every channel inside; should a macroblock wrap all the same, it
            // goes back to its own levels.
            if (ChosenWraps(chosen))
                for (int b = 0; b < 6; ++b) chosen[64 * b] = saved[b];
            if (decoded) {
                uint16_t picture[256];
                ReconstructMacroblock(chosen, picture, 16);
                putDecoded(m, picture, 16);
            }
        }
    }
    return EncodeIFrameCoefficients(coefficients.data(), count, payload);
}

}  // namespace

bool EncodeIFrame(const uint16_t* pixels, size_t stride, uint32_t width, uint32_t height,
                  const IFrameEncoderOptions& options, std::vector<uint8_t>& payload, uint16_t* decoded) {
    return EncodePicture(pixels, stride, nullptr, 0, width, height, options, payload, decoded);
}

bool EncodeIFrameRgb888(const uint8_t* pixels, size_t strideBytes, uint32_t width, uint32_t height,
                        const IFrameEncoderOptions& options, std::vector<uint8_t>& payload, uint16_t* decoded) {
    std::vector<uint16_t> picture(static_cast<size_t>(width) * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = pixels + y * strideBytes + 3 * x;
            picture[y * width + x] = NearestRgb565(p[0], p[1], p[2]);
        }
    return EncodePicture(picture.data(), width, pixels, strideBytes, width, height, options, payload, decoded);
}

}  // namespace qb
