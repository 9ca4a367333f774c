// Mono samples out of the decoder's pairs: the left of each pair, for every
// count around the vector steps, into another buffer and in place, on every
// path the processor has, in each sample type.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "reader/mono_samples.h"

namespace {

// Pairs whose two samples differ: every bit pattern (floats included:
// NaNs and denormals must move unchanged).
template <class T> std::vector<T> Pairs(size_t n) {
    std::mt19937 random(uint32_t(n) + 1);
    std::vector<T> pairs(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t left = uint32_t(random()), right = ~left;
        std::memcpy(&pairs[2 * i], &left, sizeof(T));
        std::memcpy(&pairs[2 * i + 1], &right, sizeof(T));
    }
    return pairs;
}

template <class T> std::vector<uint8_t> Bytes(const T *p, size_t n) {
    std::vector<uint8_t> b(n * sizeof(T));
    if (n > 0) // an empty vector's data may be null
        std::memcpy(b.data(), p, b.size());
    return b;
}

template <class T> void CheckType() {
    using mpareader::MonoPath;
    for (MonoPath path : {MonoPath::kScalar, MonoPath::kSse2, MonoPath::kAvx2, MonoPath::kAvx512}) {
        if (path > mpareader::BestMonoPath())
            continue;
        for (size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 384, 575, 1152}) {
            const std::vector<T> pairs = Pairs<T>(n);
            std::vector<T> want(n);
            for (size_t i = 0; i < n; ++i)
                std::memcpy(&want[i], &pairs[2 * i], sizeof(T));
            // The samples past n stay untouched.
            std::vector<T> out(n + 16);
            std::memset(out.data(), 0x5A, out.size() * sizeof(T));
            const std::vector<uint8_t> untouched = Bytes(out.data() + n, 16);
            mpareader::TakeMono(path, pairs.data(), out.data(), int64_t(n));
            EXPECT_EQ(Bytes(out.data(), n), Bytes(want.data(), n)) << sizeof(T) << "-byte, " << n << " pairs, path "
                                                                   << int(path);
            EXPECT_EQ(Bytes(out.data() + n, 16), untouched) << sizeof(T) << "-byte, " << n << ", path " << int(path);

            std::vector<T> inPlace = pairs;
            mpareader::TakeMono(path, inPlace.data(), inPlace.data(), int64_t(n));
            EXPECT_EQ(Bytes(inPlace.data(), n), Bytes(want.data(), n))
                << sizeof(T) << "-byte, " << n << " pairs in place, path " << int(path);
        }
    }
}

TEST(MonoSamples, TheLeftOfEveryPair) {
    CheckType<int16_t>();
    CheckType<int32_t>();
    CheckType<float>();
}

} // namespace
