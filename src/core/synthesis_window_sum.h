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

// Two consecutive calls of one channel (see CSynthesisFilter::SynthesizePair):
// rows v0 with window0 and rows v1 with window1, where window1 + 32k holds the
// values of window0 + 32(k + 1). The vector version loads each window row
// once; the results are those of two SynthesisWindow calls.
#if defined(__SSE2__)
#define MPEGAUDIO_HAVE_SIMD_WINDOW_PAIR 1
int32_t SynthesisWindowPairSimd(const float *v0, const float *v1, const float *window0, const float *window1,
                                int16_t *out0, int16_t *out1);
#endif

inline int32_t SynthesisWindow(const float *v, const float *window, int16_t *out) {
#if defined(MPEGAUDIO_HAVE_SIMD_WINDOW) && !defined(MPEGAUDIO_NO_SIMD)
    return SynthesisWindowSimd(v, window, out);
#else
    return SynthesisWindowScalar(v, window, out);
#endif
}

inline int32_t SynthesisWindowPair(const float *v0, const float *v1, const float *window0, const float *window1,
                                   int16_t *out0, int16_t *out1) {
#if defined(MPEGAUDIO_HAVE_SIMD_WINDOW_PAIR) && !defined(MPEGAUDIO_NO_SIMD)
    return SynthesisWindowPairSimd(v0, v1, window0, window1, out0, out1);
#else
    return SynthesisWindow(v0, window0, out0) + SynthesisWindow(v1, window1, out1);
#endif
}
