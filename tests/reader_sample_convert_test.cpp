// The reader's conversions of staged float samples, vector forms included,
// give the decoder's own 16-bit and 32-bit values for every float: ties,
// saturation, infinities, NaN, tiny and whole numbers, at every count
// around the vector step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/pcm_interleave.h"
#include "core/synthesis_filter.h"
#include "reader/sample_convert.h"

namespace {

int16_t Decoder16(float f) {
    int32_t clips = 0;
    return ConvertSample(f * 32768.0f, &clips);
}

// Floats where conversions go wrong, then random bit patterns.
std::vector<float> Awkward(size_t n) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f / 32768, -0.5f / 32768, 1.5f / 32768, -1.5f / 32768,
                            32767.5f / 32768, -32768.5f / 32768, 32767.49f / 32768, -32768.49f / 32768,
                            0.99999994f, -0.99999994f, 2.0f, -2.0f, 1e30f, -1e30f, inf, -inf,
                            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min(), 8388608.0f / 2147483648.0f,
                            -8388608.0f / 2147483648.0f, 8388607.5f / 2147483648.0f, 0.49999997f / 32768};
    std::mt19937 random(7);
    while (v.size() < n) {
        const uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, 4);
        // Half of them in the range that matters.
        v.push_back(v.size() % 2 ? f : std::ldexp(float(int32_t(bits)), -31) * 1.25f);
    }
    v.resize(n);
    return v;
}

TEST(SampleConvert, EqualsTheDecodersConversions) {
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 1152, 4096}) {
        SCOPED_TRACE(n);
        const std::vector<float> pairs = Awkward(2 * n);
        std::vector<int16_t> s16(2 * n + 1, 0x5A5A);
        std::vector<int32_t> s32(2 * n + 1, 0x5A5A5A5A);
        mpareader::ConvertSamples(pairs.data(), s16.data(), int64_t(2 * n));
        mpareader::ConvertSamples(pairs.data(), s32.data(), int64_t(2 * n));
        for (size_t i = 0; i < 2 * n; ++i) {
            ASSERT_EQ(s16[i], Decoder16(pairs[i])) << pairs[i];
            ASSERT_EQ(s32[i], ConvertSample32(pairs[i])) << pairs[i];
        }
        EXPECT_EQ(s16[2 * n], 0x5A5A);
        EXPECT_EQ(s32[2 * n], 0x5A5A5A5A);

        // One channel: the left of each pair, or the pair mixed in float.
        std::vector<float> f32(n + 1, 7.0f);
        for (bool mix : {false, true}) {
            if (mix) {
                mpareader::MixPairs(pairs.data(), f32.data(), int64_t(n));
                mpareader::MixPairs(pairs.data(), s16.data(), int64_t(n));
                mpareader::MixPairs(pairs.data(), s32.data(), int64_t(n));
            } else {
                mpareader::TakeLeft(pairs.data(), f32.data(), int64_t(n));
                mpareader::TakeLeft(pairs.data(), s16.data(), int64_t(n));
                mpareader::TakeLeft(pairs.data(), s32.data(), int64_t(n));
            }
            for (size_t i = 0; i < n; ++i) {
                const float want = mix ? (pairs[2 * i] + pairs[2 * i + 1]) * 0.5f : pairs[2 * i];
                // A NaN's payload may come from either operand.
                if (std::isnan(want))
                    ASSERT_TRUE(std::isnan(f32[i]));
                else
                    ASSERT_EQ(std::memcmp(&f32[i], &want, 4), 0) << want;
                ASSERT_EQ(s16[i], Decoder16(want)) << want;
                ASSERT_EQ(s32[i], ConvertSample32(want)) << want;
            }
            EXPECT_EQ(f32[n], 7.0f);
        }
    }
}

} // namespace
