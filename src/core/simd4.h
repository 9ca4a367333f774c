// Four-lane float vectors over SSE2 (x86-64 baseline) or NEON (arm64
// baseline), with the few lane moves the synthesis and the IMDCT need.
// Multiply and add stay separate steps (no fused multiply-add), so a vector
// path gives the bits of a scalar path that does the same operations.
#pragma once

#if defined(__SSE2__) || defined(__ARM_NEON)
#define MPEGAUDIO_HAVE_SIMD4 1

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <arm_neon.h>
#endif

namespace simd4 {

#if defined(__SSE2__)

typedef __m128 V;

inline V Load(const float *p) { return _mm_loadu_ps(p); }
inline void Store(float *p, V v) { _mm_storeu_ps(p, v); }
inline V Set(float x) { return _mm_set1_ps(x); }
inline V Zero() { return _mm_setzero_ps(); }
inline V Add(V a, V b) { return _mm_add_ps(a, b); }
inline V Sub(V a, V b) { return _mm_sub_ps(a, b); }
inline V Mul(V a, V b) { return _mm_mul_ps(a, b); }
inline V Neg(V a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
// (a3, a2, a1, a0)
inline V Reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
// (a3, b0, b1, b2): b moved up one lane, a's last lane shifted in.
inline V ShiftIn(V a, V b) {
    const V u = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(u, b, _MM_SHUFFLE(2, 1, 2, 0));
}
// (a0, a2, a1, a3)
inline V SwapMiddle(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 2, 0)); }
// (a3, a3, b2, b2)
inline V HighPairs(V a, V b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 3, 3)); }
// (0, a1, 0, a3)
inline V OddLanes(V a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set_epi32(-1, 0, -1, 0))); }
// Lanes where mask is set (all ones) negated.
inline V FlipSigns(V a, V signs) { return _mm_xor_ps(a, signs); }
inline void Transpose(V &a, V &b, V &c, V &d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

#else

typedef float32x4_t V;

inline V Load(const float *p) { return vld1q_f32(p); }
inline void Store(float *p, V v) { vst1q_f32(p, v); }
inline V Set(float x) { return vdupq_n_f32(x); }
inline V Zero() { return vdupq_n_f32(0.0f); }
inline V Add(V a, V b) { return vaddq_f32(a, b); }
inline V Sub(V a, V b) { return vsubq_f32(a, b); }
inline V Mul(V a, V b) { return vmulq_f32(a, b); }
inline V Neg(V a) { return vnegq_f32(a); }
inline V Reverse(V a) {
    const V r = vrev64q_f32(a);
    return vextq_f32(r, r, 2);
}
inline V ShiftIn(V a, V b) { return vextq_f32(a, b, 3); }
inline V SwapMiddle(V a) {
    const float32x4x2_t u = vuzpq_f32(a, a);
    return vcombine_f32(vget_low_f32(u.val[0]), vget_low_f32(u.val[1]));
}
inline V HighPairs(V a, V b) {
    return vcombine_f32(vdup_lane_f32(vget_high_f32(a), 1), vdup_lane_f32(vget_high_f32(b), 0));
}
inline V OddLanes(V a) {
    const uint32_t bits[4] = {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), vld1q_u32(bits)));
}
inline V FlipSigns(V a, V signs) {
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(signs)));
}
inline void Transpose(V &a, V &b, V &c, V &d) {
    const float32x4x2_t ab = vtrnq_f32(a, b);
    const float32x4x2_t cd = vtrnq_f32(c, d);
    a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
    b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
    c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
    d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}

#endif

} // namespace simd4

#endif
