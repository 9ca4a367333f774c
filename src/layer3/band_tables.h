// Scale-factor band boundaries by sampling frequency, and the LSF
// nr_of_sfb_block table.
#pragma once

#include <cstdint>

struct ScaleFactorBandSet {
    int32_t l[23]; // long-block band starts 0..21, then 576
    int32_t s[14]; // short-block band starts 0..12 within one window, then 192
};

// Indexed by ID * 3 + sampling_frequency.
extern const ScaleFactorBandSet kScaleFactorBands[6];

// [row][block kind: 0 long, 1 short, 2 mixed][slen group]
extern const int32_t kNrOfSfb[6][3][4];
