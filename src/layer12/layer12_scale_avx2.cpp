// Layer I/II scaling (layer12/layer12_scale.h) on 4 doubles and 8 floats:
// the same conversions and products as the portable loops, lane by lane.
// Built with -mavx2 (no FMA, no contraction), reached through the kernel
// table (Layer I) and ScaleDigitsFor (Layer II).
#if defined(MPEGAUDIO_HAVE_AVX2)

#if !defined(__AVX2__) || defined(__FMA__)
#error "built with -mavx2 and without -mfma"
#endif

#include <immintrin.h>

#include "layer12/layer12_scale.h"

void ScaleCodesAvx2(float *out, const int32_t *codes, const double *factors, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, out += 32, codes += 32) {
        for (int32_t sb = 0; sb < 32; sb += 4) {
            const __m256d x = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + sb)));
            _mm_storeu_ps(out + sb, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(factors + sb), x)));
        }
    }
}

namespace {

// float(2v - offset) * factor for 8 subbands of a row.
inline void StoreRow(float *out, __m256i v, __m256i offset, __m256 factor) {
    const __m256i value = _mm256_sub_epi32(_mm256_add_epi32(v, v), offset);
    _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(value), factor));
}

} // namespace

void ScaleDigitsAvx2(float *out, const uint16_t *codes, const int32_t *offsets, const float *factors) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (int32_t sb = 0; sb < 32; sb += 8) {
        // Subbands 0, 2, 4, 6 and 1, 3, 5, 7 of the 8 (DigitSlot), each as
        // 32-bit lanes (v0 | v1 << 16) and (v2 | 0).
        const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes + 4 * sb));
        const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes + 4 * sb + 16));
        const __m256i offset = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(offsets + sb));
        const __m256i any = _mm256_or_si256(_mm256_or_si256(even, odd), offset);
        if (_mm256_testz_si256(any, any) != 0) {
            // No codes here (often the top subbands): every value is 0.
            const __m256 zero = _mm256_setzero_ps();
            _mm256_storeu_ps(out + sb, zero);
            _mm256_storeu_ps(out + 32 + sb, zero);
            _mm256_storeu_ps(out + 64 + sb, zero);
            continue;
        }
        // Lanes in subband order: (v0 | v1 << 16) of each, then v2 of each.
        const __m256i first = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
        const __m256 factor = _mm256_loadu_ps(factors + sb);
        StoreRow(out + sb, _mm256_and_si256(first, low), offset, factor);
        StoreRow(out + 32 + sb, _mm256_srli_epi32(first, 16), offset, factor);
        StoreRow(out + 64 + sb, _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA), offset, factor);
    }
}

#endif
