// I-frame encoder: an RGB565 (or RGB888) picture into the payload of an ifrm chunk, the bytes
// after the track number, as the library's I-frame decoder reads it.
//
// Steps, each reachable on its own:
//   colour conversion  per 2x2 group, the Y (four), Cb and Cr samples whose packed RGB565 result is
//                      nearest to the source, searched around a least-squares start (from 8-bit
//                      input, aimed at the 8-bit values themselves away from the ends of the range);
//   forward DCT        in the decoder's units: a block of samples s gives levels that the decoder's
//                      inverse transform turns back into s (a lone DC level of 100 decodes to 25);
//   quantisation       nearest level, or with a rate weight, the levels of each block that
//                      minimise squared error + weight x bits over the whole block (a shortest path
//                      over its nonzero candidates, end-of-block placement included), priced with
//                      the code lengths of a first pass over every second macroblock; then the DC
//                      levels of the whole frame as one chain (each is coded as its difference to
//                      the block before it), moved a little off each block's mean where that spares
//                      more bits than it costs in error, within what keeps every channel inside;
//   entropy coding     run/size bytes, the frequency table, the prefix code built exactly as the
//                      decoder builds its tree, magnitude bits MSB first.
// Every macroblock is reconstructed with the library's own code while encoding, so the encoder
// knows bit for bit what a player will show; where a reconstruction would wrap (the format packs
// colours without clamping), the luma and chroma targets of the 2x2 groups concerned are moved by
// what brings their decoded samples back inside and the macroblock is coded again, and a last
// greedy search over its levels, judged by the packed pixels, settles what still wraps.
#ifndef QB_ENCODER_IFRAME_ENCODER_H
#define QB_ENCODER_IFRAME_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "worker_pool.h"

namespace qb {

struct IFrameEncoderOptions {
    // Weight of one coded bit against squared error (summed over the 8-bit red, green and blue
    // channels of the pixels). 0 codes every coefficient at its nearest level, the finest the
    // format allows; larger values zero or shorten the coefficients that do not pay for their bits.
    // On the photograph fixture mirrored to 640x480: 35 gives 33.2 dB at 2.75 bits per pixel,
    // 75 gives 31.9 dB at 2.08, 130 gives 30.6 dB at 1.60, 560 gives 26.8 dB at 0.73 (PSNR against
    // the 8-bit source). Every block keeps its DC and end-of-block bytes, which bounds the savings.
    double rateWeight = 0.0;
    // Less search for less time: each level weighed only at its nearest magnitude or zero, fewer
    // earlier levels tried as the start of its run, the colour fit's nearest chroma pair, a shorter DC chain search,
    // one series and one start of wrap repairs less, their levels chosen one at a time, and no wide steps in the last
    // wrap search. Measured on a 640x480 photograph and on colour bars (bench/iframe_anchor.sh --quick): at equal
    // size 0.1-0.2 dB worse on the photograph and 0.26-0.33 on the bars, for 65% and 60% fewer instructions than the
    // default.
    bool quick = false;
    // When not null, threads that share out the macroblocks; the payload does not depend on them.
    WorkerPool* pool = nullptr;
};

// Encodes a width x height RGB565 picture, rows stride pixels apart, into payload (replacing its
// contents). width and height must be nonzero multiples of 16. When decoded is not null it
// receives the width x height picture (rows packed) that the decoder makes of the payload.
// False, with payload empty, for sizes that are not multiples of 16.
bool EncodeIFrame(const uint16_t* pixels, size_t stride, uint32_t width, uint32_t height,
                  const IFrameEncoderOptions& options, std::vector<uint8_t>& payload, uint16_t* decoded = nullptr);

// The same for 8-bit R, G, B triples (rows strideBytes apart), first reduced to the nearest RGB565.
bool EncodeIFrameRgb888(const uint8_t* pixels, size_t strideBytes, uint32_t width, uint32_t height,
                        const IFrameEncoderOptions& options, std::vector<uint8_t>& payload,
                        uint16_t* decoded = nullptr);

// The RGB565 value nearest to an 8-bit colour.
uint16_t NearestRgb565(uint8_t red, uint8_t green, uint8_t blue);

// The samples (y[i] for pixel i of the group: top-left, top-right, bottom-left, bottom-right, and
// the shared u, v) whose packed result is nearest to the four RGB565 pixels, in squared error over
// the 8-bit channels.
void ChooseGroupSamples(const uint16_t pixel[4], int32_t y[4], int32_t& u, int32_t& v);

// Forward transform of 64 samples (natural order, pixel row r at 8r) into real-valued levels in
// natural order, in the units of the decoder's dequantisation table (its plain and vector versions:
// iframe_encoder_kernels.h).
void ForwardDct8x8(const double* samples, double* levels);

// Squared-error weight of one unit of sample error, per component, in the same measure as
// rateWeight: a luma sample moves three channels of one pixel, a chroma sample those of four.
constexpr double kLumaErrorWeight = 3.0;
constexpr double kCbErrorWeight = 17.0;  // blue 2 x 4 pixels, green 1/2 x 4 pixels: 4 x (4 + 1/4)
constexpr double kCrErrorWeight = 5.0;   // red 1, green 1/2, over four pixels: 4 x (1 + 1/4)

// Estimated bits of each run/size byte, for the rate term of quantisation.
struct SymbolCosts {
    double bits[256];
};
// Costs that suit a typical picture before anything is known about it.
void DefaultSymbolCosts(SymbolCosts& costs);

// Levels of one block: levels (natural order, real) to coefficients in transmission order.
// errorWeight converts squared sample error into the rate weight's measure. DC is rounded; with
// a rate weight above 0 the AC levels are chosen among zero, the nearest magnitude, the one below
// it and the largest one size shorter, for the least error + weight x bits over the block (exact
// for runs below 16 zeros; longer runs start from the cheapest earlier choice). Every level is
// kept within what the payload can code.
// quick: only the nearest magnitude or zero at each position, fewer starts (IFrameEncoderOptions).
void QuantiseBlock(const double* levels, double errorWeight, double rateWeight, const SymbolCosts& costs,
                   int16_t* coefficients, bool quick = false);

// The DC levels of a frame's blocks as one chain (each coded as its difference to the one before,
// the first to 0): dc[i] in low[i]..high[i] for the least sum of weight[i] x (dc[i] - ideal[i])^2
// + rateWeight x (costs.bits[size] + size) over the differences, size being each difference's
// magnitude size. Exact over ranges of up to 128 levels within the levels a DC can take; other
// ranges give each block the level in its range nearest its ideal.
void ChooseDcChain(const double* ideal, const int* low, const int* high, const double* weight, double rateWeight,
                   const SymbolCosts& costs, size_t blocks, int16_t* dc);

// The prefix code the decoder builds from a frequency table (8-bit frequencies of the byte
// symbols; the end symbol 256 has frequency 1): code[s] holds length[s] bits, first bit highest.
// length 0 for symbols out of play. Code lengths stay within 32 bits for 8-bit frequencies.
struct PrefixCode {
    uint32_t code[257];
    uint8_t length[257];
};
void BuildPrefixCode(const uint8_t* frequency, PrefixCode& code);

// The frequency table bytes for the given frequencies (ranges over the nonzero ones, with a
// terminating zero).
std::vector<uint8_t> WriteFrequencyTable(const uint8_t* frequency);

// Entropy-codes quantised coefficients: `macroblocks` x 384 values, each macroblock's six blocks
// in transmission order, macroblocks in raster order. False when a value cannot be coded (an AC
// coefficient of -32768, or a DC difference, taken modulo 2^16, of -32768).
bool EncodeIFrameCoefficients(const int16_t* coefficients, size_t macroblocks, std::vector<uint8_t>& payload);

}  // namespace qb

#endif  // QB_ENCODER_IFRAME_ENCODER_H
