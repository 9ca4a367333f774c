// The 4/3 power law with the band's gain on a run of quantized lines:
// xr[j] = sign(q[j]) * float(|q[j]|^(4/3) * v), the power taken from the
// table for magnitudes below kPow43Entries and computed beyond. A portable
// scalar version and, where the target has them, SSE2 or NEON versions that
// give the same floats bit for bit (the same double products and roundings).
// Inline: requantization calls them once per band, many bands are narrow,
// and a call per band would cost as much as the lines themselves.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define MPEGAUDIO_HAVE_SIMD_SCALE_LINES 1
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#define MPEGAUDIO_HAVE_SIMD_SCALE_LINES 1
#endif

const int32_t kPow43Entries = 8192;

// Magnitudes beyond the table (big values with many linbits) are rare
// enough to compute directly.
float ScaleLarge(uint32_t magnitude, double v);

// Unsigned: no overflow for any int32 input.
inline uint32_t LineMagnitude(int32_t q) {
    const uint32_t value = static_cast<uint32_t>(q);
    const uint32_t negative = 0u - (value >> 31);
    return (value ^ negative) - negative;
}

// The sign goes on as the float's sign bit: the same as negating the scaled
// magnitude, without a branch on the sign of every line.
inline void ScaleLinesScalar(const int32_t *q, float *xr, int32_t count, const float *pow43, double v) {
    for (int32_t j = 0; j < count; ++j) {
        const uint32_t magnitude = LineMagnitude(q[j]);
        const float r = magnitude < static_cast<uint32_t>(kPow43Entries)
                            ? static_cast<float>(static_cast<double>(pow43[magnitude]) * v)
                            : ScaleLarge(magnitude, v);
        uint32_t bits;
        std::memcpy(&bits, &r, sizeof(bits));
        bits ^= static_cast<uint32_t>(q[j]) & 0x80000000u;
        std::memcpy(&xr[j], &bits, sizeof(bits));
    }
}

// Magnitudes below this are looked up, already widened and with their sign,
// in a table of kSmallPowers entries (see MakeSignedPowers) where the
// vector path has one.
const int32_t kSmallMagnitudes = 16;
const int32_t kSmallPowers = 2 * kSmallMagnitudes - 1;

// signed43[k] = sign(q) * double(pow43[|q|]) for q = k - (kSmallMagnitudes - 1).
// The product with v and its rounding to float are those of the magnitude
// with the sign put on after: IEEE multiplication and rounding are
// symmetric in the sign.
inline void MakeSignedPowers(const float *pow43, double *signed43) {
    for (int32_t q = 1 - kSmallMagnitudes; q < kSmallMagnitudes; ++q) {
        const double p = static_cast<double>(pow43[q < 0 ? -q : q]);
        signed43[q + kSmallMagnitudes - 1] = q < 0 ? -p : p;
    }
}

// The process's table of MakeSignedPowers for kPow43Table, made on first
// use.
const double *SignedPowers();

// Two lines of magnitude below kSmallMagnitudes with their pair's scale v,
// from the signed powers' middle entry (at = SignedPowers() +
// kSmallMagnitudes - 1): the floats ScaleLines gives them.
inline void ScaleSmallPair(const double *at, int32_t q0, int32_t q1, double v, float *xr) {
#if defined(__SSE2__) && !defined(MPEGAUDIO_NO_SIMD)
    const __m128d p = _mm_loadh_pd(_mm_load_sd(at + q0), at + q1);
    _mm_storel_pi(reinterpret_cast<__m64 *>(xr), _mm_cvtpd_ps(_mm_mul_pd(p, _mm_set1_pd(v))));
#else
    xr[0] = static_cast<float>(at[q0] * v);
    xr[1] = static_cast<float>(at[q1] * v);
#endif
}

// Four lines from their signed powers p (sign(q) * pow43[|q|] as floats,
// so exactly the signed powers' doubles once widened) with the scales of
// their two pairs: the floats ScaleSmallPair gives them.
// signs: sign bits for the first two lines (their float bit 31 at bit 31
// and 63), put on after the product (IEEE products are symmetric in sign).
inline void ScalePowerLines(const float *p, double v0, double v1, float *xr, uint64_t signs = 0) {
#if defined(__SSE2__) && !defined(MPEGAUDIO_NO_SIMD)
    const __m128 powers = _mm_loadu_ps(p);
    const __m128d low = _mm_mul_pd(_mm_cvtps_pd(powers), _mm_set1_pd(v0));
    const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(powers, powers)), _mm_set1_pd(v1));
    __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    const __m128i mask = _mm_set_epi32(0, 0, static_cast<int32_t>(signs >> 32), static_cast<int32_t>(signs));
    r = _mm_xor_ps(r, _mm_castsi128_ps(mask));
    _mm_storeu_ps(xr, r);
#else
    const double v[2] = {v0, v1};
    for (int32_t k = 0; k < 4; ++k) {
        const float r = static_cast<float>(static_cast<double>(p[k]) * v[k >> 1]);
        uint32_t bits;
        std::memcpy(&bits, &r, sizeof(bits));
        bits ^= k < 2 ? static_cast<uint32_t>(signs >> (32 * k)) : 0u;
        std::memcpy(&xr[k], &bits, sizeof(bits));
    }
#endif
}

// The first two of them.
inline void ScalePowerPair(const float *p, double v, float *xr) {
    xr[0] = static_cast<float>(static_cast<double>(p[0]) * v);
    xr[1] = static_cast<float>(static_cast<double>(p[1]) * v);
}

// Eight lines of -1, 0 or 1 (two count1 quadruples) with their four pairs'
// scales v0..v3: q * float(v), which is what ScaleLines gives them (their power is
// 1 or 0; the sign is exact either way).
inline void ScaleUnitLines(const int8_t *q, double v0, double v1, double v2, double v3, float *xr) {
#if defined(__SSE2__) && !defined(MPEGAUDIO_NO_SIMD)
    __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q));
    w = _mm_srai_epi16(_mm_unpacklo_epi8(w, w), 8);
    const __m128 low = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
    const __m128 high = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(w, w), 16));
    const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(_mm_set_pd(v1, v0)), _mm_cvtpd_ps(_mm_set_pd(v3, v2)));
    _mm_storeu_ps(xr, _mm_mul_ps(low, _mm_unpacklo_ps(v, v)));
    _mm_storeu_ps(xr + 4, _mm_mul_ps(high, _mm_unpackhi_ps(v, v)));
#else
    const double scales[4] = {v0, v1, v2, v3};
    for (int32_t k = 0; k < 8; ++k)
        xr[k] = static_cast<float>(q[k]) * static_cast<float>(scales[k >> 1]);
#endif
}

#if defined(__SSE2__)

// The table value widened on its own: a shuffle of four floats first would
// cost more than it saves.
inline __m128d WidenPow43(const float *pow43, int32_t q) {
    return _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(pow43 + LineMagnitude(q)));
}

inline __m128i MagnitudeSse2(__m128i value) {
    const __m128i negative = _mm_srai_epi32(value, 31);
    return _mm_sub_epi32(_mm_xor_si128(value, negative), negative);
}

// signed43: null, or the table of MakeSignedPowers.
inline void ScaleLinesSimd(const int32_t *q, float *xr, int32_t count, const float *pow43, double v,
                           const double *signed43 = nullptr) {
    const int32_t whole = count & ~3;
    // The OR of the magnitudes decides the loop for the whole run: below 2
    // means only -1, 0 and 1, below the table size means no line needs the
    // power computed (INT32_MIN's magnitude sets the top bit). Deciding per
    // group of four instead mispredicts on every change.
    __m128i any = _mm_setzero_si128();
    for (int32_t j = 0; j < whole; j += 4)
        any = _mm_or_si128(any, MagnitudeSse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + j))));
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, 0x4E));
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, 0xB1));
    const uint32_t all = static_cast<uint32_t>(_mm_cvtsi128_si32(any));
    const __m128i signBit = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    if (all <= 1) {
        // The table value is 0 or 1, so the result is q * float(1.0 * v).
        const __m128 unit = _mm_set1_ps(static_cast<float>(v));
        for (int32_t j = 0; j < whole; j += 4) {
            const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + j));
            _mm_storeu_ps(xr + j, _mm_mul_ps(_mm_cvtepi32_ps(value), unit));
        }
    } else if (all < static_cast<uint32_t>(kSmallMagnitudes) && signed43 != nullptr) {
        // Two loads per pair of lines: no magnitudes, widening or sign.
        const double *at = signed43 + (kSmallMagnitudes - 1);
        const __m128d scale = _mm_set1_pd(v);
        for (int32_t j = 0; j < whole; j += 4) {
            const __m128d low = _mm_loadh_pd(_mm_load_sd(at + q[j]), at + q[j + 1]);
            const __m128d high = _mm_loadh_pd(_mm_load_sd(at + q[j + 2]), at + q[j + 3]);
            _mm_storeu_ps(xr + j, _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(low, scale)),
                                                _mm_cvtpd_ps(_mm_mul_pd(high, scale))));
        }
    } else if (all < static_cast<uint32_t>(kPow43Entries)) {
        const __m128d scale = _mm_set1_pd(v);
        for (int32_t j = 0; j < whole; j += 4) {
            const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + j));
            const __m128d low = _mm_unpacklo_pd(WidenPow43(pow43, q[j]), WidenPow43(pow43, q[j + 1]));
            const __m128d high = _mm_unpacklo_pd(WidenPow43(pow43, q[j + 2]), WidenPow43(pow43, q[j + 3]));
            const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(low, scale)), _mm_cvtpd_ps(_mm_mul_pd(high, scale)));
            _mm_storeu_ps(xr + j, _mm_xor_ps(r, _mm_castsi128_ps(_mm_and_si128(value, signBit))));
        }
    } else {
        ScaleLinesScalar(q, xr, whole, pow43, v);
    }
    ScaleLinesScalar(q + whole, xr + whole, count - whole, pow43, v);
}

#elif defined(MPEGAUDIO_HAVE_SIMD_SCALE_LINES)

inline void ScaleLinesSimd(const int32_t *q, float *xr, int32_t count, const float *pow43, double v,
                           const double * = nullptr) {
    const float64x2_t scale = vdupq_n_f64(v);
    const uint32x4_t one = vdupq_n_u32(1);
    const uint32x4_t last = vdupq_n_u32(static_cast<uint32_t>(kPow43Entries - 1));
    const uint32x4_t signBit = vdupq_n_u32(0x80000000u);
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const int32x4_t value = vld1q_s32(q + j);
        // The magnitude as unsigned: INT32_MIN gives 2^31.
        const uint32x4_t magnitude = vreinterpretq_u32_s32(vabsq_s32(value));
        if (vmaxvq_u32(vcgtq_u32(magnitude, one)) == 0) {
            // Only -1, 0 and 1: q * float(1.0 * v) exactly.
            vst1q_f32(xr + j, vmulq_n_f32(vcvtq_f32_s32(value), static_cast<float>(v)));
            continue;
        }
        if (vmaxvq_u32(vcgtq_u32(magnitude, last)) != 0) {
            ScaleLinesScalar(q + j, xr + j, 4, pow43, v);
            continue;
        }
        float32x4_t p = vdupq_n_f32(0.0f);
        p = vsetq_lane_f32(pow43[vgetq_lane_u32(magnitude, 0)], p, 0);
        p = vsetq_lane_f32(pow43[vgetq_lane_u32(magnitude, 1)], p, 1);
        p = vsetq_lane_f32(pow43[vgetq_lane_u32(magnitude, 2)], p, 2);
        p = vsetq_lane_f32(pow43[vgetq_lane_u32(magnitude, 3)], p, 3);
        const float64x2_t low = vmulq_f64(vcvt_f64_f32(vget_low_f32(p)), scale);
        const float64x2_t high = vmulq_f64(vcvt_high_f64_f32(p), scale);
        const float32x4_t r = vcvt_high_f32_f64(vcvt_f32_f64(low), high);
        const uint32x4_t sign = vandq_u32(vreinterpretq_u32_s32(value), signBit);
        vst1q_f32(xr + j, vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(r), sign)));
    }
    ScaleLinesScalar(q + j, xr + j, count - j, pow43, v);
}

#endif

inline void ScaleLines(const int32_t *q, float *xr, int32_t count, const float *pow43, double v,
                       const double *signed43) {
#if defined(MPEGAUDIO_HAVE_SIMD_SCALE_LINES) && !defined(MPEGAUDIO_NO_SIMD)
    ScaleLinesSimd(q, xr, count, pow43, v, signed43);
#else
    (void)signed43;
    ScaleLinesScalar(q, xr, count, pow43, v);
#endif
}
