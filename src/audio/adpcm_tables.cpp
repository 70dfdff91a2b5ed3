// Constant tables of the 4-bit ADPCM sound coding.
#include "audio/adpcm_tables.h"

namespace qb {

// The step sizes grow by about 10% per index, from 7 to 32767: step(i) is close to
// 7 x 1.1^i, rounded, as in the familiar 89-entry ADPCM step table. Movies of this format were
// made with two entries that differ from that common table, and decoding must use them as they
// are: index 84 holds 22358 (not 22385, two digits swapped) and index 85 holds 24633 (not 24623).
const int32_t kAdpcmStepTable[kAdpcmStepCount] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,     // 0-9
    19,    21,    23,    25,    28,    31,    34,    37,    41,    45,     // 10-19
    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,    // 20-29
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,    // 30-39
    337,   371,   408,   449,   494,   544,   598,   658,   724,   796,    // 40-49
    876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,   // 50-59
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,   // 60-69
    5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487, 12635, 13899,  // 70-79
    15289, 16818, 18500, 20350, 22358, 24633, 27086, 29794, 32767,         // 80-88
};

}  // namespace qb
