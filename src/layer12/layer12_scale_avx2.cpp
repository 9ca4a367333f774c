// Layer I/II scaling (layer12/layer12_scale.h) on 4 doubles and 8 floats:
// the same conversions and products as the portable loops, lane by lane.
// Built with -mavx2 (no FMA, no contraction), reached through the kernel
// table.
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

void ScaleValuesAvx2(float *out, const int32_t *values, const float *factors, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, out += 32, values += 32) {
        for (int32_t sb = 0; sb < 32; sb += 8) {
            const __m256 v = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + sb)));
            _mm256_storeu_ps(out + sb, _mm256_mul_ps(v, _mm256_loadu_ps(factors + sb)));
        }
    }
}

void ScaleDigitsAvx2(float *out, const uint16_t *codes, const uint16_t *offsets, const float *factors) {
    // In each 128-bit half (two subbands of 4 digits) the digits of a row
    // side by side, rows in the half's first three 32-bit lanes.
    const __m256i pairRows = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                              10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i halves = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int32_t sb = 0; sb < 32; sb += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes + 4 * sb));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes + 4 * sb + 16));
        // Subbands 0-3 and 4-7 by row: rows 0 and 1 of each in the low half,
        // row 2 in the high.
        const __m256i c = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(a, pairRows), halves);
        const __m256i d = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(b, pairRows), halves);
        const __m256i even = _mm256_unpacklo_epi64(c, d); // row 0 | row 2
        const __m256i odd = _mm256_unpackhi_epi64(c, d);  // row 1 | -
        const __m256i rows[3] = {_mm256_cvtepu16_epi32(_mm256_castsi256_si128(even)),
                                 _mm256_cvtepu16_epi32(_mm256_castsi256_si128(odd)),
                                 _mm256_cvtepu16_epi32(_mm256_extracti128_si256(even, 1))};
        const __m256i offset =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(offsets + sb)));
        const __m256 factor = _mm256_loadu_ps(factors + sb);
        for (int32_t r = 0; r < 3; ++r) {
            const __m256i v = _mm256_sub_epi32(_mm256_add_epi32(rows[r], rows[r]), offset);
            _mm256_storeu_ps(out + 32 * r + sb, _mm256_mul_ps(_mm256_cvtepi32_ps(v), factor));
        }
    }
}

#endif
