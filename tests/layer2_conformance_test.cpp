// Layer II compliance streams (MPEG-1 and MPEG-2 lower sampling frequencies)
// against their reference PCM, fed in every way a host might feed them.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_support.h"

using namespace testing_support;

namespace {

// Decodes each compliance stream and holds the PCM to two demands: full accuracy against the
// reference, and the same output however the input is cut and whatever output room is given. The
// parameter is a stream name without extension. The first test runs both decode entry points,
// while the second uses a plain whole-stream decode as its expected result.
class Layer2Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Layer2Conformance, FullAccuracyThroughDecodeAndDecodeOne) {
    ConformanceCase conformance;
    ASSERT_TRUE(LoadConformanceCase(GetParam(), &conformance));
    const ManifestEntry *entry = conformance.entry;
    const std::vector<uint8_t> &stream = conformance.stream;
    const std::vector<int16_t> &reference = conformance.reference;

    for (bool one : {false, true}) {
        FeedPlan plan;
        plan.useDecodeOne = one;
        const DecodeResult result = DecodeStream(stream, plan);
        EXPECT_EQ(result.fatalError, 0);
        const PcmComparison c =
            ComparePcm(result.pcm, reference, entry->refChannels, entry->refSkip, entry->compared);
        // Checked apart from the accuracy, so that output cut short cannot pass on the few samples
        // it has.
        EXPECT_EQ(c.compared, static_cast<size_t>(entry->compared)) << (one ? "DecodeOne" : "Decode");
        EXPECT_TRUE(FullAccuracy(c)) << "rms " << c.rms << " max " << c.maxDiff;
        if (one) {
            // 1152 sample frames of two 16-bit channels are 1152 * 2 * 2 = 4608 bytes.
            for (int32_t produced : result.producedPerFrame)
                EXPECT_EQ(produced, 4608);
        } else {
            std::printf("%s: %zu sample frames, rms %.6f LSB, max %d LSB\n", GetParam().c_str(), c.compared, c.rms,
                        c.maxDiff);
        }
    }
}

TEST_P(Layer2Conformance, OutputIndependentOfPiecesAndRoom) {
    const std::vector<uint8_t> stream = ReadVector(GetParam() + ".bit");
    FeedPlan whole;
    const DecodeResult expected = DecodeStream(stream, whole);
    // Without this, a stream that decodes to nothing would agree with itself for every feed.
    ASSERT_GT(expected.frames, 0);
    const size_t frameBytes = 4608;
    ExpectSameForEveryFeed(stream, expected, frameBytes);
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer2Conformance,
                         ::testing::Values("l2-fl10", "l2-fl11", "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15", "l2-fl16",
                                           "l2-test32"),
                         StreamTestName);

} // namespace
