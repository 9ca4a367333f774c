// Sample pairs for the host's buffer: left[i] and right[i] side by side, each
// a 16-bit sample in the machine's byte order, at any alignment; in the
// Float forms from float samples at full scale 1.0, as floats, and in the
// Int32 forms as 32-bit integers at full scale 2^31 (ConvertSample32). A
// portable scalar version and, where the target has them, SSE2 or NEON
// versions that write the same bytes.
#pragma once

#include <cstdint>

#include "core/cpu_features.h"

void InterleavePairsScalar(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out);
void InterleaveFloatPairsScalar(const float *left, const float *right, int32_t pairs, uint8_t *out);
void InterleaveInt32PairsScalar(const float *left, const float *right, int32_t pairs, uint8_t *out);
#if defined(__SSE2__) || (defined(__ARM_NEON) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#define MPEGAUDIO_HAVE_SIMD_INTERLEAVE 1
void InterleavePairsSimd(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out);
void InterleaveFloatPairsSimd(const float *left, const float *right, int32_t pairs, uint8_t *out);
void InterleaveInt32PairsSimd(const float *left, const float *right, int32_t pairs, uint8_t *out);
#endif

#if defined(MPEGAUDIO_HAVE_AVX2)
void InterleavePairsAvx2(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out);
void InterleaveFloatPairsAvx2(const float *left, const float *right, int32_t pairs, uint8_t *out);
void InterleaveInt32PairsAvx2(const float *left, const float *right, int32_t pairs, uint8_t *out);
#endif

// A float sample at full scale 1.0 as a 32-bit integer at full scale 2^31,
// rounded half away from zero and saturated as ConvertSample does 16 bits
// (NaN to the low end). From 2^23 on a float is a whole number already and
// is taken as it is: adding 0.5 there would round to even.
inline int32_t ConvertSample32(float sample) {
    const float v = sample * 2147483648.0f;
    if (v > 0.0f) {
        if (!(v < 2147483648.0f))
            return INT32_MAX;
        return static_cast<int32_t>(v < 8388608.0f ? v + 0.5f : v);
    }
    if (!(v > -2147483648.0f))
        return INT32_MIN;
    return static_cast<int32_t>(v > -8388608.0f ? v - 0.5f : v);
}

// Through the active level's kernels.
inline void InterleavePairs(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out) {
    Kernels().interleave(left, right, pairs, out);
}
