// Constant tables of the 4-bit ADPCM sound coding: the step size for each of the 89 step indices
// and the step-index adjustment for each nibble magnitude.
#ifndef QB_AUDIO_ADPCM_TABLES_H
#define QB_AUDIO_ADPCM_TABLES_H

#include <stdint.h>

namespace qb {

constexpr int32_t kAdpcmStepCount = 89;
constexpr int32_t kAdpcmMaxStepIndex = kAdpcmStepCount - 1;

// Step sizes, indexed by step index 0..88.
extern const int32_t kAdpcmStepTable[kAdpcmStepCount];
// Step-index adjustments, indexed by the nibble's magnitude bits (nibble AND 7). A small magnitude
// (0..3) shrinks the step by one index; the larger ones widen it by 2, 4, 6 or 8 indices, so the
// step follows a signal that changes quickly and settles on a quiet one. These are the usual 4-bit
// ADPCM index adjustments.
inline constexpr int32_t kAdpcmIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace qb

#endif  // QB_AUDIO_ADPCM_TABLES_H
