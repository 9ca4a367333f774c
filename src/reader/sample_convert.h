// Staged float sample pairs into the type and layout a read asks for: all
// values, the left of each pair, or each pair mixed ((left + right) / 2),
// as floats or converted the way the decoder converts its float output
// (mpegaudio.h), bit for bit. Vector forms where the target has SSE2.
#pragma once

#include <cstdint>

namespace mpareader {

// The decoder's conversions of a float sample at full scale 1.0: rounded
// half away from zero and saturated, NaN to the lowest value; the 32-bit
// one takes a float from 2^23 on as the whole number it is.
inline int16_t ToInt16(float f) {
    const float v = f * 32768.0f;
    if (v > 0.0f)
        return !(v < 32767.5f) ? int16_t(32767) : int16_t(int32_t(v + 0.5f));
    return !(v > -32768.5f) ? int16_t(-32768) : int16_t(int32_t(v - 0.5f));
}

inline int32_t ToInt32(float f) {
    const float v = f * 2147483648.0f;
    if (v > 0.0f) {
        if (!(v < 2147483648.0f))
            return INT32_MAX;
        return int32_t(v < 8388608.0f ? v + 0.5f : v);
    }
    if (!(v > -2147483648.0f))
        return INT32_MIN;
    return int32_t(v > -8388608.0f ? v - 0.5f : v);
}

// n values from `in` (2n floats: n pairs) to out.
void ConvertSamples(const float *in, int16_t *out, int64_t n);
void ConvertSamples(const float *in, int32_t *out, int64_t n);
// The left of each of n pairs.
void TakeLeft(const float *pairs, float *out, int64_t n);
void TakeLeft(const float *pairs, int16_t *out, int64_t n);
void TakeLeft(const float *pairs, int32_t *out, int64_t n);
// (left + right) / 2 of each of n pairs, in float, then converted.
void MixPairs(const float *pairs, float *out, int64_t n);
void MixPairs(const float *pairs, int16_t *out, int64_t n);
void MixPairs(const float *pairs, int32_t *out, int64_t n);

} // namespace mpareader
