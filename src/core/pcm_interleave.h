// Sample pairs for the host's buffer: left[i] and right[i] side by side, each
// a 16-bit sample in the machine's byte order, at any alignment. A portable
// scalar version and, where the target has them, SSE2 or NEON versions that
// write the same bytes.
#pragma once

#include <cstdint>

#include "core/cpu_features.h"

void InterleavePairsScalar(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out);
#if defined(__SSE2__) || (defined(__ARM_NEON) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#define MPEGAUDIO_HAVE_SIMD_INTERLEAVE 1
void InterleavePairsSimd(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out);
#endif

#if defined(MPEGAUDIO_HAVE_AVX2)
void InterleavePairsAvx2(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out);
#endif

// Through the active level's kernels.
inline void InterleavePairs(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out) {
    Kernels().interleave(left, right, pairs, out);
}
