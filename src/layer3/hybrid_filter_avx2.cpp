// The Layer III hybrid filter on 8 lanes: two groups of four subbands per
// step, with the 4-lane steps of hybrid_lanes.inc in the same order per
// sample; and the alias reduction and middle/side stage on 8 lanes. Built with -mavx2 (no FMA, no contraction); its code all sits in
// the unnamed namespace but for the entry, reached through the kernel table.
#if defined(MPEGAUDIO_HAVE_AVX2)

#if !defined(__AVX2__) || defined(__FMA__)
#error "built with -mavx2 and without -mfma"
#endif

#include <immintrin.h>

#include <cstdint>

#include "layer3/hybrid_filter.h"

namespace {

// Subbands 4g..4g+3 in the low half, 4g+4..4g+7 in the high one.
struct Lanes8 {
    typedef __m256 V;
    static V Load(const float *p) { return _mm256_loadu_ps(p); }
    static void Store(float *p, V v) { _mm256_storeu_ps(p, v); }
    static V Const(const float *p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(p)); }
    static V LoadGroups(const float *p) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 72), 1);
    }
    static void StoreGroups(float *p, V v) {
        _mm_storeu_ps(p, _mm256_castps256_ps128(v));
        _mm_storeu_ps(p + 72, _mm256_extractf128_ps(v, 1));
    }
    static V Zero() { return _mm256_setzero_ps(); }
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V LowHigh(V a, V b) { return _mm256_blend_ps(a, b, 0xCC); }
    static V NegateOddLanes(V a) { return _mm256_xor_ps(a, _mm256_set_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f)); }
    static void Transpose(V &a, V &b, V &c, V &d) {
        const V t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
        const V t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
        a = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        b = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        c = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        d = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
};

#include "layer3/hybrid_lanes.inc"

} // namespace

void HybridGranuleAvx2(const float *lines, float *overlap, float *slots, int32_t groups, int32_t overlapGroups,
                       int32_t blockType, bool mixed) {
    int32_t g = 0;
    while (g < 8) {
        // Two active groups of one kind at once; the mixed first group, a
        // lone active group and the silent ones in four lanes.
        if (g + 1 < groups && !(mixed && g == 0)) {
            ActiveGroupLanes<Lanes8>(lines + 72 * g, overlap + 72 * g, slots + 4 * g, blockType, false, kImdctLanes);
            g += 2;
        } else {
            HybridGroupSimd(lines, overlap, slots, g, groups, overlapGroups, blockType, mixed);
            ++g;
        }
    }
}

void AntialiasAvx2(float *lines, int32_t boundaries, const float *cs, const float *ca) {
    // bu: lines 17..10 of subband sb, bd: lines 0..7 of subband sb + 1.
    const __m256i reverse = _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 c = _mm256_loadu_ps(cs), a = _mm256_loadu_ps(ca);
    for (int32_t sb = 0; sb < boundaries; ++sb) {
        float *p = lines + 18 * sb;
        const __m256 bu = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 10), reverse);
        const __m256 bd = _mm256_loadu_ps(p + 18);
        const __m256 up = _mm256_sub_ps(_mm256_mul_ps(bu, c), _mm256_mul_ps(bd, a));
        _mm256_storeu_ps(p + 10, _mm256_permutevar8x32_ps(up, reverse));
        _mm256_storeu_ps(p + 18, _mm256_add_ps(_mm256_mul_ps(bd, c), _mm256_mul_ps(bu, a)));
    }
}

void MidSideAvx2(const float *mid, const float *side, float *left, float *right, int32_t n, float factor) {
    const __m256 f = _mm256_set1_ps(factor);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 m = _mm256_loadu_ps(mid + i), s = _mm256_loadu_ps(side + i);
        _mm256_storeu_ps(left + i, _mm256_mul_ps(_mm256_add_ps(m, s), f));
        _mm256_storeu_ps(right + i, _mm256_mul_ps(_mm256_sub_ps(m, s), f));
    }
    if (i < n) {
        const __m128 m = _mm_loadu_ps(mid + i), s = _mm_loadu_ps(side + i), f4 = _mm256_castps256_ps128(f);
        _mm_storeu_ps(left + i, _mm_mul_ps(_mm_add_ps(m, s), f4));
        _mm_storeu_ps(right + i, _mm_mul_ps(_mm_sub_ps(m, s), f4));
    }
}

#endif
