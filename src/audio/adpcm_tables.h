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
// Step-index adjustments, indexed by the nibble's magnitude bits (nibble AND 7).
extern const int32_t kAdpcmIndexTable[8];

}  // namespace qb

#endif  // QB_AUDIO_ADPCM_TABLES_H
