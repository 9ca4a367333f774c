#include "core/synthesis_window_sum.h"

#include "core/synthesis_filter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// Unaliased, so that compilers vectorise it across j as they did when the
// sums were the caller's own array (the order of each sum's terms stays).
inline void WindowSumsScalar(const float *__restrict v, const float *__restrict window, float *__restrict sums) {
    // Eight sums at a time, in a local block the compiler keeps in registers
    // across the 16 terms rather than loading and storing all 32 each term.
    for (int j0 = 0; j0 < 32; j0 += 8) {
        float block[8] = {};
        for (int k = 0; k < 16; ++k)
            for (int j = 0; j < 8; ++j)
                block[j] += v[32 * k + j0 + j] * window[32 * k + j0 + j];
        for (int j = 0; j < 8; ++j)
            sums[j0 + j] = block[j];
    }
}

} // namespace

int32_t SynthesisWindowFloatScalar(const float *v, const float *window, float *out) {
    float sums[32];
    WindowSumsScalar(v, window, sums);
    for (int j = 0; j < 32; ++j)
        out[j] = sums[j] * kFloatOutputScale;
    return 0;
}

namespace {

// ConvertSample without branches, so that compilers vectorise the loop over
// the 32 sums: the signs of the sums are random, and a branch on each one was
// mispredicted half the time. The same samples and counts: v + copysign(0.5, v)
// is v + 0.5 or v - 0.5 as there (a zero rounds to 0 either way), and the
// clamp after it saturates, sending NaN to the low end (the comparisons are
// false for it, so std::max returns its first operand).
inline int16_t ConvertSampleSelect(float v, int32_t &clips) {
    const float rounded = v + std::copysign(0.5f, v);
    const float clamped = std::min(std::max(-32768.0f, rounded), 32767.0f);
    clips += static_cast<int32_t>(v >= 32767.5f) + static_cast<int32_t>(!(v > -32768.5f));
    return static_cast<int16_t>(static_cast<int32_t>(clamped));
}

} // namespace

int32_t SynthesisWindowScalar(const float *v, const float *window, int16_t *out) {
    float sums[32];
    WindowSumsScalar(v, window, sums);
    int32_t clips = 0;
    for (int j = 0; j < 32; ++j)
        out[j] = ConvertSampleSelect(sums[j], clips);
    return clips;
}

#if defined(__SSE2__)

namespace {

template <bool kAligned> inline __m128 LoadPs(const float *p) { return kAligned ? _mm_load_ps(p) : _mm_loadu_ps(p); }

// Round half away from zero and saturate 32 window sums, as ConvertSample:
// clamp first (NaN goes to the low end, as max returns its second operand
// then), add 0.5 with the clamped value's sign, truncate; the 16-bit pack
// saturates. Returns the number of saturated samples.
inline int32_t ConvertSums(const __m128 *acc, int16_t *out) {
    const __m128 clampHigh = _mm_set1_ps(32768.0f);
    const __m128 clampLow = _mm_set1_ps(-32769.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 highest = clampLow, lowest = clampHigh;
    __m128i ints[8];
    for (int q = 0; q < 8; ++q) {
        const __m128 clamped = _mm_min_ps(_mm_max_ps(acc[q], clampLow), clampHigh);
        highest = _mm_max_ps(highest, clamped);
        lowest = _mm_min_ps(lowest, clamped);
        const __m128 offset = _mm_or_ps(_mm_and_ps(clamped, sign), half);
        ints[q] = _mm_cvttps_epi32(_mm_add_ps(clamped, offset));
    }
    for (int q = 0; q < 4; ++q)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * q), _mm_packs_epi32(ints[2 * q], ints[2 * q + 1]));
    // Saturation is rare: count it only when some sum is out of range.
    const __m128 high = _mm_set1_ps(32767.5f);
    const __m128 low = _mm_set1_ps(-32768.5f);
    if (_mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(highest, high), _mm_cmple_ps(lowest, low))) == 0)
        return 0;
    int32_t clips = 0;
    for (int q = 0; q < 8; ++q) {
        const __m128 clamped = _mm_min_ps(_mm_max_ps(acc[q], clampLow), clampHigh);
        const int mask = _mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(clamped, high), _mm_cmple_ps(clamped, low)));
        clips += static_cast<int32_t>((0x4332322132212110ull >> (4 * mask)) & 7); // bits set in the mask
    }
    return clips;
}

// The float output: the sums at full scale 1.0.
inline int32_t ConvertSums(const __m128 *acc, float *out) {
    const __m128 scale = _mm_set1_ps(kFloatOutputScale);
    for (int q = 0; q < 8; ++q)
        _mm_storeu_ps(out + 4 * q, _mm_mul_ps(acc[q], scale));
    return 0;
}

// Aligned operands let each multiply take one of them straight from memory,
// which saves a quarter of the instructions of the loop.
template <bool kAligned, class Out> int32_t WindowSum(const float *v, const float *window, Out *out) {
    // Eight named accumulators stay in registers; an array would not at -O2.
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int k = 0; k < 16; ++k) {
        const float *pv = v + 32 * k;
        const float *pw = window + 32 * k;
        a0 = _mm_add_ps(a0, _mm_mul_ps(LoadPs<kAligned>(pv + 0), LoadPs<kAligned>(pw + 0)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(LoadPs<kAligned>(pv + 4), LoadPs<kAligned>(pw + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(LoadPs<kAligned>(pv + 8), LoadPs<kAligned>(pw + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(LoadPs<kAligned>(pv + 12), LoadPs<kAligned>(pw + 12)));
        a4 = _mm_add_ps(a4, _mm_mul_ps(LoadPs<kAligned>(pv + 16), LoadPs<kAligned>(pw + 16)));
        a5 = _mm_add_ps(a5, _mm_mul_ps(LoadPs<kAligned>(pv + 20), LoadPs<kAligned>(pw + 20)));
        a6 = _mm_add_ps(a6, _mm_mul_ps(LoadPs<kAligned>(pv + 24), LoadPs<kAligned>(pw + 24)));
        a7 = _mm_add_ps(a7, _mm_mul_ps(LoadPs<kAligned>(pv + 28), LoadPs<kAligned>(pw + 28)));
    }
    const __m128 acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    return ConvertSums(acc, out);
}

// Two consecutive calls of one channel: slot t sums rows v0 + 32k with
// window0 + 32k, slot t + 1 rows v1 + 32k with window1 + 32k. window1 + 32k
// holds the values of window0 + 32(k + 1) (the window is stored twice), so
// each window row is loaded once for both. Same products and order as two
// WindowSum calls.
template <bool kAligned, class Out>
int32_t WindowSumPair(const float *v0, const float *v1, const float *window0, const float *window1, Out *out0,
                      Out *out1) {
    __m128 acc0[8], acc1[8];
    for (int q = 0; q < 8; q += 2) {
        __m128 s0a = _mm_setzero_ps(), s0b = s0a, s1a = s0a, s1b = s0a;
        __m128 wa = LoadPs<kAligned>(window0 + 4 * q), wb = LoadPs<kAligned>(window0 + 4 * q + 4);
        for (int k = 0; k < 16; ++k) {
            const int i = 32 * k + 4 * q;
            const __m128 na = LoadPs<kAligned>(window1 + i), nb = LoadPs<kAligned>(window1 + i + 4);
            s0a = _mm_add_ps(s0a, _mm_mul_ps(LoadPs<kAligned>(v0 + i), wa));
            s0b = _mm_add_ps(s0b, _mm_mul_ps(LoadPs<kAligned>(v0 + i + 4), wb));
            s1a = _mm_add_ps(s1a, _mm_mul_ps(LoadPs<kAligned>(v1 + i), na));
            s1b = _mm_add_ps(s1b, _mm_mul_ps(LoadPs<kAligned>(v1 + i + 4), nb));
            wa = na;
            wb = nb;
        }
        acc0[q] = s0a;
        acc0[q + 1] = s0b;
        acc1[q] = s1a;
        acc1[q + 1] = s1b;
    }
    return ConvertSums(acc0, out0) + ConvertSums(acc1, out1);
}

template <class Out> int32_t WindowSumAnyAlignment(const float *v, const float *window, Out *out) {
    // Blocks from the allocator are 16-byte aligned on most targets, not all.
    if (((reinterpret_cast<uintptr_t>(v) | reinterpret_cast<uintptr_t>(window)) & 15) == 0)
        return WindowSum<true>(v, window, out);
    return WindowSum<false>(v, window, out);
}

template <class Out>
int32_t WindowSumPairAnyAlignment(const float *v0, const float *v1, const float *window0, const float *window1,
                                  Out *out0, Out *out1) {
    const uintptr_t bits = reinterpret_cast<uintptr_t>(v0) | reinterpret_cast<uintptr_t>(v1) |
                           reinterpret_cast<uintptr_t>(window0) | reinterpret_cast<uintptr_t>(window1);
    if ((bits & 15) == 0)
        return WindowSumPair<true>(v0, v1, window0, window1, out0, out1);
    return WindowSumPair<false>(v0, v1, window0, window1, out0, out1);
}

} // namespace

int32_t SynthesisWindowSimd(const float *v, const float *window, int16_t *out) {
    return WindowSumAnyAlignment(v, window, out);
}

int32_t SynthesisWindowFloatSimd(const float *v, const float *window, float *out) {
    return WindowSumAnyAlignment(v, window, out);
}

int32_t SynthesisWindowPairSimd(const float *v0, const float *v1, const float *window0, const float *window1,
                                int16_t *out0, int16_t *out1) {
    return WindowSumPairAnyAlignment(v0, v1, window0, window1, out0, out1);
}

int32_t SynthesisWindowPairFloatSimd(const float *v0, const float *v1, const float *window0, const float *window1,
                                     float *out0, float *out1) {
    return WindowSumPairAnyAlignment(v0, v1, window0, window1, out0, out1);
}

#elif defined(__ARM_NEON)

namespace {

void WindowSumsNeon(const float *v, const float *window, float32x4_t *acc) {
    for (int q = 0; q < 8; ++q)
        acc[q] = vdupq_n_f32(0.0f);
    for (int k = 0; k < 16; ++k) {
        const float *pv = v + 32 * k;
        const float *pw = window + 32 * k;
        // Separate multiply and add (no fused step), as the scalar version.
        for (int q = 0; q < 8; ++q)
            acc[q] = vaddq_f32(acc[q], vmulq_f32(vld1q_f32(pv + 4 * q), vld1q_f32(pw + 4 * q)));
    }
}

} // namespace

int32_t SynthesisWindowFloatSimd(const float *v, const float *window, float *out) {
    float32x4_t acc[8];
    WindowSumsNeon(v, window, acc);
    for (int q = 0; q < 8; ++q)
        vst1q_f32(out + 4 * q, vmulq_n_f32(acc[q], kFloatOutputScale));
    return 0;
}

int32_t SynthesisWindowPairFloatSimd(const float *v0, const float *v1, const float *window0, const float *window1,
                                     float *out0, float *out1) {
    return SynthesisWindowFloatSimd(v0, window0, out0) + SynthesisWindowFloatSimd(v1, window1, out1);
}

int32_t SynthesisWindowSimd(const float *v, const float *window, int16_t *out) {
    float32x4_t acc[8];
    WindowSumsNeon(v, window, acc);
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const float32x4_t half = vdupq_n_f32(0.5f);
    const float32x4_t minusHalf = vdupq_n_f32(-0.5f);
    const float32x4_t high = vdupq_n_f32(32767.5f);
    const float32x4_t low = vdupq_n_f32(-32768.5f);
    const float32x4_t clampHigh = vdupq_n_f32(32768.0f);
    const float32x4_t clampLow = vdupq_n_f32(-32769.0f);
    uint32x4_t clipCount = vdupq_n_u32(0);
    int32x4_t ints[8];
    for (int q = 0; q < 8; ++q) {
        const float32x4_t s = acc[q];
        const uint32x4_t inRange = vandq_u32(vcltq_f32(s, high), vcgtq_f32(s, low));
        clipCount = vaddq_u32(clipCount, vshrq_n_u32(vmvnq_u32(inRange), 31));
        const float32x4_t offset = vbslq_f32(vcgtq_f32(s, zero), half, minusHalf);
        // vmaxq/vminq return NaN for a NaN lane: send NaN to the low end first.
        const float32x4_t notNan = vbslq_f32(vceqq_f32(s, s), s, clampLow);
        const float32x4_t clamped = vminq_f32(vmaxq_f32(notNan, clampLow), clampHigh);
        ints[q] = vcvtq_s32_f32(vaddq_f32(clamped, offset));
    }
    for (int q = 0; q < 4; ++q)
        vst1q_s16(out + 8 * q, vcombine_s16(vqmovn_s32(ints[2 * q]), vqmovn_s32(ints[2 * q + 1])));
    return static_cast<int32_t>(vaddvq_u32(clipCount));
}

int32_t SynthesisWindowPairSimd(const float *v0, const float *v1, const float *window0, const float *window1,
                                int16_t *out0, int16_t *out1) {
    return SynthesisWindowSimd(v0, window0, out0) + SynthesisWindowSimd(v1, window1, out1);
}

#endif
