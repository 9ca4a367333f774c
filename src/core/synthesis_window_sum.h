// The windowing and PCM conversion of one synthesis call: 32 dot products of
// 16 terms (both operands step by 32 floats) rounded and saturated to 16 bits.
// A portable scalar version and, where the target has them, SSE2 or NEON
// versions that give the same samples bit for bit (same products, same
// summation order).
#pragma once

#include <cstdint>

// Returns the number of saturated samples.
int32_t SynthesisWindowScalar(const float *v, const float *window, int16_t *out);
#if defined(__SSE2__) || defined(__ARM_NEON)
#define MPEGAUDIO_HAVE_SIMD_WINDOW 1
int32_t SynthesisWindowSimd(const float *v, const float *window, int16_t *out);
#endif

inline int32_t SynthesisWindow(const float *v, const float *window, int16_t *out) {
#if defined(MPEGAUDIO_HAVE_SIMD_WINDOW) && !defined(MPEGAUDIO_NO_SIMD)
    return SynthesisWindowSimd(v, window, out);
#else
    return SynthesisWindowScalar(v, window, out);
#endif
}
