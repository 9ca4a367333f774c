/*
 * Merges separate left and right 16-bit channels into alternating left/right samples, four bytes
 * per pair. The vector version handles blocks of eight pairs and passes the remainder to the
 * scalar one, so both give the same bytes. Neither checks the room in out: the caller must provide
 * 4 * pairs bytes.
 */
#include "core/pcm_interleave.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(MPEGAUDIO_HAVE_SIMD_INTERLEAVE)
#include <arm_neon.h>
#endif

void InterleavePairsScalar(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out) {
    for (int32_t i = 0; i < pairs; ++i) {
        // Copied as bytes because out may not be aligned for int16_t.
        const int16_t pair[2] = {left[i], right[i]};
        std::memcpy(out + 4 * i, pair, 4);
    }
}

#if defined(MPEGAUDIO_HAVE_SIMD_INTERLEAVE)

// Lanes are stored in memory order, so on these little-endian targets each
// 16-bit lane lands in the machine's byte order.
void InterleavePairsSimd(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out) {
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
#if defined(__SSE2__)
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(left + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(right + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i + 16), _mm_unpackhi_epi16(l, r));
#else
        const int16x8x2_t z = vzipq_s16(vld1q_s16(left + i), vld1q_s16(right + i));
        vst1q_u8(out + 4 * i, vreinterpretq_u8_s16(z.val[0]));
        vst1q_u8(out + 4 * i + 16, vreinterpretq_u8_s16(z.val[1]));
#endif
    }
    // With 20 pairs, two vector rounds cover 16 and this call does the last 4, from byte 64.
    InterleavePairsScalar(left + i, right + i, pairs - i, out + 4 * i);
}

#endif
