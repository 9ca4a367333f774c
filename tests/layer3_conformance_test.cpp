// Layer III compliance streams against their reference PCM, fed in every way
// a host might feed them.
//
// Alignment: the references hold one frame of PCM per stream frame from
// ref_skip sample frames on. A frame whose main data reaches back before the
// stream start yields no PCM here, so the decoded output is first put back on
// the stream's frame grid (one silent frame per frame without output) and
// then compared from ref_skip on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {

int SamplesPerFrame(const ManifestEntry &e) { return e.ID == 1 ? 1152 : 576; }

class Layer3Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Layer3Conformance, FullAccuracyThroughDecodeAndDecodeOne) {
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
        int silent = 0;
        const std::vector<int16_t> grid = OnFrameGrid(result, SamplesPerFrame(*entry), &silent);
        // Exactly the frames the reference leaves out have no main data.
        EXPECT_EQ(silent * SamplesPerFrame(*entry), entry->refSkip);
        const PcmComparison c = ComparePcm(grid, reference, entry->refChannels, entry->refSkip, entry->compared);
        EXPECT_EQ(c.compared, static_cast<size_t>(entry->compared)) << (one ? "DecodeOne" : "Decode");
        EXPECT_TRUE(FullAccuracy(c)) << "rms " << c.rms << " max " << c.maxDiff;
        if (!one)
            std::printf("%-14s frames %5d without output %d  rms %.4f  max %d\n", GetParam().c_str(), result.frames,
                        silent, c.rms, c.maxDiff);
    }
}

TEST_P(Layer3Conformance, OutputIndependentOfPiecesAndRoom) {
    const ManifestEntry *entry = FindEntry(GetParam());
    ASSERT_NE(entry, nullptr);
    const std::vector<uint8_t> stream = ReadVector(GetParam() + ".bit");
    FeedPlan whole;
    const DecodeResult expected = DecodeStream(stream, whole);
    ASSERT_GT(expected.frames, 0);
    const size_t frameBytes = 4 * static_cast<size_t>(SamplesPerFrame(*entry));
    ExpectSameForEveryFeed(stream, expected, frameBytes);
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer3Conformance,
                         ::testing::Values("l3-compl", "l3-he_32khz", "l3-he_44khz", "l3-he_48khz", "l3-hecommon",
                                           "l3-si", "l3-si_block", "l3-si_huff", "l3-sin1k0db", "M2L3_compl24",
                                           "M2L3_noise", "l3-he_mode", "l3-he_free"),
                         StreamTestName);

// Frame modes of an MPEG-1 Layer III stream, in stream order.
std::vector<int> FrameModes(const std::vector<uint8_t> &s) {
    std::vector<int> modes;
    static const int kBitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    size_t i = 0;
    while (i + 4 <= s.size()) {
        if (s[i] != 0xFF || (s[i + 1] & 0xE0) != 0xE0) {
            ++i;
            continue;
        }
        const int bitrate = kBitrates[s[i + 2] >> 4];
        const int rate = kRates[(s[i + 2] >> 2) & 3];
        if (bitrate == 0 || rate == 0)
            break;
        modes.push_back(s[i + 3] >> 6);
        i += 144 * bitrate * 1000 / rate + ((s[i + 2] >> 1) & 1);
    }
    return modes;
}

// l3-he_mode switches between single-channel and stereo frames; the frames
// right after a switch are where the channel-1 state decides the result.
TEST(Layer3ModeSwitch, FramesAfterEverySwitchAreAccurate) {
    const ManifestEntry *entry = FindEntry("l3-he_mode");
    ASSERT_NE(entry, nullptr);
    const std::vector<uint8_t> stream = ReadVector("l3-he_mode.bit");
    const std::vector<int16_t> reference = LittleEndianSamples(ReadVector("l3-he_mode.pcm"));
    const std::vector<int> modes = FrameModes(stream);
    FeedPlan plan;
    plan.useDecodeOne = true;
    const DecodeResult result = DecodeStream(stream, plan);
    ASSERT_EQ(static_cast<size_t>(result.frames), modes.size());
    int silent = 0;
    const std::vector<int16_t> grid = OnFrameGrid(result, 1152, &silent);

    int switches = 0;
    for (size_t f = 1; f < modes.size(); ++f) {
        if ((modes[f] == 3) == (modes[f - 1] == 3))
            continue;
        ++switches;
        // The switching frame and the next one, each on its own.
        for (size_t g = f; g < f + 2 && g < modes.size(); ++g) {
            std::vector<int16_t> decoded(grid.begin() + static_cast<long>(g * 1152 * 2),
                                         grid.begin() + static_cast<long>((g + 1) * 1152 * 2));
            std::vector<int16_t> ref(reference.begin() + static_cast<long>(g * 1152 * 2),
                                     reference.begin() + static_cast<long>((g + 1) * 1152 * 2));
            const PcmComparison c = ComparePcm(decoded, ref, 2, 0, 1152);
            EXPECT_TRUE(FullAccuracy(c)) << "frame " << g << " (mode " << modes[g - 1] << " -> " << modes[g]
                                         << "): rms " << c.rms << " max " << c.maxDiff;
        }
    }
    EXPECT_GT(switches, 1);
    std::printf("l3-he_mode: %zu frames, %d mode switches\n", modes.size(), switches);
}

} // namespace
