// Gapless output: for a file that lame wrote with its LAME tag, the WAV holds
// exactly the samples that went into the encoder, in their places; with
// --no-gapless it holds every decoded sample, the same ones around them.
#include <cmath>
#include <random>

#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

struct GaplessCase {
    const char *name;
    long samples;
    int rate;
    int channels;
    const char *lame;  // encoder options
};

void PrintTo(const GaplessCase &c, std::ostream *os) { *os << c.name; }

const GaplessCase kCases[] = {
    {"OneSecondStereo44k", 44100, 44100, 2, "-b 128 --resample 44.1"},
    {"Odd1234msMono44k", 54421, 44100, 1, "-b 64 --resample 44.1"},
    {"OddStereo48k", 48001, 48000, 2, "-b 160 --resample 48"},
    {"VbrMono48k", 61237, 48000, 1, "-V 4 --resample 48"},
    {"VbrStereo32k", 96001, 32000, 2, "-V 0 --resample 32"},
    {"LsfStereo22k", 44101, 22050, 2, "-b 64 --resample 22.05"},
    {"LsfVbrMono24k", 30001, 24000, 1, "-V 2 --resample 24"},
    {"LsfStereo16k", 16003, 16000, 2, "-b 64 --resample 16"},
    {"Mpeg25Stereo8k", 32001, 8000, 2, "-b 24 --resample 8"},  // at 16 kbit/s no tag fits a frame
    {"Mpeg25VbrMono11k", 22051, 11025, 1, "-V 6 --resample 11.025"},
    {"Mpeg25Stereo12k", 24001, 12000, 2, "-b 32 --resample 12"},
    {"FreeFormatStereo44k", 44101, 44100, 2, "--freeformat -b 560 --resample 44.1"},
    {"FreeFormatMpeg25Mono8k", 16001, 8000, 1, "--freeformat -b 24 --resample 8"},
    {"ShorterThanAFrame", 1000, 44100, 2, "-b 128 --resample 44.1"},
};

// The audio frames --info gives for a stream of one segment.
long SegmentFrames(const std::string &info) {
    const size_t at = info.find("frames:    ");
    if (at == std::string::npos || info.find("segments:  1\n") == std::string::npos)
        return -1;
    return std::atol(info.c_str() + at + 11);
}

// The lag of b against a (left channel) at which they match best, within
// +-range sample frames, over a stretch from the middle.
long BestLag(const Wav &a, const Wav &b, long range) {
    const long n = static_cast<long>(std::min(a.frames(), b.frames()));
    const long from = n / 2 - 2048, to = n / 2 + 2048;
    double best = -1e300;
    long bestLag = 0;
    for (long lag = -range; lag <= range; ++lag) {
        double sum = 0;
        for (long i = from; i < to; ++i) {
            const long j = i + lag;
            if (j >= 0 && j < static_cast<long>(b.frames()))
                sum += double(a.samples[size_t(i) * a.channels]) * b.samples[size_t(j) * b.channels];
        }
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

// How much of the original the decoded signal keeps, left channel, in dB.
double SignalToNoise(const Wav &original, const Wav &decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < original.frames() && i < decoded.frames(); ++i) {
        const double s = original.samples[i * original.channels];
        const double d = decoded.samples[i * decoded.channels];
        signal += s * s;
        noise += (s - d) * (s - d);
    }
    return 10 * std::log10(signal / (noise + 1e-9));
}

class Gapless : public ::testing::TestWithParam<GaplessCase> {
protected:
    void SetUp() override {
        MPADEC_REQUIRE_ENCODER();
        const GaplessCase &c = GetParam();
        ASSERT_TRUE(MakeLameStream(dir, "s", c.samples, c.rate, c.channels, c.lame));
        original = ParseWav(ReadBytes(dir / "s.wav"));
        ASSERT_TRUE(original.valid);
        ASSERT_EQ(original.frames(), static_cast<size_t>(c.samples));
    }

    TempDir dir;
    Wav original;
};

TEST_P(Gapless, SamplesOutEqualSamplesInAndStandWhereTheyWere) {
    const GaplessCase &c = GetParam();
    const RunResult r = RunMpadec({"-q", dir / "s.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav out = ParseWav(ReadBytes(dir / "s.wav"));
    ASSERT_TRUE(out.valid);
    EXPECT_EQ(out.rate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.frames(), static_cast<size_t>(c.samples));
    if (c.samples >= 10000) {
        EXPECT_EQ(BestLag(original, out, 1200), 0);
        EXPECT_GT(SignalToNoise(original, out), 10.0);
    }
}

TEST_P(Gapless, NoGaplessKeepsEveryDecodedSampleAroundTheSameOnes) {
    const GaplessCase &c = GetParam();
    const RunResult info = RunMpadec({"--info", dir / "s.mp3"});
    ASSERT_EQ(info.status, 0);
    const long frames = SegmentFrames(info.out);
    ASSERT_GT(frames, 0) << info.out;
    EXPECT_NE(info.out.find("encoder:   LAME"), std::string::npos) << info.out;
    const long perFrame = c.rate < 32000 ? 576 : 1152;

    ASSERT_EQ(RunMpadec({"-q", dir / "s.mp3", "-o", dir / "trimmed.wav"}).status, 0);
    ASSERT_EQ(RunMpadec({"-q", "--no-gapless", dir / "s.mp3", "-o", dir / "all.wav"}).status, 0);
    const Wav trimmed = ParseWav(ReadBytes(dir / "trimmed.wav"));
    const Wav all = ParseWav(ReadBytes(dir / "all.wav"));
    ASSERT_EQ(all.frames(), static_cast<size_t>(frames * perFrame));
    // The encoder's delay as its tag gives it, and the decoder's 529.
    const size_t delayAt = info.out.find("(delay ");
    ASSERT_NE(delayAt, std::string::npos);
    const size_t skip = static_cast<size_t>(std::atol(info.out.c_str() + delayAt + 7)) + 529;
    ASSERT_GE(all.frames(), skip + trimmed.frames());
    EXPECT_TRUE(
        std::equal(trimmed.samples.begin(), trimmed.samples.end(), all.samples.begin() + long(skip * all.channels)));
}

INSTANTIATE_TEST_SUITE_P(Mpadec, Gapless, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GaplessCase> &i) { return std::string(i.param.name); });

TEST(GaplessInfo, DurationIsTheOriginalsToTheMillisecond) {
    MPADEC_REQUIRE_ENCODER();
    TempDir dir;
    // 1.2345 s of VBR: the frame count alone would say 1.2540 s.
    ASSERT_TRUE(MakeLameStream(dir, "v", 54441, 44100, 2, "-V 3 --resample 44.1"));
    const RunResult r = RunMpadec({"--info", dir / "v.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("duration:  0:01.234 (1.234 s)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("length:    54441 samples\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("segments:  1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bit rate:  variable"), std::string::npos) << r.out;
}

} // namespace

namespace {

// The tags a tagger adds around a lame file leave it gapless, from a file
// and from a pipe.
TEST(GaplessTagged, TagsAroundTheFileChangeNothing) {
    MPADEC_REQUIRE_ENCODER();
    TempDir dir;
    ASSERT_TRUE(MakeLameStream(dir, "s", 50001, 44100, 2, "-V 2 --resample 44.1"));
    const Bytes title = {'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0, 'S', 'w', 'e', 'e', 'p'};
    Bytes id3v2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, uint8_t(title.size() + 100)};
    id3v2.insert(id3v2.end(), title.begin(), title.end());
    id3v2.resize(id3v2.size() + 100, 0);
    Bytes id3v1(128, 0);
    std::memcpy(id3v1.data(), "TAGSweep", 8);
    WriteBytes(dir / "t.mp3", Concat({id3v2, ReadBytes(dir / "s.mp3"), id3v1}));

    ASSERT_EQ(RunMpadec({"-q", dir / "s.mp3", "-o", dir / "bare.wav"}).status, 0);
    ASSERT_EQ(RunMpadec({"-q", dir / "t.mp3", "-o", dir / "tagged.wav"}).status, 0);
    RunOptions pipe;
    pipe.stdinPipeFile = dir / "t.mp3";
    ASSERT_EQ(RunMpadec({"-q", "-", "-o", dir / "piped.wav"}, pipe).status, 0);
    const Bytes bare = ReadBytes(dir / "bare.wav");
    EXPECT_EQ(ParseWav(bare).frames(), 50001u);
    EXPECT_TRUE(ReadBytes(dir / "tagged.wav") == bare);
    // (Its header keeps room for an RF64 one: a JUNK chunk.)
    const Wav piped = ParseWav(ReadBytes(dir / "piped.wav"));
    EXPECT_TRUE(piped.samples == ParseWav(bare).samples);
    EXPECT_EQ(piped.channels, ParseWav(bare).channels);

    const RunResult info = RunMpadec({"--info", dir / "t.mp3"});
    EXPECT_NE(info.out.find("segments:  1\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("duration:  0:01.134"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("title:     Sweep"), std::string::npos) << info.out;
}

} // namespace

namespace {

// Two lame files one after the other, each with a LAME tag and a cover
// picture of 200 KB in its ID3v2 tag (random bytes, half of them 0xFF,
// behind a JPEG magic): every file keeps exactly its own samples, from a
// file and from a pipe, and nothing of the pictures is heard.
TEST(GaplessConcatenation, EachFileKeepsItsSamplesAndThePicturesNone) {
    MPADEC_REQUIRE_ENCODER();
    TempDir dir;
    std::mt19937 rng(11);
    Bytes picture = {0xFF, 0xD8, 0xFF, 0xE0};
    while (picture.size() < 200000)
        picture.push_back(rng() % 2 != 0 ? 0xFF : uint8_t(rng()));
    WriteBytes(dir / "cover.jpg", picture);
    const std::string art = " --ti '" + (dir / "cover.jpg") + "'";
    ASSERT_TRUE(MakeLameStream(dir, "a", 44101, 44100, 2, "-V 2 --resample 44.1" + art));
    ASSERT_TRUE(MakeLameStream(dir, "b", 30001, 44100, 2, "-b 128 --resample 44.1" + art));
    Bytes expected;
    for (const std::string name : {"a", "b"}) {
        ASSERT_EQ(RunMpadec({"-q", "--raw", dir / (name + ".mp3"), "-o", dir / (name + ".pcm")}).status, 0);
        const Bytes pcm = ReadBytes(dir / (name + ".pcm"));
        ASSERT_EQ(pcm.size(), (name == "a" ? 44101u : 30001u) * 4u);
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    }
    WriteBytes(dir / "ab.mp3", Concat({ReadBytes(dir / "a.mp3"), ReadBytes(dir / "b.mp3")}));

    const RunResult r = RunMpadec({"-q", dir / "ab.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no damage
    const Bytes wav = ReadBytes(dir / "ab.wav");
    const Wav ab = ParseWav(wav);
    ASSERT_EQ(ab.frames(), 44101u + 30001u);
    EXPECT_EQ(0, std::memcmp(ab.samples.data(), expected.data(), expected.size()));
    RunOptions pipe;
    pipe.stdinPipeFile = dir / "ab.mp3";
    ASSERT_EQ(RunMpadec({"-q", "-", "-o", dir / "piped.wav"}, pipe).status, 0);
    const Wav piped = ParseWav(ReadBytes(dir / "piped.wav"));
    EXPECT_TRUE(piped.samples == ab.samples);
    EXPECT_EQ(piped.channels, ab.channels);

    const RunResult info = RunMpadec({"--info", dir / "ab.mp3"});
    EXPECT_NE(info.out.find("length:    74102 samples\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("segments:  2\n"), std::string::npos) << info.out;
}

} // namespace
