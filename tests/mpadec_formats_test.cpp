// MPEG-1, MPEG-2 and MPEG-2.5, fixed bit rate and free format: --info names
// the version, the rate and the bit rate (measured for free format), and the
// WAV has the stream's rate and all its samples. Headers that only look like
// these (no version they could be, or alone in other data) are no frames.
#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

struct FormatCase {
    const char *name;
    const char *stream;    // under tests/vectors
    const char *format;    // the lines of --info
    int rate;
    const char *bitRate;
    const char *frames;
    size_t wavFrames;      // sample frames written, gapless when tagged
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

// The tagged streams hold whole seconds of the encoder's input.
const FormatCase kCases[] = {
    {"Mpeg1Layer1", "l1-fl4.bit", "MPEG-1 Layer I", 32000, "32 kbit/s", "49 (counted)", 49 * 384},
    {"Mpeg2Layer2", "l2-test32.bit", "MPEG-2 Layer II", 24000, "128 kbit/s", "63 (counted)", 63 * 1152},
    {"Mpeg2Layer3", "M2L3_compl24.bit", "MPEG-2 Layer III", 24000, "128 kbit/s", "212 (counted)", 212 * 576},
    {"Mpeg25Stereo8k", "reference/mpeg25-8k-stereo.mp3", "MPEG-2.5 Layer III", 8000, "16 kbit/s", "100 (counted)",
     100 * 576},
    {"Mpeg25VbrMono11k", "reference/mpeg25-11k-mono-vbr.mp3", "MPEG-2.5 Layer III", 11025,
     "variable, 24 kbit/s average", "136 (Xing header)", 7 * 11025},
    {"Mpeg25Crc12k", "reference/mpeg25-12k-crc.mp3", "MPEG-2.5 Layer III", 12000, "32 kbit/s", "107 (Info header)",
     5 * 12000},
    {"FreeLayer2", "reference/l2-freeformat-320.mp2", "MPEG-1 Layer II", 48000, "free format, 320 kbit/s",
     "209 (counted)", 209 * 1152},
    {"FreeLayer3", "reference/l3-freeformat-560.mp3", "MPEG-1 Layer III", 44100, "free format, 560 kbit/s",
     "269 (Info header)", 7 * 44100},
    // Its data holds a header of its kind out of step: the length measured
    // on the first frame holds for all.
    {"FreeLayer3LsfMono", "reference/l3-freeformat-lsf-mono.mp3", "MPEG-2 Layer III", 22050,
     "free format, 40 kbit/s", "232 (counted)", 232 * 576},
    {"FreeLayer3Compliance", "l3-he_free.bit", "MPEG-1 Layer III", 44100, "free format, 120 kbit/s", "68 (counted)",
     68 * 1152},
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, InfoNamesThemAndTheWavHoldsEverySampleFromFileAndPipe) {
    const FormatCase &c = GetParam();
    TempDir dir;
    const RunResult info = RunMpadec({"--info", VectorPath(c.stream)});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const std::string &line : {std::string("format:    ") + c.format, "rate:      " + std::to_string(c.rate) + " Hz",
                                   std::string("bit rate:  ") + c.bitRate, std::string("frames:    ") + c.frames})
        EXPECT_NE(info.out.find(line + "\n"), std::string::npos) << line << " in\n" << info.out;

    const RunResult r = RunMpadec({"-q", VectorPath(c.stream), "-o", dir / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Wav out = ParseWav(ReadBytes(dir / "out.wav"));
    ASSERT_TRUE(out.valid);
    EXPECT_EQ(out.rate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(out.frames(), c.wavFrames);

    RunOptions pipe;
    pipe.stdinPipeFile = VectorPath(c.stream);
    ASSERT_EQ(RunMpadec({"-q", "-", "-o", dir / "piped.wav"}, pipe).status, 0);
    EXPECT_TRUE(ParseWav(ReadBytes(dir / "piped.wav")).samples == out.samples);
}

INSTANTIATE_TEST_SUITE_P(Mpadec, Formats, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

// Layer I free format, which no encoder at hand writes: the fixed-rate frames
// of l1-fl4 (unprotected, never padded) under headers with bitrate_index 0
// are the same stream.
TEST(FreeFormatLayer1, DecodesAsItsFixedRateOriginal) {
    TempDir dir;
    const Bytes fixed = ReadBytes(VectorPath("l1-fl4.bit"));
    ASSERT_EQ(fixed.size(), 49u * 48u);
    Bytes free = fixed;
    for (size_t pos = 0; pos < free.size(); pos += 48) {
        ASSERT_EQ(free[pos], 0xFF);
        free[pos + 2] &= 0x0F;
    }
    WriteBytes(dir / "fixed.mp1", fixed);
    WriteBytes(dir / "free.mp1", free);
    const RunResult info = RunMpadec({"--info", dir / "free.mp1"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("format:    MPEG-1 Layer I\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("bit rate:  free format, 32 kbit/s\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("frames:    49 (counted)\n"), std::string::npos) << info.out;
    for (const char *name : {"fixed", "free"})
        ASSERT_EQ(RunMpadec({"-q", dir / (std::string(name) + ".mp1")}).status, 0) << name;
    const Bytes expected = ReadBytes(dir / "fixed.wav");
    ASSERT_EQ(ParseWav(expected).frames(), 49u * 384u);
    EXPECT_TRUE(ReadBytes(dir / "free.wav") == expected);
}

// Bytes that hold no sync pattern but those put in.
Bytes Junk(size_t n, uint32_t seed) {
    Bytes b(n);
    for (uint8_t &x : b) {
        seed = seed * 1103515245u + 12345u;
        x = uint8_t((seed >> 16) % 0xFF);
    }
    return b;
}

struct NotFramesCase {
    const char *name;
    const char *stream;  // under tests/vectors; nullptr: junk
    uint8_t headerAnd, headerOr;  // applied to the second byte of every header
    std::vector<Bytes> headers;   // put into the junk one by one
};

void PrintTo(const NotFramesCase &c, std::ostream *os) { *os << c.name; }

class NotFrames : public ::testing::TestWithParam<NotFramesCase> {};

TEST_P(NotFrames, NothingIsDecoded) {
    const NotFramesCase &c = GetParam();
    TempDir dir;
    Bytes s;
    if (c.stream != nullptr) {
        s = ReadBytes(VectorPath(c.stream));
        ASSERT_FALSE(s.empty());
        for (size_t i = 0; i + 1 < s.size(); ++i)
            if (s[i] == 0xFF && (s[i + 1] & 0xF0) == 0xF0)
                s[i + 1] = uint8_t((s[i + 1] & c.headerAnd) | c.headerOr);
    } else {
        s = Junk(3000, 7);
        for (const Bytes &h : c.headers)
            s = Concat({s, h, Junk(1500, uint32_t(s.size()))});
    }
    WriteBytes(dir / "s.mp3", s);
    const RunResult r = RunMpadec({"-q", dir / "s.mp3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no MPEG audio frames found"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "s.wav"));
    const RunResult info = RunMpadec({"--info", dir / "s.mp3"});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find("no MPEG audio frames found"), std::string::npos) << info.err;
}

const NotFramesCase kNotFrames[] = {
    // The version bits of MPEG-2.5 with Layer I or II, and the reserved version.
    {"Mpeg25Layer2", "l2-test32.bit", 0xE7, 0x00, {}},
    {"Mpeg25Layer1", "l1-fl4.bit", 0xE7, 0x00, {}},
    {"ReservedVersion", "l3-compl.bit", 0xEF, 0x00, {}},
    // Free-format and MPEG-2.5 headers with no frame of their kind after them.
    {"LoneHeaders", nullptr, 0xFF, 0x00,
     {{0xFF, 0xE3, 0x28, 0x64}, {0xFF, 0xFB, 0x00, 0x64}, {0xFF, 0xE2, 0x04, 0xC4}, {0xFF, 0xFD, 0x04, 0x04},
      {0xFF, 0xE3, 0x00, 0x64}}},
};

INSTANTIATE_TEST_SUITE_P(Mpadec, NotFrames, ::testing::ValuesIn(kNotFrames),
                         [](const ::testing::TestParamInfo<NotFramesCase> &i) { return std::string(i.param.name); });

} // namespace
