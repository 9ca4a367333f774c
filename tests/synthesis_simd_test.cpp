// The vector windowing path gives the scalar path's samples and clip counts
// bit for bit, including sums that round at halves, saturate, or are not
// finite.
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/synthesis_window_sum.h"

namespace {

#if defined(MPEGAUDIO_HAVE_SIMD_WINDOW)

void ExpectSame(const float *v, const float *w) {
    int16_t scalar[32], simd[32];
    const int32_t clipsScalar = SynthesisWindowScalar(v, w, scalar);
    const int32_t clipsSimd = SynthesisWindowSimd(v, w, simd);
    EXPECT_EQ(clipsScalar, clipsSimd);
    for (int j = 0; j < 32; ++j)
        EXPECT_EQ(scalar[j], simd[j]) << "sample " << j;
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

#else

TEST(SynthesisWindowSimd, NotBuiltOnThisTarget) { GTEST_SKIP() << "no vector path on this target"; }

#endif

} // namespace
