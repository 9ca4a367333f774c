#include "reader/mono_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#include <cpuid.h>
#include <immintrin.h>
#define MPEGAUDIO_READER_AVX2 1
#endif

namespace mpareader {

namespace {

#if defined(MPEGAUDIO_READER_AVX2)
// Thirty-two samples a step. Each 128-bit lane gathers the left samples of
// its four pairs into its low half; two registers' halves are then joined
// and put in order.
__attribute__((target("avx2"))) int64_t TakeMonoAvx2(const int16_t *pairs, int16_t *out, int64_t n) {
    const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9,
                                          12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i *in = reinterpret_cast<const __m256i *>(pairs + 2 * i);
        const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(in), pick);
        const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(in + 1), pick);
        const __m256i c = _mm256_shuffle_epi8(_mm256_loadu_si256(in + 2), pick);
        const __m256i d = _mm256_shuffle_epi8(_mm256_loadu_si256(in + 3), pick);
        // a: l0-3 . l4-7 . ; b: l8-11 . l12-15 . -> l0-3 l8-11 | l4-7 l12-15 -> l0-15
        const __m256i ab = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
        const __m256i cd = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(c, d), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), ab);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 16), cd);
    }
    return i;
}

// From cpuid itself: the compiler's own test would bring a constructor in.
bool DetectAvx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 27)) == 0 || (c & (1u << 28)) == 0)
        return false; // no OSXSAVE or no AVX
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u)
        return false; // the system does not keep the vector registers
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 5)) != 0;
}

bool HaveAvx2() {
    static const bool have = DetectAvx2();
    return have;
}
#endif

} // namespace

void TakeMono(const int16_t *pairs, int16_t *out, int64_t n) {
    int64_t i = 0;
#if defined(MPEGAUDIO_READER_AVX2)
    // In place too: each step loads all it needs before it stores.
    if (HaveAvx2())
        i = TakeMonoAvx2(pairs, out, n);
#endif
#if defined(__SSE2__)
    // The left samples sign-extended in 32-bit lanes, then packed back; in
    // range, so the saturation never acts.
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + 2 * i + 8));
        const __m128i left = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                             _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), left);
    }
#endif
    for (; i < n; ++i)
        out[i] = pairs[2 * i];
}

} // namespace mpareader
