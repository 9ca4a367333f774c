#include "reader/sample_convert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mpareader {

namespace {

// Where the values come from: all of them, the left of each pair, or each
// pair mixed. Four at a time in the vector forms.
struct All {
    static const int kStride = 1;
    static float At(const float *p, int64_t i) { return p[kStride * i]; }
#if defined(__SSE2__)
    static __m128 Four(const float *p) { return _mm_loadu_ps(p); }
#endif
};
struct Left {
    static const int kStride = 2;
    static float At(const float *p, int64_t i) { return p[kStride * i]; }
#if defined(__SSE2__)
    static __m128 Four(const float *p) {
        return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
    }
#endif
};
struct Mix {
    static const int kStride = 2;
    static float At(const float *p, int64_t i) { return (p[kStride * i] + p[kStride * i + 1]) * 0.5f; }
#if defined(__SSE2__)
    static __m128 Four(const float *p) {
        const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
        const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        return _mm_mul_ps(_mm_add_ps(left, right), _mm_set1_ps(0.5f));
    }
#endif
};

inline void Put(float *out, int64_t i, float v) { out[i] = v; }
inline void Put(int16_t *out, int64_t i, float v) { out[i] = ToInt16(v); }
inline void Put(int32_t *out, int64_t i, float v) { out[i] = ToInt32(v); }

#if defined(__SSE2__)
// The decoder's vector conversions (core/synthesis_window_sum.cpp,
// core/pcm_interleave.cpp), the same bits as the scalar ones.
inline __m128i Int32Lanes(__m128 samples) {
    const __m128 v = _mm_mul_ps(samples, _mm_set1_ps(2147483648.0f));
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, v), _mm_set1_ps(8388608.0f));
    const __m128 offset = _mm_and_ps(_mm_or_ps(_mm_and_ps(v, sign), _mm_set1_ps(0.5f)), small);
    // Clamped into range before the conversion (NaN to the low end: max
    // returns its second operand), as no conversion outside it is the same
    // everywhere (WebAssembly's traps); the high end then set to 0x7FFFFFFF.
    const __m128 clamped =
        _mm_min_ps(_mm_max_ps(_mm_add_ps(v, offset), _mm_set1_ps(-2147483648.0f)), _mm_set1_ps(2147483520.0f));
    const __m128i high = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f)));
    return _mm_or_si128(_mm_cvttps_epi32(clamped), _mm_and_si128(high, _mm_set1_epi32(0x7F)));
}

// Clamped first (NaN to the low end: max returns its second operand then),
// 0.5 added with the clamped value's sign, truncated; the pack saturates.
inline __m128i Int16Lanes(__m128 samples) {
    const __m128 v = _mm_mul_ps(samples, _mm_set1_ps(32768.0f));
    const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32769.0f)), _mm_set1_ps(32768.0f));
    const __m128 offset = _mm_or_ps(_mm_and_ps(clamped, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.5f));
    return _mm_cvttps_epi32(_mm_add_ps(clamped, offset));
}

inline void PutEight(float *out, __m128 a, __m128 b) {
    _mm_storeu_ps(out, a);
    _mm_storeu_ps(out + 4, b);
}
inline void PutEight(int32_t *out, __m128 a, __m128 b) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), Int32Lanes(a));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), Int32Lanes(b));
}
inline void PutEight(int16_t *out, __m128 a, __m128 b) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packs_epi32(Int16Lanes(a), Int16Lanes(b)));
}
#endif

template <class From, class T> void Run(const float *in, T *out, int64_t n) {
    int64_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const float *p = in + From::kStride * i;
        PutEight(out + i, From::Four(p), From::Four(p + 4 * From::kStride));
    }
#endif
    for (; i < n; ++i)
        Put(out, i, From::At(in, i));
}

} // namespace

void ConvertSamples(const float *in, int16_t *out, int64_t n) { Run<All>(in, out, n); }
void ConvertSamples(const float *in, int32_t *out, int64_t n) { Run<All>(in, out, n); }
void TakeLeft(const float *pairs, float *out, int64_t n) { Run<Left>(pairs, out, n); }
void TakeLeft(const float *pairs, int16_t *out, int64_t n) { Run<Left>(pairs, out, n); }
void TakeLeft(const float *pairs, int32_t *out, int64_t n) { Run<Left>(pairs, out, n); }
void MixPairs(const float *pairs, float *out, int64_t n) { Run<Mix>(pairs, out, n); }
void MixPairs(const float *pairs, int16_t *out, int64_t n) { Run<Mix>(pairs, out, n); }
void MixPairs(const float *pairs, int32_t *out, int64_t n) { Run<Mix>(pairs, out, n); }

} // namespace mpareader
