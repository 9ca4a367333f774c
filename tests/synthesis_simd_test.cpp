// The vector windowing path gives the scalar path's samples and clip counts
// bit for bit, including sums that round at halves, saturate, or are not
// finite.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/simd4.h"
#include "core/synthesis_filter.h"
#include "core/synthesis_window_sum.h"

namespace {

#if defined(MPEGAUDIO_HAVE_SIMD_WINDOW)

// Through 16-byte aligned operands and through operands one float off.
void ExpectSame(const float *v, const float *w) {
    int16_t scalar[32], simd[32];
    const int32_t clipsScalar = SynthesisWindowScalar(v, w, scalar);
    alignas(16) float copies[2][2][516];
    for (int shift = 0; shift < 2; ++shift) {
        float *cv = copies[shift][0] + shift;
        float *cw = copies[shift][1] + shift;
        std::copy(v, v + 512, cv);
        std::copy(w, w + 512, cw);
        const int32_t clipsSimd = SynthesisWindowSimd(cv, cw, simd);
        EXPECT_EQ(clipsScalar, clipsSimd) << "shift " << shift;
        for (int j = 0; j < 32; ++j)
            EXPECT_EQ(scalar[j], simd[j]) << "sample " << j << " shift " << shift;
    }
}

TEST(SynthesisWindowSimd, MatchesScalarOnRandomHistories) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> small(-1.0f, 1.0f);
    std::uniform_real_distribution<float> window(-40000.0f, 40000.0f);
    float v[512], w[512];
    for (int round = 0; round < 2000; ++round) {
        const float scale = round % 4 == 0 ? 3.0f : 0.3f; // some rounds saturate
        for (int i = 0; i < 512; ++i) {
            v[i] = small(rng) * scale;
            w[i] = window(rng) / 16.0f;
        }
        ExpectSame(v, w);
    }
}

TEST(SynthesisWindowSimd, MatchesScalarAtEdges) {
    // Only the first term of each sum is non-zero, so the sums are exact.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float sums[] = {0.0f,     -0.0f,     2.5f,     -2.5f,     0.5f,     -0.5f,     32767.49f, 32767.5f,
                          32768.0f, -32768.4f, -32768.5f, -32769.0f, 1e30f,   -1e30f,    nan,       inf,
                          -inf,     3e9f,      -3e9f,    1.4999f,  -1.4999f, 65535.0f, 12345.5f,  -12345.5f};
    float v[512] = {}, w[512] = {};
    for (int i = 0; i < 32; ++i)
        w[i] = 1.0f;
    for (size_t i = 0; i < sizeof sums / sizeof sums[0]; ++i)
        v[i % 32] = sums[i];
    ExpectSame(v, w);
    for (size_t i = 0; i < 32; ++i)
        v[i] = sums[(i + 8) % (sizeof sums / sizeof sums[0])];
    ExpectSame(v, w);
}

#endif

#if defined(MPEGAUDIO_HAVE_SIMD_WINDOW)

// The pair path against two scalar windowings, at every slot offset of a
// doubled window, aligned and one float off.
TEST(SynthesisWindowPairSimd, MatchesTwoScalarWindowings) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    alignas(16) float store[2][1040], table[1040];
    for (int shift = 0; shift < 2; ++shift)
        for (int round = 0; round < 64; ++round) {
            float *v0 = store[0] + shift, *v1 = store[1] + shift, *w = table + shift;
            const float scale = round % 8 == 0 ? 3.0f : 0.3f;
            for (int i = 0; i < 512; ++i) {
                v0[i] = d(rng) * scale;
                v1[i] = d(rng) * scale;
                w[i] = w[i + 512] = d(rng) * 2000.0f;
            }
            const int off0 = 32 * (round % 16);
            const int off1 = off0 >= 32 ? off0 - 32 : off0 + 480;
            int16_t pair[64], first[32], second[32];
            const int32_t clips = SynthesisWindowPairSimd(v0, v1, w + 512 - off0, w + 512 - off1, pair, pair + 32);
            const int32_t expected = SynthesisWindowScalar(v0, w + 512 - off0, first) +
                                     SynthesisWindowScalar(v1, w + 512 - off1, second);
            EXPECT_EQ(clips, expected) << round;
            for (int j = 0; j < 32; ++j) {
                ASSERT_EQ(pair[j], first[j]) << "round " << round << " shift " << shift;
                ASSERT_EQ(pair[32 + j], second[j]) << "round " << round << " shift " << shift;
            }
        }
}

#endif

#if defined(MPEGAUDIO_HAVE_SIMD4)

// Same butterflies, same additions: the vector transform gives the scalar
// one's A and B. Without fused multiply-adds (none on x86-64) they agree bit
// for bit; a compiler that fuses the scalar code's products and sums on
// another target may move the last bit.
TEST(FastMatrixingSimd, MatchesScalar) {
    CSynthesisFilter f;
    ASSERT_EQ(f.Prepare(), 1);
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int round = 0; round < 500; ++round) {
        float s[32], a[32], b[32], as[32], bs[32];
        const float scale = round % 3 == 0 ? 1e-3f : round % 3 == 1 ? 1.0f : 1e4f;
        for (float &x : s)
            x = d(rng) * scale;
        if (round < 32) { // one subband at a time
            for (float &x : s)
                x = 0.0f;
            s[round] = 1.0f;
        }
        f.FastMatrixingSimd(s, a, b);
        f.FastMatrixingScalar(s, as, bs);
        for (int i = 0; i < 32; ++i) {
#if defined(__SSE2__)
            ASSERT_EQ(a[i], as[i]) << "A[" << i << "] round " << round;
            ASSERT_EQ(b[i], bs[i]) << "B[" << i << "] round " << round;
#else
            ASSERT_NEAR(a[i], as[i], 1e-6f * 32 * scale) << "A[" << i << "] round " << round;
            ASSERT_NEAR(b[i], bs[i], 1e-6f * 32 * scale) << "B[" << i << "] round " << round;
#endif
        }
        EXPECT_EQ(a[16], 0.0f);
    }
}

#endif

#if !defined(MPEGAUDIO_HAVE_SIMD_WINDOW)

TEST(SynthesisWindowSimd, NotBuiltOnThisTarget) { GTEST_SKIP() << "no vector path on this target"; }

#endif

} // namespace
