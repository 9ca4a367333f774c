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

#endif
