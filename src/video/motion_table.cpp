// The motion table of a video track: the 256 pixel offsets dx + dy x width that P-frame blocks are
// displaced by. Built once per track; exact (double-precision selection, no power of the constant
// lies close enough to an integer for rounding to matter).
#include <math.h>
#include <string.h>

#include <algorithm>

#include "common/bytes.h"
#include "video/video_decoder_state.h"

namespace qb {
namespace {

constexpr int32_t kReach = 32;                            // dx and dy run over -32..31
constexpr int32_t kCandidates = 4 * kReach * kReach;      // the whole 64 x 64 square
constexpr uint32_t kSelectionConstantBits = 0x3CAEB7CBu;  // 0.021327874f: e^(390 x c) just passes 4096

struct Candidate {
    int16_t dx;
    int16_t dy;
    int32_t squaredDistance;
};

// The displacements the table holds, in table order; the same for every track, only their offsets
// depend on the width.
struct Displacement {
    int16_t dx;
    int16_t dy;
};

// Candidates are ordered by squared distance, then dy, then dx. The table takes candidate number
// floor(e^(n x c)) (counted from 1) for n = 0, 1, 2, ..., skipping numbers already taken, until it
// holds 256 entries: every near displacement and a thinning choice of far ones.
void ChooseDisplacements(Displacement (&chosen)[256]) {
    Candidate candidates[kCandidates];
    int32_t count = 0;
    for (int32_t dy = -kReach; dy < kReach; ++dy) {
        for (int32_t dx = -kReach; dx < kReach; ++dx) {
            candidates[count++] = {static_cast<int16_t>(dx), static_cast<int16_t>(dy), dx * dx + dy * dy};
        }
    }
    std::sort(candidates, candidates + kCandidates, [](const Candidate& a, const Candidate& b) {
        if (a.squaredDistance != b.squaredDistance) return a.squaredDistance < b.squaredDistance;
        if (a.dy != b.dy) return a.dy < b.dy;
        return a.dx < b.dx;
    });

    float constant;
    memcpy(&constant, &kSelectionConstantBits, sizeof constant);
    const double c = constant;
    int32_t taken = 0;
    int64_t lastPosition = 0;
    for (int32_t n = 0; taken < 256; ++n) {
        const int64_t position = static_cast<int64_t>(exp(n * c));
        if (position <= lastPosition) continue;
        // The 256th entry is taken at n = 390 (position 4096), so position never passes the list.
        const Candidate& candidate = candidates[std::min<int64_t>(position, kCandidates) - 1];
        chosen[taken++] = {candidate.dx, candidate.dy};
        lastPosition = position;
    }
}

struct DisplacementTable {
    DisplacementTable() { ChooseDisplacements(entries); }
    Displacement entries[256];
};

// The choice is made once (sorting the 4096 candidates dominated opening a small movie); the
// initialisation of the local static is thread-safe.
const DisplacementTable& Displacements() {
    static const DisplacementTable displacements;
    return displacements;
}

}  // namespace

void BuildMotionTable(uint32_t width, MotionTable& table) {
    const DisplacementTable& displacements = Displacements();
    for (int32_t i = 0; i < 256; ++i) {
        const Displacement& d = displacements.entries[i];
        table.offset[i] = WrapAdd32(d.dx, WrapMul32(d.dy, static_cast<int32_t>(width)));
    }
}

void MotionDisplacement(uint8_t index, int32_t& dx, int32_t& dy) {
    const Displacement& d = Displacements().entries[index];
    dx = d.dx;
    dy = d.dy;
}

}  // namespace qb
