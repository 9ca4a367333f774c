// The AVX2 paths of the synthesis filter and PCM interleaving. This unit is
// built with -mavx2 (no FMA, no contraction) and reached only through the
// kernel table once the processor is known to have AVX2; it defines no
// inline or template code of its own outside the unnamed namespace, so no
// AVX2 instruction can leak into code the other levels run.
#if defined(MPEGAUDIO_HAVE_AVX2)

#if !defined(__AVX2__) || defined(__FMA__)
#error "built with -mavx2 and without -mfma"
#endif

#include <immintrin.h>

#include <cstdint>

#include "core/pcm_interleave.h"
#include "core/synthesis_filter.h"
#include "core/synthesis_rows.h"
#include "core/synthesis_window_sum.h"

namespace {

// Round half away from zero and saturate 32 window sums, as ConvertSample
// and the SSE2 version: add 0.5 with the sum's sign, truncate; the pack
// saturates. Only the high end is clamped first: truncation turns NaN and
// every sum below the range into the lowest integer, which packs to
// -32768 as ConvertSample gives (min returns its second operand, the sum,
// when that is NaN). A sum saturates exactly when its integer is outside
// the 16-bit range: 0.5 is added exactly there. Straight-line on named
// values: as loops over arrays the sums and integers went through memory.
inline __m256i RoundSums(__m256 sums) {
    const __m256 clamped = _mm256_min_ps(_mm256_set1_ps(32768.0f), sums);
    const __m256 offset = _mm256_or_ps(_mm256_and_ps(clamped, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(_mm256_add_ps(clamped, offset));
}

// Set in the high 16 bits of each lane whose integer is outside the range.
inline __m256i Outside(__m256i ints) { return _mm256_add_epi32(ints, _mm256_set1_epi32(32768)); }

int32_t CountOutside(__m256i i0, __m256i i1, __m256i i2, __m256i i3) {
    const __m256i ints[4] = {i0, i1, i2, i3};
    int32_t clips = 0;
    for (const __m256i &i : ints) {
        const __m256i inside =
            _mm256_cmpeq_epi32(_mm256_and_si256(Outside(i), _mm256_set1_epi32(-65536)), _mm256_setzero_si256());
        clips += 8 - __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inside))));
    }
    return clips;
}

// kCount false: the saturations are not counted (the decoder does not use
// them), which saves the check.
template <bool kCount> inline int32_t ConvertSums(__m256 a0, __m256 a1, __m256 a2, __m256 a3, int16_t *out) {
    const __m256i i0 = RoundSums(a0), i1 = RoundSums(a1), i2 = RoundSums(a2), i3 = RoundSums(a3);
    // The pack works per 128-bit half: put the quarters back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute4x64_epi64(_mm256_packs_epi32(i0, i1), 0xD8));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(i2, i3), 0xD8));
    if (!kCount)
        return 0;
    // Saturation is rare: count it only when some sum is out of range.
    const __m256i outside = _mm256_or_si256(_mm256_or_si256(Outside(i0), Outside(i1)),
                                            _mm256_or_si256(Outside(i2), Outside(i3)));
    if (_mm256_testz_si256(outside, _mm256_set1_epi32(-65536)))
        return 0;
    return CountOutside(i0, i1, i2, i3);
}

// The float output: the sums at full scale 1.0.
template <bool kCount> inline int32_t ConvertSums(__m256 a0, __m256 a1, __m256 a2, __m256 a3, float *out) {
    const __m256 scale = _mm256_set1_ps(kFloatOutputScale);
    _mm256_storeu_ps(out, _mm256_mul_ps(a0, scale));
    _mm256_storeu_ps(out + 8, _mm256_mul_ps(a1, scale));
    _mm256_storeu_ps(out + 16, _mm256_mul_ps(a2, scale));
    _mm256_storeu_ps(out + 24, _mm256_mul_ps(a3, scale));
    return 0;
}

template <bool kCount, class Out> int32_t WindowSum(const float *v, const float *window, Out *out) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < 16; ++k) {
        const float *pv = v + 32 * k;
        const float *pw = window + 32 * k;
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(pv + 0), _mm256_loadu_ps(pw + 0)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(pv + 8), _mm256_loadu_ps(pw + 8)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(pv + 16), _mm256_loadu_ps(pw + 16)));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(pv + 24), _mm256_loadu_ps(pw + 24)));
    }
    return ConvertSums<kCount>(a0, a1, a2, a3, out);
}

// As the SSE2 pair: window1 + 32k holds the values of window0 + 32(k + 1),
// so each window row is loaded once for both calls. All 64 sums at once:
// eight independent chains of additions hide their latency.
template <bool kCount, class Out>
int32_t WindowSumPair(const float *v0, const float *v1, const float *window0, const float *window1, Out *out0,
                      Out *out1) {
    __m256 s00 = _mm256_setzero_ps(), s01 = s00, s02 = s00, s03 = s00, s10 = s00, s11 = s00, s12 = s00, s13 = s00;
    __m256 w0 = _mm256_loadu_ps(window0), w1 = _mm256_loadu_ps(window0 + 8), w2 = _mm256_loadu_ps(window0 + 16),
           w3 = _mm256_loadu_ps(window0 + 24);
    for (int k = 0; k < 16; ++k) {
        const int i = 32 * k;
        s00 = _mm256_add_ps(s00, _mm256_mul_ps(_mm256_loadu_ps(v0 + i), w0));
        s01 = _mm256_add_ps(s01, _mm256_mul_ps(_mm256_loadu_ps(v0 + i + 8), w1));
        s02 = _mm256_add_ps(s02, _mm256_mul_ps(_mm256_loadu_ps(v0 + i + 16), w2));
        s03 = _mm256_add_ps(s03, _mm256_mul_ps(_mm256_loadu_ps(v0 + i + 24), w3));
        w0 = _mm256_loadu_ps(window1 + i);
        w1 = _mm256_loadu_ps(window1 + i + 8);
        w2 = _mm256_loadu_ps(window1 + i + 16);
        w3 = _mm256_loadu_ps(window1 + i + 24);
        s10 = _mm256_add_ps(s10, _mm256_mul_ps(_mm256_loadu_ps(v1 + i), w0));
        s11 = _mm256_add_ps(s11, _mm256_mul_ps(_mm256_loadu_ps(v1 + i + 8), w1));
        s12 = _mm256_add_ps(s12, _mm256_mul_ps(_mm256_loadu_ps(v1 + i + 16), w2));
        s13 = _mm256_add_ps(s13, _mm256_mul_ps(_mm256_loadu_ps(v1 + i + 24), w3));
    }
    return ConvertSums<kCount>(s00, s01, s02, s03, out0) + ConvertSums<kCount>(s10, s11, s12, s13, out1);
}

// Lanes for two DCT-32 at once, one per 128-bit half, with the 4-lane steps
// of SimdLanes in each half (dct32_simd.inc). Offsets are constants once
// inlined, so each 8-float piece of the two calls is loaded once, whole,
// for the two vectors it makes.
struct PairIn {
    const float *p0, *p1;
    int k;
    PairIn operator+(int i) const { return {p0, p1, k + i}; }
};

struct PairLanes {
    typedef __m256 V;
    static V Load(PairIn p) {
        const int piece = p.k & ~7;
        const V first = _mm256_loadu_ps(p.p0 + piece), second = _mm256_loadu_ps(p.p1 + piece);
        return (p.k & 4) == 0 ? _mm256_permute2f128_ps(first, second, 0x20)
                              : _mm256_permute2f128_ps(first, second, 0x31);
    }
    // A 4-lane constant, in both halves.
    static V Load(const float *p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(p)); }
    static V Set(float x) { return _mm256_set1_ps(x); }
    static V Zero() { return _mm256_setzero_ps(); }
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V Neg(V a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    static V Reverse(V a) { return _mm256_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
    static V ShiftIn(V a, V b) {
        const V u = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
        return _mm256_shuffle_ps(u, b, _MM_SHUFFLE(2, 1, 2, 0));
    }
    static V SwapMiddle(V a) { return _mm256_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 2, 0)); }
    static V HighPairs(V a, V b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 3, 3)); }
    static V OddLanes(V a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0))); }
    static void Transpose(V &a, V &b, V &c, V &d) {
        const V t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
        const V t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
        a = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        b = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        c = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        d = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
};

// SimdLanes' SSE2 steps for one DCT-32, here in the 3-operand AVX encoding.
struct VexLanes {
    typedef __m128 V;
    static V Load(const float *p) { return _mm_loadu_ps(p); }
    static void Store(float *p, V v) { _mm_storeu_ps(p, v); }
    static V Set(float x) { return _mm_set1_ps(x); }
    static V Zero() { return _mm_setzero_ps(); }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V Neg(V a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
    static V Reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
    static V ShiftIn(V a, V b) {
        const V u = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
        return _mm_shuffle_ps(u, b, _MM_SHUFFLE(2, 1, 2, 0));
    }
    static V SwapMiddle(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 2, 0)); }
    static V HighPairs(V a, V b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 3, 3)); }
    static V OddLanes(V a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set_epi32(-1, 0, -1, 0))); }
    static void Transpose(V &a, V &b, V &c, V &d) { _MM_TRANSPOSE4_PS(a, b, c, d); }
};

// A and B of one call of a pair from the transform's outputs (kHalf 0x20:
// the first call's, the low halves; 0x31: the second's), as in
// Dct32MatrixingSimd: A = (X[16..31], 0, -X[31..17]), B = (-X[16..1],
// -X[0..15]). X[8q..8q+7] gathered into one vector first, so the reversed
// pieces take one lane-crossing permutation each; every row is stored in
// whole 8-lane pieces, the size the windowing loads them in (a load that
// spans two smaller stores waits for them to reach the cache).
template <int kHalf>
inline void StoreCall(__m256 X0, __m256 X1, __m256 X2, __m256 X3, __m256 X4, __m256 X5, __m256 X6, __m256 X7, float *a,
                      float *b) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256i reversed = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1); // lane 0 kept
    const __m256 y0 = _mm256_permute2f128_ps(X0, X1, kHalf), y1 = _mm256_permute2f128_ps(X2, X3, kHalf);
    const __m256 y2 = _mm256_permute2f128_ps(X4, X5, kHalf), y3 = _mm256_permute2f128_ps(X6, X7, kHalf);
    _mm256_storeu_ps(a, y2);
    _mm256_storeu_ps(a + 8, y3);
    const __m256 zeroFirst = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1));
    _mm256_storeu_ps(a + 16, _mm256_and_ps(_mm256_xor_ps(_mm256_permutevar8x32_ps(y3, reversed), sign), zeroFirst));
    _mm256_storeu_ps(a + 24, _mm256_xor_ps(_mm256_blend_ps(_mm256_permutevar8x32_ps(y2, reversed), y3, 1), sign));
    _mm256_storeu_ps(b, _mm256_xor_ps(_mm256_blend_ps(_mm256_permutevar8x32_ps(y1, reversed), y2, 1), sign));
    _mm256_storeu_ps(b + 8, _mm256_xor_ps(_mm256_blend_ps(_mm256_permutevar8x32_ps(y0, reversed), y1, 1), sign));
    _mm256_storeu_ps(b + 16, _mm256_xor_ps(y0, sign));
    _mm256_storeu_ps(b + 24, _mm256_xor_ps(y1, sign));
}

inline void MatrixingPair(const float *samples0, const float *samples1, float *a0, float *b0, float *a1, float *b1) {
    typedef PairLanes L;
    typedef L::V V;
    const PairIn in = {samples0, samples1, 0};
    const float *cos = kSynthesisCosNatural;
#include "core/dct32_simd.inc"
    StoreCall<0x20>(X0, X1, X2, X3, X4, X5, X6, X7, a0, b0);
    StoreCall<0x31>(X0, X1, X2, X3, X4, X5, X6, X7, a1, b1);
}

void Matrixing(const float *samples, float *a, float *b) {
    typedef VexLanes L;
    typedef L::V V;
    const float *in = samples;
    const float *cos = kSynthesisCosNatural;
#include "core/dct32_simd.inc"
    // Assembled as in Dct32MatrixingSimd.
#include "core/dct32_store_simd.inc"
}

// This level's kernels for SynthesizeRowsWith, called directly.
struct RowKernels {
    static void Matrixing(const float *s, float *a, float *b) { ::Matrixing(s, a, b); }
    static void MatrixingPair(const float *s0, const float *s1, float *a0, float *b0, float *a1, float *b1) {
        ::MatrixingPair(s0, s1, a0, b0, a1, b1);
    }
    template <class Out> static int32_t Window(const float *v, const float *w, Out *out) {
        return WindowSum<false>(v, w, out);
    }
    template <class Out>
    static int32_t WindowPair(const float *v0, const float *v1, const float *w0, const float *w1, Out *o0, Out *o1) {
        return WindowSumPair<false>(v0, v1, w0, w1, o0, o1);
    }
    // 8-lane pieces, as the windowing loads the row: a load spanning two
    // smaller stores would wait for them to reach the cache.
    static void CopyRow(float *to, const float *from) {
        for (int i = 0; i < 32; i += 8)
            _mm256_storeu_ps(to + i, _mm256_loadu_ps(from + i));
    }
};

} // namespace

void Dct32MatrixingAvx2(const float *samples, float *a, float *b) { Matrixing(samples, a, b); }

int32_t SynthesisWindowAvx2(const float *v, const float *window, int16_t *out) {
    return WindowSum<true>(v, window, out);
}

int32_t SynthesisWindowFloatAvx2(const float *v, const float *window, float *out) {
    return WindowSum<true>(v, window, out);
}

int32_t SynthesisWindowPairAvx2(const float *v0, const float *v1, const float *window0, const float *window1,
                                int16_t *out0, int16_t *out1) {
    return WindowSumPair<true>(v0, v1, window0, window1, out0, out1);
}

int32_t SynthesisWindowPairFloatAvx2(const float *v0, const float *v1, const float *window0, const float *window1,
                                     float *out0, float *out1) {
    return WindowSumPair<true>(v0, v1, window0, window1, out0, out1);
}

void Dct32MatrixingPairAvx2(const float *samples0, const float *samples1, float *a0, float *b0, float *a1,
                            float *b1) {
    MatrixingPair(samples0, samples1, a0, b0, a1, b1);
}

void SynthesizeRowsAvx2(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                        int16_t *out) {
    SynthesizeRowsWith<RowKernels>(history, slotOffset, half, in, rows, out);
}

void SynthesizeRowsFloatAvx2(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                             float *out) {
    SynthesizeRowsWith<RowKernels>(history, slotOffset, half, in, rows, out);
}

// 16 pairs per step; the rest through the SSE2 version.
void InterleavePairsAvx2(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out) {
    int32_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(left + i));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(right + i));
        const __m256i lo = _mm256_unpacklo_epi16(l, r), hi = _mm256_unpackhi_epi16(l, r);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * i + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    InterleavePairsSimd(left + i, right + i, pairs - i, out + 4 * i);
}

// ConvertSample32 on eight lanes, as the SSE2 version.
namespace {
inline __m256i ConvertSamples32(__m256 samples) {
    const __m256 v = _mm256_mul_ps(samples, _mm256_set1_ps(2147483648.0f));
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 small = _mm256_cmp_ps(_mm256_andnot_ps(sign, v), _mm256_set1_ps(8388608.0f), _CMP_LT_OQ);
    const __m256 offset = _mm256_and_ps(_mm256_or_ps(_mm256_and_ps(v, sign), _mm256_set1_ps(0.5f)), small);
    const __m256i ints = _mm256_cvttps_epi32(_mm256_add_ps(v, offset));
    return _mm256_xor_si256(ints, _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ)));
}
} // namespace

// 8 pairs per step; the rest through the SSE2 version.
void InterleaveFloatPairsAvx2(const float *left, const float *right, int32_t pairs, uint8_t *out) {
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m256 l = _mm256_loadu_ps(left + i), r = _mm256_loadu_ps(right + i);
        const __m256 lo = _mm256_unpacklo_ps(l, r), hi = _mm256_unpackhi_ps(l, r);
        float *o = reinterpret_cast<float *>(out + 8 * i);
        _mm256_storeu_ps(o, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    InterleaveFloatPairsSimd(left + i, right + i, pairs - i, out + 8 * i);
}

void InterleaveInt32PairsAvx2(const float *left, const float *right, int32_t pairs, uint8_t *out) {
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m256i l = ConvertSamples32(_mm256_loadu_ps(left + i)), r = ConvertSamples32(_mm256_loadu_ps(right + i));
        const __m256i lo = _mm256_unpacklo_epi32(l, r), hi = _mm256_unpackhi_epi32(l, r);
        __m256i *o = reinterpret_cast<__m256i *>(out + 8 * i);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    InterleaveInt32PairsSimd(left + i, right + i, pairs - i, out + 8 * i);
}

#endif
