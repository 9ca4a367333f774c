// Mono samples out of the decoder's pairs: the left of each pair, for every
// count around the vector steps, into another buffer and in place, on every
// path the processor has.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "reader/mono_samples.h"

namespace {

// Pairs whose two samples differ, over the whole range.
std::vector<int16_t> Pairs(size_t n) {
    std::mt19937 random(uint32_t(n) + 1);
    std::vector<int16_t> pairs(2 * n);
    for (size_t i = 0; i < n; ++i) {
        pairs[2 * i] = int16_t(random());
        pairs[2 * i + 1] = int16_t(~pairs[2 * i]);
    }
    return pairs;
}

TEST(MonoSamples, TheLeftOfEveryPair) {
    using mpareader::MonoPath;
    for (MonoPath path : {MonoPath::kScalar, MonoPath::kSse2, MonoPath::kAvx2, MonoPath::kAvx512}) {
        if (path > mpareader::BestMonoPath())
            continue;
        for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 384, 575, 1152}) {
            const std::vector<int16_t> pairs = Pairs(n);
            std::vector<int16_t> want(n);
            for (size_t i = 0; i < n; ++i)
                want[i] = pairs[2 * i];
            // The samples past n stay untouched.
            std::vector<int16_t> out(n + 16, 0x5A5A);
            mpareader::TakeMono(path, pairs.data(), out.data(), int64_t(n));
            EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + long(n)), want)
                << n << " pairs, path " << int(path);
            EXPECT_EQ(std::vector<int16_t>(out.begin() + long(n), out.end()), std::vector<int16_t>(16, 0x5A5A))
                << n << ", path " << int(path);

            std::vector<int16_t> inPlace = pairs;
            mpareader::TakeMono(path, inPlace.data(), inPlace.data(), int64_t(n));
            EXPECT_EQ(std::vector<int16_t>(inPlace.begin(), inPlace.begin() + long(n)), want)
                << n << " pairs in place, path " << int(path);
        }
    }
}

} // namespace
