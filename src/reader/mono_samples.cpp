#include "reader/mono_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#include <cpuid.h>
#include <immintrin.h>
#define MPEGAUDIO_READER_X86 1
#endif

namespace mpareader {

namespace {

#if defined(MPEGAUDIO_READER_X86)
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

// Sixteen 32-bit samples a step: the shuffle takes the left of two pairs
// from each source per lane, the permute puts the lanes' halves in order.
__attribute__((target("avx2"))) int64_t TakeMono32Avx2(const void *pairs, void *out, int64_t n) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const float *in = static_cast<const float *>(pairs) + 2 * i;
        const __m256 a = _mm256_loadu_ps(in), b = _mm256_loadu_ps(in + 8);
        const __m256 c = _mm256_loadu_ps(in + 16), d = _mm256_loadu_ps(in + 24);
        // a: l0 . l1 . | l2 . l3 . ; b: l4 . l5 . | l6 . l7 . -> l0 l1 l4 l5 | l2 l3 l6 l7
        const __m256d ab = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256d cd = _mm256_castps_pd(_mm256_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0)));
        double *to = reinterpret_cast<double *>(static_cast<float *>(out) + i);
        _mm256_storeu_pd(to, _mm256_permute4x64_pd(ab, 0xD8));
        _mm256_storeu_pd(to + 4, _mm256_permute4x64_pd(cd, 0xD8));
    }
    return i;
}

// The AVX-512 form on 256-bit registers: one two-source word permute
// gathers sixteen samples, where AVX2 needs five steps. Registers of 256
// bits keep processors that slow down for 512-bit ones at full speed.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int64_t TakeMonoAvx512(const int16_t *pairs, int16_t *out,
                                                                           int64_t n) {
    const __m256i left = _mm256_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i *in = reinterpret_cast<const __m256i *>(pairs + 2 * i);
        const __m256i a = _mm256_loadu_si256(in);
        const __m256i b = _mm256_loadu_si256(in + 1);
        const __m256i c = _mm256_loadu_si256(in + 2);
        const __m256i d = _mm256_loadu_si256(in + 3);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_permutex2var_epi16(a, left, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 16), _mm256_permutex2var_epi16(c, left, d));
    }
    return i;
}

// From cpuid itself: the compiler's own test would bring a constructor in.
MonoPath DetectPath() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 27)) == 0 || (c & (1u << 28)) == 0)
        return MonoPath::kSse2; // no OSXSAVE or no AVX
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u || !__get_cpuid_count(7, 0, &a, &b, &c, &d) || (b & (1u << 5)) == 0)
        return MonoPath::kSse2; // the system does not keep the vector registers, or no AVX2
    // AVX-512 F, BW and VL, with the mask and upper registers kept too.
    const unsigned avx512 = (1u << 16) | (1u << 30) | (1u << 31);
    if ((lo & 0xE0u) == 0xE0u && (b & avx512) == avx512)
        return MonoPath::kAvx512;
    return MonoPath::kAvx2;
}
#endif

} // namespace

MonoPath BestMonoPath() {
#if defined(MPEGAUDIO_READER_X86)
    static const MonoPath best = DetectPath();
    return best;
#elif defined(__SSE2__)
    return MonoPath::kSse2;
#else
    return MonoPath::kScalar;
#endif
}

void TakeMono([[maybe_unused]] MonoPath path, const int16_t *pairs, int16_t *out, int64_t n) {
    int64_t i = 0;
    // In place too: each step loads all it needs before it stores.
#if defined(MPEGAUDIO_READER_X86)
    if (path == MonoPath::kAvx512)
        i = TakeMonoAvx512(pairs, out, n);
    else if (path == MonoPath::kAvx2)
        i = TakeMonoAvx2(pairs, out, n);
#endif
#if defined(__SSE2__)
    // The left samples sign-extended in 32-bit lanes, then packed back; in
    // range, so the saturation never acts.
    if (path != MonoPath::kScalar) {
        for (; i + 8 <= n; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + 2 * i + 8));
            const __m128i left = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                                 _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), left);
        }
    }
#endif
    for (; i < n; ++i)
        out[i] = pairs[2 * i];
}

namespace {

// Floats and 32-bit integers alike: their bits move, through float loads.
template <class T> void TakeMono32([[maybe_unused]] MonoPath path, const T *pairs, T *out, int64_t n) {
    int64_t i = 0;
#if defined(MPEGAUDIO_READER_X86)
    if (path >= MonoPath::kAvx2)
        i = TakeMono32Avx2(pairs, out, n);
#endif
#if defined(__SSE2__)
    if (path != MonoPath::kScalar) {
        for (; i + 4 <= n; i += 4) {
            const float *in = reinterpret_cast<const float *>(pairs + 2 * i);
            const __m128 left = _mm_shuffle_ps(_mm_loadu_ps(in), _mm_loadu_ps(in + 4), _MM_SHUFFLE(2, 0, 2, 0));
            _mm_storeu_ps(reinterpret_cast<float *>(out + i), left);
        }
    }
#endif
    for (; i < n; ++i)
        out[i] = pairs[2 * i];
}

} // namespace

void TakeMono(MonoPath path, const float *pairs, float *out, int64_t n) { TakeMono32(path, pairs, out, n); }
void TakeMono(MonoPath path, const int32_t *pairs, int32_t *out, int64_t n) { TakeMono32(path, pairs, out, n); }

} // namespace mpareader
