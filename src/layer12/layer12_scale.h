// The last product of Layer I and II requantization, for rows of 32
// subband samples that share one factor per subband. Every vector level
// gives the same bits; the active one is taken from the kernel table
// (core/cpu_features.h) for Layer I and from ScaleDigitsFor for Layer II.
#pragma once

#include <cstdint>

#include "core/cpu_features.h"

// Layer I: out[32 r + sb] = float(factors[sb] * codes[32 r + sb]), the
// product in double (the codes as Requantize forms them).
void ScaleCodesPortable(float *out, const int32_t *codes, const double *factors, int32_t rows);

// Layer II, one channel's three rows from its codes by subband, 4 digits v
// each (the fourth 0), subband sb's at DigitSlot(sb): out[32 r + sb] =
// float(2 codes[4 DigitSlot(sb) + r] - offsets[sb]) * factors[sb], the
// factors not negative (so that a value of 0 gives +0).
void ScaleDigitsPortable(float *out, const uint16_t *codes, const int32_t *offsets, const float *factors);
using ScaleDigitsFunction = void (*)(float *out, const uint16_t *codes, const int32_t *offsets, const float *factors);
// Where subband sb's digits are kept: in each 8 the even subbands first, so
// that a row of 8 comes from two vectors of 4 without a lane crossing.
constexpr int32_t DigitSlot(int32_t sb) { return (sb & ~7) | (sb & 1) << 2 | (sb & 7) >> 1; }
// ScaleDigits of a level (clamped to the detected one), and of the active one.
ScaleDigitsFunction ScaleDigitsFor(SimdLevel level);
ScaleDigitsFunction ActiveScaleDigits();

#if defined(MPEGAUDIO_HAVE_AVX2)
void ScaleDigitsAvx2(float *out, const uint16_t *codes, const int32_t *offsets, const float *factors);
void ScaleCodesAvx2(float *out, const int32_t *codes, const double *factors, int32_t rows);
#endif
