// Streams from common encoders (tests/vectors/reference): MPEG 2.5 and free
// format, against the decode of a widely used decoder, fed in every way a
// host might feed them.
//
// Alignment: the references hold every audio frame of the stream from
// ref_skip sample frames on, two channels even for a mono stream. A Layer III
// frame whose main data reaches back before the stream start yields no PCM,
// so the decoded output is first put back on the frame grid.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mpegaudio.h"
#include "test_support.h"

using namespace testing_support;

namespace {

struct ReferenceEntry {
    std::string stream;
    int layer = 0;
    std::string version; // "1", "2" or "2.5"
    int rate = 0;
    std::string bitRate; // kbit/s, "free" or "variable"
    int refSkip = 0, refSampleFrames = 0;
};

std::vector<ReferenceEntry> LoadReferenceManifest() {
    std::vector<ReferenceEntry> entries;
    std::ifstream in(VectorPath("reference/manifest.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("stream", 0) == 0)
            continue;
        std::istringstream fields(line);
        ReferenceEntry e;
        std::string mode;
        int crc = 0, infoFrame = 0;
        fields >> e.stream >> e.layer >> e.version >> e.rate >> e.bitRate >> mode >> crc >> infoFrame >> e.refSkip >>
            e.refSampleFrames;
        if (fields)
            entries.push_back(e);
    }
    return entries;
}

void PrintTo(const ReferenceEntry &e, std::ostream *os) { *os << e.stream; }

int SamplesPerFrame(const ReferenceEntry &e) {
    if (e.layer == 1)
        return 384;
    return e.layer == 3 && e.version != "1" ? 576 : 1152;
}

class ReferenceStream : public ::testing::TestWithParam<ReferenceEntry> {
protected:
    std::vector<uint8_t> Stream() const { return ReadVector("reference/" + GetParam().stream); }
};

TEST_P(ReferenceStream, FullAccuracyThroughDecodeAndDecodeOne) {
    const ReferenceEntry &e = GetParam();
    const std::vector<uint8_t> stream = Stream();
    const std::string base = e.stream.substr(0, e.stream.rfind('.'));
    const std::vector<int16_t> reference = LittleEndianSamples(ReadVector("reference/" + base + ".pcm"));
    ASSERT_FALSE(stream.empty());
    ASSERT_EQ(reference.size(), 2u * e.refSampleFrames);
    const int spf = SamplesPerFrame(e);
    for (bool one : {false, true}) {
        SCOPED_TRACE(one ? "DecodeOne" : "Decode");
        FeedPlan plan;
        plan.useDecodeOne = one;
        const DecodeResult result = DecodeStream(stream, plan);
        EXPECT_EQ(result.fatalError, 0);
        int silent = 0;
        const std::vector<int16_t> grid = OnFrameGrid(result, spf, &silent);
        // Every frame is decoded, the last free-format one included.
        EXPECT_EQ(grid.size() / 2, static_cast<size_t>(e.refSkip + e.refSampleFrames));
        const PcmComparison c = ComparePcm(grid, reference, 2, e.refSkip, e.refSampleFrames);
        EXPECT_EQ(c.compared, static_cast<size_t>(e.refSampleFrames));
        EXPECT_TRUE(FullAccuracy(c)) << "rms " << c.rms << " max " << c.maxDiff;
        if (!one)
            std::printf("%-28s frames %4d without output %d  rms %.4f  max %d\n", e.stream.c_str(), result.frames,
                        silent, c.rms, c.maxDiff);
    }
}

TEST_P(ReferenceStream, OutputIndependentOfPiecesAndRoom) {
    const std::vector<uint8_t> stream = Stream();
    const DecodeResult expected = DecodeStream(stream, FeedPlan());
    ASSERT_GT(expected.frames, 0);
    ExpectSameForEveryFeed(stream, expected, 4 * static_cast<size_t>(SamplesPerFrame(GetParam())));
}

TEST_P(ReferenceStream, InfoOfTheFirstFrame) {
    const ReferenceEntry &e = GetParam();
    const std::vector<uint8_t> stream = Stream();
    ASSERT_FALSE(stream.empty());
    MpegAudioHandle h = MpegAudio_DecodeInit();
    ASSERT_NE(h, nullptr);
    const uint8_t *read = stream.data();
    MpegAudioInfo info = {};
    MpegAudioHeader header = {};
    EXPECT_EQ(MpegAudio_DecodeInfo(h, &read, stream.data() + stream.size(), &info, &header), 1);
    EXPECT_EQ(info.layer, e.layer);
    EXPECT_EQ(info.sampling_rate, e.rate);
    EXPECT_EQ(info.output_bytes, 4 * SamplesPerFrame(e));
    if (e.bitRate == "free") {
        EXPECT_EQ(header.bitrate_index, 0);
        EXPECT_EQ(info.bitrate, 0);
    } else if (e.bitRate != "variable") {
        EXPECT_EQ(info.bitrate, std::stoi(e.bitRate));
    }
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
    MpegAudio_DecodeTerm(h);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReferenceStream, ::testing::ValuesIn(LoadReferenceManifest()),
                         [](const ::testing::TestParamInfo<ReferenceEntry> &info) {
                             std::string n = info.param.stream;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// A manifest that no longer parses would leave the suite above without cases.
TEST(ReferenceManifest, Parses) {
    const std::vector<ReferenceEntry> entries = LoadReferenceManifest();
    EXPECT_FALSE(entries.empty());
    for (const ReferenceEntry &e : entries) {
        EXPECT_GT(e.rate, 0) << e.stream;
        EXPECT_GT(e.refSampleFrames, 0) << e.stream;
    }
}

} // namespace
