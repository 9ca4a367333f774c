// Four-lane float operations: on SSE2 (x86-64 baseline) or NEON (arm64
// baseline) as SimdLanes, and portably as ScalarLanes, with the same static
// members, so that code written once over them runs on both. Multiply and
// add stay separate steps (no fused multiply-add), so both give the same
// bits for the same operations.
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(__ARM_NEON)
#define MPEGAUDIO_HAVE_SIMD4 1
#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <arm_neon.h>
#endif
#endif

struct ScalarLanes {
    struct V {
        float f[4];
    };

    static V Load(const float *p) { return {{p[0], p[1], p[2], p[3]}}; }
    static void Store(float *p, V v) {
        for (int i = 0; i < 4; ++i)
            p[i] = v.f[i];
    }
    static V Set(float x) { return {{x, x, x, x}}; }
    static V Zero() { return Set(0.0f); }
    // A 4-lane constant; wider lanes repeat it.
    static V Const(const float *p) { return Load(p); }
    // Four floats at p, a group of four subbands; wider lanes add the groups
    // that follow, 72 floats apart.
    static V LoadGroups(const float *p) { return Load(p); }
    static void StoreGroups(float *p, V v) { Store(p, v); }
    static V Add(V a, V b) { return {{a.f[0] + b.f[0], a.f[1] + b.f[1], a.f[2] + b.f[2], a.f[3] + b.f[3]}}; }
    static V Sub(V a, V b) { return {{a.f[0] - b.f[0], a.f[1] - b.f[1], a.f[2] - b.f[2], a.f[3] - b.f[3]}}; }
    static V Mul(V a, V b) { return {{a.f[0] * b.f[0], a.f[1] * b.f[1], a.f[2] * b.f[2], a.f[3] * b.f[3]}}; }
    static V Neg(V a) { return {{-a.f[0], -a.f[1], -a.f[2], -a.f[3]}}; }
    // (a3, a2, a1, a0)
    static V Reverse(V a) { return {{a.f[3], a.f[2], a.f[1], a.f[0]}}; }
    // (a3, b0, b1, b2): b moved up one lane, a's last lane shifted in.
    static V ShiftIn(V a, V b) { return {{a.f[3], b.f[0], b.f[1], b.f[2]}}; }
    // (a0, a2, a1, a3)
    static V SwapMiddle(V a) { return {{a.f[0], a.f[2], a.f[1], a.f[3]}}; }
    // (a3, a3, b2, b2)
    static V HighPairs(V a, V b) { return {{a.f[3], a.f[3], b.f[2], b.f[2]}}; }
    // (0, a1, 0, a3)
    static V OddLanes(V a) { return {{0.0f, a.f[1], 0.0f, a.f[3]}}; }
    // (a0, a1, b2, b3)
    static V LowHigh(V a, V b) { return {{a.f[0], a.f[1], b.f[2], b.f[3]}}; }
    // (a0, -a1, a2, -a3)
    static V NegateOddLanes(V a) { return {{a.f[0], -a.f[1], a.f[2], -a.f[3]}}; }
    // True when every lane is +0 or -0.
    static bool IsZero(V a) { return a.f[0] == 0.0f && a.f[1] == 0.0f && a.f[2] == 0.0f && a.f[3] == 0.0f; }
    static void Transpose(V &a, V &b, V &c, V &d) {
        const V r0 = a, r1 = b, r2 = c, r3 = d;
        a = {{r0.f[0], r1.f[0], r2.f[0], r3.f[0]}};
        b = {{r0.f[1], r1.f[1], r2.f[1], r3.f[1]}};
        c = {{r0.f[2], r1.f[2], r2.f[2], r3.f[2]}};
        d = {{r0.f[3], r1.f[3], r2.f[3], r3.f[3]}};
    }
};

#if defined(MPEGAUDIO_HAVE_SIMD4)

struct SimdLanes {
#if defined(__SSE2__)
    typedef __m128 V;

    static V Load(const float *p) { return _mm_loadu_ps(p); }
    static void Store(float *p, V v) { _mm_storeu_ps(p, v); }
    static V Const(const float *p) { return _mm_loadu_ps(p); }
    static V LoadGroups(const float *p) { return _mm_loadu_ps(p); }
    static void StoreGroups(float *p, V v) { _mm_storeu_ps(p, v); }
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
    static V LowHigh(V a, V b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 1, 0)); }
    static V NegateOddLanes(V a) { return _mm_xor_ps(a, _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f)); }
    static bool IsZero(V a) { return _mm_movemask_ps(_mm_cmpneq_ps(a, _mm_setzero_ps())) == 0; }
    static void Transpose(V &a, V &b, V &c, V &d) { _MM_TRANSPOSE4_PS(a, b, c, d); }
#else
    typedef float32x4_t V;

    static V Load(const float *p) { return vld1q_f32(p); }
    static void Store(float *p, V v) { vst1q_f32(p, v); }
    static V Const(const float *p) { return vld1q_f32(p); }
    static V LoadGroups(const float *p) { return vld1q_f32(p); }
    static void StoreGroups(float *p, V v) { vst1q_f32(p, v); }
    static V Set(float x) { return vdupq_n_f32(x); }
    static V Zero() { return vdupq_n_f32(0.0f); }
    static V Add(V a, V b) { return vaddq_f32(a, b); }
    static V Sub(V a, V b) { return vsubq_f32(a, b); }
    static V Mul(V a, V b) { return vmulq_f32(a, b); }
    static V Neg(V a) { return vnegq_f32(a); }
    static V Reverse(V a) {
        const V r = vrev64q_f32(a);
        return vextq_f32(r, r, 2);
    }
    static V ShiftIn(V a, V b) { return vextq_f32(a, b, 3); }
    static V SwapMiddle(V a) {
        const float32x4x2_t u = vuzpq_f32(a, a);
        return vcombine_f32(vget_low_f32(u.val[0]), vget_low_f32(u.val[1]));
    }
    static V HighPairs(V a, V b) {
        return vcombine_f32(vdup_lane_f32(vget_high_f32(a), 1), vdup_lane_f32(vget_high_f32(b), 0));
    }
    static V OddLanes(V a) {
        const uint32_t bits[4] = {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
        return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), vld1q_u32(bits)));
    }
    static V LowHigh(V a, V b) { return vcombine_f32(vget_low_f32(a), vget_high_f32(b)); }
    static V NegateOddLanes(V a) {
        const uint32_t bits[4] = {0, 0x80000000u, 0, 0x80000000u};
        return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), vld1q_u32(bits)));
    }
    static bool IsZero(V a) {
        // NaN compares unequal to zero, as in the other versions.
        return vmaxvq_u32(vmvnq_u32(vceqq_f32(a, vdupq_n_f32(0.0f)))) == 0;
    }
    static void Transpose(V &a, V &b, V &c, V &d) {
        const float32x4x2_t ab = vtrnq_f32(a, b);
        const float32x4x2_t cd = vtrnq_f32(c, d);
        a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
        b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
        c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
        d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
    }
#endif
};

#endif

// The lanes the library runs on: vector ones unless built without.
#if defined(MPEGAUDIO_HAVE_SIMD4) && !defined(MPEGAUDIO_NO_SIMD)
typedef SimdLanes Lanes;
#else
typedef ScalarLanes Lanes;
#endif
