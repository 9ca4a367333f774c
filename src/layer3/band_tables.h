// Scale-factor band boundaries by sampling frequency, and the LSF
// nr_of_sfb_block table.
#pragma once

#include <cstdint>

#include "stream/frame_header.h"

struct ScaleFactorBandSet {
    int32_t l[23]; // long-block band starts 0..21, then 576
    int32_t s[14]; // short-block band starts 0..12 within one window, then 192
};

// Indexed by 3 * version row + sampling_frequency: ID 0, ID 1, then MPEG 2.5.
extern const ScaleFactorBandSet kScaleFactorBands[9];

// The set of a frame; a reserved sampling_frequency (never decoded) gets
// the row's first set.
inline const ScaleFactorBandSet &BandsOf(const FrameHeader &h) {
    const int32_t sf = h.sampling_frequency >= 0 && h.sampling_frequency < 3 ? h.sampling_frequency : 0;
    return kScaleFactorBands[3 * VersionRow(h) + sf];
}

// [row][block kind: 0 long, 1 short, 2 mixed][slen group]
extern const int32_t kNrOfSfb[6][3][4];

// The first line of short band 3 in the three windows: where the Huffman
// regions of a short or mixed block split, and where a mixed block's long
// part ends. 36 at every rate but 8 kHz, where long bands 0..5 (the six
// long scale factors a mixed block codes) and short band 3 meet at 72.
inline int32_t ShortBand3Start(const ScaleFactorBandSet &bands) { return 3 * bands.s[3]; }
