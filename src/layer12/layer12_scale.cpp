#include "layer12/layer12_scale.h"

#include <cstring>

#if defined(MPEGAUDIO_ONE_LEVEL)
#include "core/simd4.h"
#endif

namespace {

// With the pointers declared unaliased compilers vectorise this loop at
// the build's own level.
void CodesRow(float *__restrict out, const int32_t *__restrict codes, const double *__restrict factors) {
    for (int32_t sb = 0; sb < 32; ++sb)
        out[sb] = static_cast<float>(factors[sb] * codes[sb]);
}

} // namespace

void ScaleCodesPortable(float *out, const int32_t *codes, const double *factors, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r)
        CodesRow(out + 32 * r, codes + 32 * r, factors);
}

void ScaleDigitsPortable(float *__restrict out, const uint16_t *__restrict codes, const int32_t *__restrict offsets,
                         const float *__restrict factors) {
    // The digits put in subband order first (in each 8 the even subbands'
    // slots come first), so that the products are a loop the compiler
    // vectorises; taken slot by slot into the products they stayed scalar,
    // twice as slow.
    // A slot's digits come in one load, as the codes' reading stored them
    // (one word a slot): three loads of 16 bits each were most of the time.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    constexpr int32_t kShift0 = 48, kShift1 = 32, kShift2 = 16;
#else
    constexpr int32_t kShift0 = 0, kShift1 = 16, kShift2 = 32;
#endif
    int32_t digits[3][32];
    for (int32_t sb = 0; sb < 32; sb += 8) {
        const uint16_t *even = codes + 4 * sb;
        const uint16_t *odd = even + 16;
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t e = sb + 2 * j;
            uint64_t a, b;
            std::memcpy(&a, even + 4 * j, sizeof a);
            std::memcpy(&b, odd + 4 * j, sizeof b);
            digits[0][e] = static_cast<int32_t>((a >> kShift0) & 0xFFFFu);
            digits[1][e] = static_cast<int32_t>((a >> kShift1) & 0xFFFFu);
            digits[2][e] = static_cast<int32_t>((a >> kShift2) & 0xFFFFu);
            digits[0][e + 1] = static_cast<int32_t>((b >> kShift0) & 0xFFFFu);
            digits[1][e + 1] = static_cast<int32_t>((b >> kShift1) & 0xFFFFu);
            digits[2][e + 1] = static_cast<int32_t>((b >> kShift2) & 0xFFFFu);
        }
    }
    // A subband's offset and factor loaded once for its three rows.
    for (int32_t sb = 0; sb < 32; ++sb) {
        const int32_t offset = offsets[sb];
        const float factor = factors[sb];
        out[sb] = static_cast<float>(2 * digits[0][sb] - offset) * factor;
        out[32 + sb] = static_cast<float>(2 * digits[1][sb] - offset) * factor;
        out[64 + sb] = static_cast<float>(2 * digits[2][sb] - offset) * factor;
    }
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define MPEGAUDIO_DIGITS4 1
// As the AVX2 unit, four subbands at a time in the compiler's 4-lane
// vectors (SSE2, NEON, WebAssembly SIMD): sb..sb+3 of each 8 are its even
// slots 2h, 2h + 1 and its odd ones 4 + 2h, 4 + 2h + 1 (DigitSlot), each
// slot 32-bit lanes (v0 | v1 << 16) and (v2 | 0) on a little-endian target.
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef float F32x4 __attribute__((vector_size(16)));

template <class V> V Load4(const void *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void ScaleDigits4(float *out, const uint16_t *codes, const int32_t *offsets, const float *factors) {
    const U32x4 low = {0xFFFFu, 0xFFFFu, 0xFFFFu, 0xFFFFu};
    const U32x4 evenLanes = {~0u, 0u, ~0u, 0u};
    for (int32_t sb = 0; sb < 32; sb += 4) {
        const int32_t slot = (sb & ~7) + ((sb & 4) >> 1);
        const U32x4 even = Load4<U32x4>(codes + 4 * slot);
        const U32x4 odd = Load4<U32x4>(codes + 4 * slot + 16);
        const U32x4 first = (even & evenLanes) | (U32x4)((U64x2)odd << 32);
        const U32x4 third = (U32x4)((U64x2)even >> 32) | (odd & ~evenLanes);
        const I32x4 rows[3] = {(I32x4)(first & low), (I32x4)(first >> 16), (I32x4)third};
        const I32x4 offset = Load4<I32x4>(offsets + sb);
        const F32x4 factor = Load4<F32x4>(factors + sb);
        for (int32_t r = 0; r < 3; ++r) {
            const F32x4 product = __builtin_convertvector(rows[r] + rows[r] - offset, F32x4) * factor;
            std::memcpy(out + 32 * r + sb, &product, sizeof product);
        }
    }
}
#endif

ScaleDigitsFunction ScaleDigitsFor(SimdLevel level) {
#if defined(MPEGAUDIO_ONE_LEVEL) && !defined(MPEGAUDIO_HAVE_AVX2)
    // One level built (the WebAssembly module): its kernel alone, so that
    // the others are not linked.
    (void)level;
#if defined(MPEGAUDIO_HAVE_SIMD4) && defined(MPEGAUDIO_DIGITS4)
    return ScaleDigits4;
#else
    return ScaleDigitsPortable;
#endif
#else
    const SimdLevel active = KernelsFor(level).level;
#if defined(MPEGAUDIO_HAVE_AVX2)
    if (active == SimdLevel::kAvx2)
        return ScaleDigitsAvx2;
#endif
#if defined(MPEGAUDIO_DIGITS4)
    if (active >= SimdLevel::kVector4)
        return ScaleDigits4;
#endif
    (void)active;
    return ScaleDigitsPortable;
#endif
}

ScaleDigitsFunction ActiveScaleDigits() { return ScaleDigitsFor(Kernels().level); }
