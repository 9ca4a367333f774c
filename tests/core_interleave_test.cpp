// Sample pairs into the host's buffer: the vector path writes the scalar
// path's bytes at every length and alignment, and the staging buffer is never
// read beyond its 18 rows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/pcm_interleave.h"
#include "layer12/layer1_decoder.h"

namespace {

#if defined(MPEGAUDIO_HAVE_SIMD_INTERLEAVE)

// Both paths write the same pairs into buffers prefilled with 0xCC, and the whole vectors are
// compared. That catches wrong samples and also stray bytes before the offset or after the last
// pair.
TEST(InterleavePairsSimd, WritesTheScalarBytes) {
    std::mt19937 rng(5);
    std::vector<int16_t> left(600), right(600);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<int16_t>(rng());
        right[i] = static_cast<int16_t>(rng());
    }
    left[3] = -32768, right[3] = 32767;
    // The counts fall on 8 and 32 and one either side, so a block loop of such a width gets an
    // exact fit, one pair left over and one pair short.
    for (int32_t pairs : {0, 1, 7, 8, 9, 31, 32, 33, 96, 576}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            for (bool mono : {false, true}) {
                // In the mono case both inputs are the same pointer.
                const int16_t *r = mono ? left.data() : right.data();
                // 576 pairs fill 2304 bytes; at the largest offset, 3, five guard bytes remain
                // behind them.
                std::vector<uint8_t> scalar(4 * 576 + 8, 0xCC), simd(4 * 576 + 8, 0xCC);
                InterleavePairsScalar(left.data(), r, pairs, scalar.data() + offset);
                InterleavePairsSimd(left.data(), r, pairs, simd.data() + offset);
                EXPECT_EQ(scalar, simd) << pairs << " pairs at offset " << offset;
            }
        }
    }
}

#else

TEST(InterleavePairsSimd, NotBuiltOnThisTarget) { GTEST_SKIP() << "no vector path on this target"; }

#endif

TEST(InterleavePairs, SamplesInTheMachinesByteOrder) {
    const int16_t left[2] = {0x1234, -2}, right[2] = {-32768, 7};
    uint8_t out[8];
    InterleavePairs(left, right, 2, out);
    int16_t back[4];
    // Reading back through int16_t keeps the expected values the same on either byte order.
    std::memcpy(back, out, sizeof out);
    EXPECT_EQ(back[0], 0x1234);
    EXPECT_EQ(back[1], -32768);
    EXPECT_EQ(back[2], -2);
    EXPECT_EQ(back[3], 7);
}

TEST(Interleave, RefusesMoreRowsThanTheStagingBufferHolds) {
    // A Layer I/II frame stages kGroupRows rows, a Layer III granule 18;
    // without a staging buffer nothing is copied.
    std::vector<int16_t> granule(2 * 576, 5);
    const struct {
        const char *what;
        int32_t capacity;
        std::vector<int32_t> refused;
    } cases[] = {{"subband frame", kGroupRows, {kGroupRows + 1, 19, -1}}, {"granule", 18, {19, 40, -1}}, {"none", 0, {1, 0, -1}}};
    for (const auto &c : cases) {
        int32_t error = 0;
        WithFrameBuffers<CLayer1Decoder> d(&error);
        ASSERT_EQ(d.Initialize(), 1);
        if (c.capacity == 18)
            d.UseStaging(granule.data(), 576, 18);
        else if (c.capacity == 0)
            d.UseFrameBuffers(nullptr);
        d.m_channels = 2;
        // Room for 40 stereo rows, the largest fixed count tried, so a refusal there cannot come
        // from a short output buffer.
        std::vector<uint8_t> out(4 * 32 * 40, 0xCC);
        for (int32_t rows : c.refused) {
            EXPECT_EQ(d.Interleave(out.data(), rows, static_cast<int32_t>(out.size())), 0) << c.what << " " << rows;
            EXPECT_EQ(d.m_outputCount, 0);
            for (uint8_t b : out)
                ASSERT_EQ(b, 0xCC) << c.what << " " << rows;
        }
        // After the refusals the same decoder must still accept exactly its capacity. The count is
        // per channel: 18 rows give 576.
        if (c.capacity > 0) {
            EXPECT_EQ(d.Interleave(out.data(), c.capacity, static_cast<int32_t>(out.size())), 1) << c.what;
            EXPECT_EQ(d.m_outputCount, 32 * c.capacity) << c.what;
        }
    }
}

} // namespace
