/*
 * Weaves separate left and right sample arrays into one byte buffer, as 16-bit, float or 32-bit
 * integer pairs. The vector versions handle whole blocks of 8 or 4 pairs and pass what is left to
 * the scalar version of the same format, so any pair count works and nothing is read or written
 * past the end. The two paths must therefore agree bit for bit, also within one call, which is why
 * the vector conversions follow ConvertSample32 case by case.
 */
#include "core/pcm_interleave.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(MPEGAUDIO_HAVE_SIMD_INTERLEAVE)
#include <arm_neon.h>
#endif

// Each pair goes through memcpy because out may have any alignment, where a store through an
// int16_t pointer would need an aligned one. A count of zero writes nothing.
void InterleavePairsScalar(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out) {
    for (int32_t i = 0; i < pairs; ++i) {
        const int16_t pair[2] = {left[i], right[i]};
        std::memcpy(out + 4 * i, pair, 4);
    }
}

void InterleaveFloatPairsScalar(const float *left, const float *right, int32_t pairs, uint8_t *out) {
    for (int32_t i = 0; i < pairs; ++i) {
        const float pair[2] = {left[i], right[i]};
        std::memcpy(out + 8 * i, pair, 8);
    }
}

// Full scale saturates: 1.0 scales to 2^31 and becomes INT32_MAX, while -1.0 becomes INT32_MIN. A
// sample of 0.5 scales to 1073741824, which is beyond 2^23 and taken without an offset.
void InterleaveInt32PairsScalar(const float *left, const float *right, int32_t pairs, uint8_t *out) {
    for (int32_t i = 0; i < pairs; ++i) {
        const int32_t pair[2] = {ConvertSample32(left[i]), ConvertSample32(right[i])};
        std::memcpy(out + 8 * i, pair, 8);
    }
}

#if defined(MPEGAUDIO_HAVE_SIMD_INTERLEAVE)

namespace {

#if defined(__SSE2__)
// ConvertSample32 on four lanes: the offset only below 2^23 in magnitude.
inline __m128i ConvertSamples32(__m128 samples) {
    const __m128 v = _mm_mul_ps(samples, _mm_set1_ps(2147483648.0f));
    // Only the sign bit is set in this constant, so andnot yields the magnitude and the later
    // and/or steps copy the sign of v onto 0.5. For v = -2.5 the offset is -0.5, the sum -3.0 and
    // the result -3. Lanes at or above 2^23 get an offset of zero through the mask.
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, v), _mm_set1_ps(8388608.0f));
    const __m128 offset = _mm_and_ps(_mm_or_ps(_mm_and_ps(v, sign), _mm_set1_ps(0.5f)), small);
    // Clamped into range before the conversion (NaN to the low end: max
    // returns its second operand), as no conversion outside it is the same
    // everywhere (WebAssembly's traps); the high end then set to 0x7FFFFFFF.
    const __m128 clamped =
        _mm_min_ps(_mm_max_ps(_mm_add_ps(v, offset), _mm_set1_ps(-2147483648.0f)), _mm_set1_ps(2147483520.0f));
    // The clamp's upper limit, 2147483520, is the largest float below 2^31 and converts to
    // 0x7FFFFF80. For lanes that reached 2^31, or-ing in 0x7F fills the low seven bits to give
    // 0x7FFFFFFF. The test uses v, not the clamped value, so a true 2147483520 is left alone.
    const __m128i high = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f)));
    return _mm_or_si128(_mm_cvttps_epi32(clamped), _mm_and_si128(high, _mm_set1_epi32(0x7F)));
}
#else
// The conversion saturates at both ends; NaN goes to the low end by hand.
inline int32x4_t ConvertSamples32(float32x4_t samples) {
    const float32x4_t v = vmulq_n_f32(samples, 2147483648.0f);
    const uint32x4_t small = vcaltq_f32(v, vdupq_n_f32(8388608.0f));
    // Zero takes the -0.5 branch, as in the scalar code, and still ends as 0 because the
    // conversion truncates toward zero.
    const float32x4_t offset = vbslq_f32(vcgtq_f32(v, vdupq_n_f32(0.0f)), vdupq_n_f32(0.5f), vdupq_n_f32(-0.5f));
    const float32x4_t rounded = vaddq_f32(v, vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(offset), small)));
    // A NaN is the one value unequal to itself, so the comparison picks out those lanes; the
    // conversion alone would turn them into 0.
    return vbslq_s32(vceqq_f32(v, v), vcvtq_s32_f32(rounded), vdupq_n_s32(INT32_MIN));
}
#endif

} // namespace

void InterleaveFloatPairsSimd(const float *left, const float *right, int32_t pairs, uint8_t *out) {
    int32_t i = 0;
    for (; i + 4 <= pairs; i += 4) {
#if defined(__SSE2__)
        const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
        // The low unpack gives l0 r0 l1 r1 and the high one l2 r2 l3 r3, so four pairs fill 32
        // bytes in order.
        _mm_storeu_ps(reinterpret_cast<float *>(out + 8 * i), _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(reinterpret_cast<float *>(out + 8 * i + 16), _mm_unpackhi_ps(l, r));
#else
        const float32x4x2_t z = vzipq_f32(vld1q_f32(left + i), vld1q_f32(right + i));
        vst1q_u8(out + 8 * i, vreinterpretq_u8_f32(z.val[0]));
        vst1q_u8(out + 8 * i + 16, vreinterpretq_u8_f32(z.val[1]));
#endif
    }
    // With 10 pairs the loop stops at i = 8 and the scalar version writes the last 2 from byte 64
    // on.
    InterleaveFloatPairsScalar(left + i, right + i, pairs - i, out + 8 * i);
}

void InterleaveInt32PairsSimd(const float *left, const float *right, int32_t pairs, uint8_t *out) {
    int32_t i = 0;
    for (; i + 4 <= pairs; i += 4) {
#if defined(__SSE2__)
        const __m128i l = ConvertSamples32(_mm_loadu_ps(left + i)), r = ConvertSamples32(_mm_loadu_ps(right + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * i), _mm_unpacklo_epi32(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * i + 16), _mm_unpackhi_epi32(l, r));
#else
        const int32x4x2_t z = vzipq_s32(ConvertSamples32(vld1q_f32(left + i)), ConvertSamples32(vld1q_f32(right + i)));
        // Storing as bytes keeps the unaligned output legal, since vst1q_u8 asks for no more than
        // byte alignment.
        vst1q_u8(out + 8 * i, vreinterpretq_u8_s32(z.val[0]));
        vst1q_u8(out + 8 * i + 16, vreinterpretq_u8_s32(z.val[1]));
#endif
    }
    InterleaveInt32PairsScalar(left + i, right + i, pairs - i, out + 8 * i);
}

// Lanes are stored in memory order, so on these little-endian targets each
// 16-bit lane lands in the machine's byte order.
void InterleavePairsSimd(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out) {
    int32_t i = 0;
    // Eight 16-bit pairs also make 32 bytes. With 19 pairs, two rounds write 64 bytes and the last
    // 3 pairs go to the scalar version.
    for (; i + 8 <= pairs; i += 8) {
#if defined(__SSE2__)
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(left + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(right + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i + 16), _mm_unpackhi_epi16(l, r));
#else
        const int16x8x2_t z = vzipq_s16(vld1q_s16(left + i), vld1q_s16(right + i));
        vst1q_u8(out + 4 * i, vreinterpretq_u8_s16(z.val[0]));
        vst1q_u8(out + 4 * i + 16, vreinterpretq_u8_s16(z.val[1]));
#endif
    }
    InterleavePairsScalar(left + i, right + i, pairs - i, out + 4 * i);
}

#endif
