// Layer I compliance streams against their reference PCM, fed in every way
// a host might feed them.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

class Layer1Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Layer1Conformance, FullAccuracyThroughDecodeAndDecodeOne) {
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
        // The count is checked apart from the accuracy, since small differences over too few
        // samples would prove little.
        EXPECT_EQ(c.compared, static_cast<size_t>(entry->compared)) << (one ? "DecodeOne" : "Decode");
        EXPECT_TRUE(FullAccuracy(c)) << "rms " << c.rms << " max " << c.maxDiff;
    }
}

TEST_P(Layer1Conformance, OutputIndependentOfPiecesAndRoom) {
    const std::vector<uint8_t> stream = ReadVector(GetParam() + ".bit");
    FeedPlan whole;
    const DecodeResult expected = DecodeStream(stream, whole);
    // An empty baseline would leave the comparison below with nothing to tell apart.
    ASSERT_GT(expected.frames, 0);
    // 384 samples per channel at two 16-bit channels: 1536 bytes.
    const size_t frameBytes = 4 * 384;
    ExpectSameForEveryFeed(stream, expected, frameBytes);
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer1Conformance,
                         ::testing::Values("l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4", "l1-fl5", "l1-fl6", "l1-fl7",
                                           "l1-fl8"),
                         StreamTestName);

} // namespace
