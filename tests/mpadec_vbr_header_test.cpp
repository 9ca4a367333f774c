// The Xing/Info or VBRI frame at the start of a Layer III file describes the
// stream and is not audio: it is never decoded, it begins a segment, and
// --info counts the same frames with it as without it.
#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

// The length of the MPEG-1/2 Layer III frame whose header is at p.
size_t Layer3FrameBytes(const uint8_t *p) {
    static const int kKbps[2][16] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    const int id = (p[1] >> 3) & 1;
    const int kbps = kKbps[id][p[2] >> 4];
    const int rate = kRates[id][(p[2] >> 2) & 3];
    return size_t((id ? 144 : 72) * 1000 * kbps / rate + ((p[2] >> 1) & 1));
}

Bytes Be32(uint32_t n) { return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }

// A VBRI frame as Fraunhofer's encoder writes it, in the shape of the first
// frame of stream: same header, so the same length.
Bytes VbriFrame(const Bytes &stream, uint32_t frames) {
    Bytes f(Layer3FrameBytes(stream.data()), 0);
    std::copy(stream.begin(), stream.begin() + 4, f.begin());
    const Bytes tag = Concat({{'V', 'B', 'R', 'I', 0, 1, 0x04, 0x60, 0, 75}, Be32(uint32_t(stream.size() + f.size())),
                              Be32(frames), {0, 0, 0, 1, 0, 2, 0, 1}});
    std::copy(tag.begin(), tag.end(), f.begin() + 36);
    return f;
}

class VbrHeader : public ::testing::Test {
protected:
    void SetUp() override {
        MPADEC_REQUIRE_ENCODER();
        // The same audio with its Xing frame (VBR) and without (-t).
        ASSERT_TRUE(MakeLameStream(dir, "x", 61237, 48000, 2, "-V 4 --resample 48"));
        const std::string command = "lame --quiet -t -V 4 --resample 48 '" + (dir / "x.wav") + "' '" +
                                    (dir / "bare.mp3") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_EQ(RunMpadec({"-q", dir / "bare.mp3", "-o", dir / "bare.wav"}).status, 0);
        bare = ReadBytes(dir / "bare.wav");
        ASSERT_TRUE(ParseWav(bare).valid);
    }

    // The frames --info gives for the bare stream, which has no segment.
    long CountedFrames() {
        const RunResult r = RunMpadec({"--info", dir / "bare.mp3"});
        const size_t at = r.out.find("frames:    ");
        return at == std::string::npos || r.out.find("segments:  0\n") == std::string::npos
                   ? -1
                   : std::atol(r.out.c_str() + at + 11);
    }

    TempDir dir;
    Bytes bare;  // decoded audio frames, nothing else
};

// The tag frame goes through the decoder as the silent frame it is, so the
// synthesis after it may round a step apart from a stream without it.
void ExpectTheBareAudio(const Bytes &wav, const Bytes &bare) {
    const Wav w = ParseWav(wav), b = ParseWav(bare);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.frames(), b.frames());
    const int most = MaxDifference(w.samples, b.samples);
    EXPECT_TRUE(most == 0 || most == 1) << most;
}

TEST_F(VbrHeader, XingFrameIsNotDecoded) {
    const RunResult r = RunMpadec({"-q", "--no-gapless", dir / "x.mp3", "-o", dir / "x-all.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectTheBareAudio(ReadBytes(dir / "x-all.wav"), bare);
}

TEST_F(VbrHeader, VbriFrameIsNotDecodedAndGivesTheFrameCount) {
    const Bytes stream = ReadBytes(dir / "bare.mp3");
    const long frames = CountedFrames();
    ASSERT_GT(frames, 0);
    WriteBytes(dir / "vbri.mp3", Concat({VbriFrame(stream, uint32_t(frames)), stream}));

    const RunResult r = RunMpadec({"-q", dir / "vbri.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectTheBareAudio(ReadBytes(dir / "vbri.wav"), bare);

    const RunResult info = RunMpadec({"--info", dir / "vbri.mp3"});
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("frames:    " + std::to_string(frames) + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("segments:  1\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("bit rate:  variable"), std::string::npos) << info.out;
}

TEST_F(VbrHeader, InfoCountsTheSameFramesTheHeaderGives) {
    const long counted = CountedFrames();
    const RunResult r = RunMpadec({"--info", dir / "x.mp3"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("frames:    " + std::to_string(counted) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("segments:  1\n"), std::string::npos) << r.out;
    // Without the header the frames are counted and the duration is theirs.
    const RunResult b = RunMpadec({"--info", dir / "bare.mp3"});
    const long ms = counted * 1152 * 1000 / 48000;
    char duration[64];
    std::snprintf(duration, sizeof duration, "duration:  %ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
    EXPECT_NE(b.out.find(duration), std::string::npos) << b.out;
}

// Tag frames that are cut, emptied or overwritten: no crash, no audio out of
// them, and --info still describes what it can.
class BrokenVbrHeader : public ::testing::TestWithParam<const char *> {};

TEST_P(BrokenVbrHeader, IsNeitherAudioNorTrusted) {
    TempDir dir;
    const std::string in = VectorPath(std::string("robustness/") + GetParam());
    const RunResult r = RunMpadec({in, "-o", dir / "out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no audio frames after its Xing/Info/VBRI header"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "out.wav"));
    const RunResult info = RunMpadec({"--info", in});
    EXPECT_EQ(info.status, 0) << info.err;
    // One frame in the file: its header's count of 316 is not believed.
    EXPECT_NE(info.out.find("frames:    0\n"), std::string::npos) << info.out;
}

INSTANTIATE_TEST_SUITE_P(Mpadec, BrokenVbrHeader,
                         ::testing::Values("l3-nonstandard-vbrtag-only.bit", "l3-nonstandard-vbrtag-oob-read.bit",
                                           "l3-nonstandard-vbrtag-corrupted.bit", "l3-nonstandard-vbrtag-empty.bit",
                                           "l3-nonstandard-vbrtag-noframes.bit"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n = std::string(i.param).substr(22);  // after "l3-nonstandard-vbrtag-"
                             n = n.substr(0, n.find('.'));
                             for (char &c : n)
                                 c = c == '-' ? '_' : c;
                             return n;
                         });

} // namespace
