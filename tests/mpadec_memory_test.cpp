// mpadec streams: its peak memory does not grow with the length of the file,
// whether it decodes to a file, reads a pipe or only walks the frames.
#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

// What a run may take beyond a run on a file of one repetition.
const long kAllowedGrowthKb = 2048;

class Memory : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes one = ReadBytes(VectorPath("l1-fl1.bit"));  // 49 frames, 0.59 s
        ASSERT_FALSE(one.empty());
        Bytes many;
        for (int i = 0; i < 300; ++i)  // about 3 minutes, 8 MB
            many.insert(many.end(), one.begin(), one.end());
        WriteBytes(dir / "short.mp1", one);
        WriteBytes(dir / "long.mp1", many);
    }

    // Peak resident size of mpadec running args with INPUT replaced.
    long PeakKb(std::vector<std::string> args, const std::string &input, bool pipe = false) {
        RunOptions options;
        for (std::string &a : args)
            if (a == "INPUT")
                a = pipe ? "-" : dir / input;
        if (pipe)
            options.stdinPipeFile = dir / input;
        const RunResult r = RunMpadec(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.maxRssKb;
    }

    TempDir dir;
};

TEST_F(Memory, DecodingToAFile) {
    const long small = PeakKb({"-q", "INPUT", "-o", dir / "out.wav"}, "short.mp1");
    const long large = PeakKb({"-q", "INPUT", "-o", dir / "out.wav"}, "long.mp1");
    EXPECT_EQ(ParseWav(ReadBytes(dir / "out.wav")).frames(), 300u * 49u * 384u);
    EXPECT_LT(large - small, kAllowedGrowthKb) << small << " KB then " << large << " KB";
}

TEST_F(Memory, ReadingAPipe) {
    const long small = PeakKb({"-q", "--null", "INPUT"}, "short.mp1", true);
    const long large = PeakKb({"-q", "--null", "INPUT"}, "long.mp1", true);
    EXPECT_LT(large - small, kAllowedGrowthKb) << small << " KB then " << large << " KB";
}

TEST_F(Memory, CountingFramesForInfo) {
    const long small = PeakKb({"--info", "INPUT"}, "short.mp1");
    const long large = PeakKb({"--info", "INPUT"}, "long.mp1");
    EXPECT_LT(large - small, kAllowedGrowthKb) << small << " KB then " << large << " KB";
    const RunResult r = RunMpadec({"--info", dir / "long.mp1"});
    EXPECT_NE(r.out.find("frames:    14700\n"), std::string::npos) << r.out;
}

} // namespace
