// The windowing and PCM conversion of one synthesis call: 32 dot products of
// 16 terms (both operands step by 32 floats) rounded and saturated to 16 bits,
// or, in the Float forms, scaled to full scale 1.0 (by 2^-15, exact). A
// portable scalar version and, where the target has them, SSE2 or NEON
// versions that give the same samples bit for bit (same products, same
// summation order).
#pragma once

#include <cstdint>

#include "core/cpu_features.h"

// Returns the number of saturated samples.
int32_t SynthesisWindowScalar(const float *v, const float *window, int16_t *out);
int32_t SynthesisWindowFloatScalar(const float *v, const float *window, float *out);
#if defined(__SSE2__) || defined(__ARM_NEON)
#define MPEGAUDIO_HAVE_SIMD_WINDOW 1
int32_t SynthesisWindowSimd(const float *v, const float *window, int16_t *out);
int32_t SynthesisWindowFloatSimd(const float *v, const float *window, float *out);
#endif

// Two consecutive calls of one channel (see CSynthesisFilter::SynthesizePair):
// rows v0 with window0 and rows v1 with window1, where window1 + 32k holds the
// values of window0 + 32(k + 1). The SSE2 and AVX2 versions load each window
// row once; the results are those of two SynthesisWindow calls.
#if defined(MPEGAUDIO_HAVE_SIMD_WINDOW)
int32_t SynthesisWindowPairSimd(const float *v0, const float *v1, const float *window0, const float *window1,
                                int16_t *out0, int16_t *out1);
int32_t SynthesisWindowPairFloatSimd(const float *v0, const float *v1, const float *window0, const float *window1,
                                     float *out0, float *out1);
#endif
#if defined(MPEGAUDIO_HAVE_AVX2)
// Eight of the 32 dot products at a time.
int32_t SynthesisWindowAvx2(const float *v, const float *window, int16_t *out);
int32_t SynthesisWindowPairAvx2(const float *v0, const float *v1, const float *window0, const float *window1,
                                int16_t *out0, int16_t *out1);
int32_t SynthesisWindowFloatAvx2(const float *v, const float *window, float *out);
int32_t SynthesisWindowPairFloatAvx2(const float *v0, const float *v1, const float *window0, const float *window1,
                                     float *out0, float *out1);
#endif

// The float output's scale: window sums are 32768 times full scale.
const float kFloatOutputScale = 1.0f / 32768.0f;

// Through the active level's kernels.
inline int32_t SynthesisWindow(const float *v, const float *window, int16_t *out) {
    return Kernels().window(v, window, out);
}
