// Constants of the fast IMDCT: each transform is a DCT-IV (18 or 6 points)
// computed through a complex DFT of half the length (9 = 3 x 3, or 3).
#pragma once

#include <cstdint>

// Angles as (cosine, sine); a rotation multiplies by e^(-i angle).
struct ImdctTwiddles {
    double longPre[9][2];   // pi (4p + 1) / 72
    double longPost[9][2];  // pi m / 18
    double longInner[5][2]; // 2 pi n / 9
    double shortPre[3][2];  // pi (4p + 1) / 24
    double shortPost[3][2]; // pi m / 6
    double sqrt3Half;
};

// The same constants as floats, each repeated four times, for the transforms
// that run on four subbands at once (one load per vector of constants).
struct ImdctLaneConstants {
    // The windows with the signs by which InverseMdct applies them to the
    // DCT-IV outputs: negative from sample 9 on (long), 3 on (short).
    float window[4][36][4];
    float longPre[9][2][4];
    float longPost[9][2][4];
    float longInner[5][2][4];
    float shortPre[3][2][4];
    float shortPost[3][2][4];
    float sqrt3Half[4];
    float half[4];
};

// Process-wide constants (imdct_tables.cpp, generated). The windows and the
// cosines of the plain transforms (which define the fast ones), then the
// fast transforms' angles and their 4-lane copies.
extern const float kImdctWindow[4][36];
extern const float kImdctShortCos[3][12][6];
extern const float kImdctLongCos[36][18];
extern const ImdctTwiddles kImdctTwiddles;
extern const ImdctLaneConstants kImdctLanes;

// The alias reduction of the first `boundaries` subband boundaries, in place.
void AntialiasScalar(float *lines, int32_t boundaries, const float *cs, const float *ca);
// The hybrid filter of one channel and granule (CLayer3Decoder::
// HybridSynthesisGranule): groups of four subbands, the overlap in lane order.
void HybridGranuleScalar(const float *lines, float *overlap, float *slots, int32_t groups, int32_t overlapGroups,
                         int32_t blockType, bool mixed);
#if defined(__SSE2__) || defined(__ARM_NEON)
void AntialiasSimd(float *lines, int32_t boundaries, const float *cs, const float *ca);
void HybridGranuleSimd(const float *lines, float *overlap, float *slots, int32_t groups, int32_t overlapGroups,
                       int32_t blockType, bool mixed);
#endif
#if defined(MPEGAUDIO_HAVE_AVX2)
// Two groups (eight subbands) per step where both are active and long or
// short alike; the 4-lane steps elsewhere.
// One group of four subbands of HybridGranuleSimd, for the 8-lane version.
void HybridGroupSimd(const float *lines, float *overlap, float *slots, int32_t g, int32_t groups,
                     int32_t overlapGroups, int32_t blockType, bool mixed);
void HybridGranuleAvx2(const float *lines, float *overlap, float *slots, int32_t groups, int32_t overlapGroups,
                       int32_t blockType, bool mixed);
// The alias reduction with a boundary's eight butterflies in one vector, and
// middle/side to left/right eight lines at a time (n a multiple of 4; in
// place when the rows are the same): the same products as AntialiasSimd and
// the stereo stage's four lanes. Taken where the AVX2 level is active.
void AntialiasAvx2(float *lines, int32_t boundaries, const float *cs, const float *ca);
void MidSideAvx2(const float *mid, const float *side, float *left, float *right, int32_t n, float factor);
#endif
