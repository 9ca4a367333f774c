// MPEG-1, MPEG-2 and MPEG-2.5, fixed bit rate and free format: --info names
// the version, the rate, the channels and the bit rate (measured for free
// format), and the WAV has the stream's rate, its channels and all its
// samples. A format change within a stream, --stereo, and headers that only
// look like frames (no version they could be, or alone in other data).
#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

struct FormatCase {
    const char *name;
    const char *stream;    // under tests/vectors
    const char *format;    // the lines of --info
    int rate;
    int channels;
    const char *bitRate;
    const char *frames;
    size_t wavFrames;      // sample frames written, gapless when tagged
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

// The tagged streams hold whole seconds of the encoder's input.
const FormatCase kCases[] = {
    {"Mpeg1Layer1", "l1-fl4.bit", "MPEG-1 Layer I", 32000, 1, "32 kbit/s", "49", 49 * 384},
    {"Mpeg2Layer2", "l2-test32.bit", "MPEG-2 Layer II", 24000, 2, "128 kbit/s", "63", 63 * 1152},
    {"Mpeg2Layer3", "M2L3_compl24.bit", "MPEG-2 Layer III", 24000, 1, "128 kbit/s", "212", 212 * 576},
    {"Mpeg25Stereo8k", "reference/mpeg25-8k-stereo.mp3", "MPEG-2.5 Layer III", 8000, 2, "16 kbit/s", "100",
     100 * 576},
    {"Mpeg25VbrMono11k", "reference/mpeg25-11k-mono-vbr.mp3", "MPEG-2.5 Layer III", 11025, 1,
     "variable, 24 kbit/s average", "136", 7 * 11025},
    {"Mpeg25Crc12k", "reference/mpeg25-12k-crc.mp3", "MPEG-2.5 Layer III", 12000, 2, "32 kbit/s", "107",
     5 * 12000},
    {"FreeLayer2", "reference/l2-freeformat-320.mp2", "MPEG-1 Layer II", 48000, 2, "free format, 320 kbit/s",
     "209", 209 * 1152},
    {"FreeLayer3", "reference/l3-freeformat-560.mp3", "MPEG-1 Layer III", 44100, 2, "free format, 560 kbit/s",
     "269", 7 * 44100},
    // Its data holds a header of its kind out of step: the length measured
    // on the first frame holds for all.
    {"FreeLayer3LsfMono", "reference/l3-freeformat-lsf-mono.mp3", "MPEG-2 Layer III", 22050, 1,
     "free format, 40 kbit/s", "232", 232 * 576},
    {"FreeLayer3Compliance", "l3-he_free.bit", "MPEG-1 Layer III", 44100, 2, "free format, 120 kbit/s", "68",
     68 * 1152},
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, InfoNamesThemAndTheWavHoldsEverySampleFromFileAndPipe) {
    const FormatCase &c = GetParam();
    TempDir dir;
    const RunResult info = RunMpadec({"--info", VectorPath(c.stream)});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const std::string &line :
         {std::string("format:    ") + c.format, "rate:      " + std::to_string(c.rate) + " Hz",
          "channels:  " + std::to_string(c.channels) + (c.channels == 1 ? " (mono)" : " (stereo)"),
          std::string("bit rate:  ") + c.bitRate, std::string("frames:    ") + c.frames,
          "length:    " + std::to_string(c.wavFrames) + " samples"})
        EXPECT_NE(info.out.find(line + "\n"), std::string::npos) << line << " in\n" << info.out;

    const RunResult r = RunMpadec({"-q", VectorPath(c.stream), "-o", dir / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Wav out = ParseWav(ReadBytes(dir / "out.wav"));
    ASSERT_TRUE(out.valid);
    EXPECT_EQ(out.rate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(out.channels, c.channels);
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
    EXPECT_NE(info.out.find("frames:    49\n"), std::string::npos) << info.out;
    for (const char *name : {"fixed", "free"})
        ASSERT_EQ(RunMpadec({"-q", dir / (std::string(name) + ".mp1")}).status, 0) << name;
    const Bytes expected = ReadBytes(dir / "fixed.wav");
    ASSERT_EQ(ParseWav(expected).frames(), 49u * 384u);
    EXPECT_TRUE(ReadBytes(dir / "free.wav") == expected);
}

// --stereo writes a mono stream's samples to both channels and leaves a
// stereo stream as it is.
TEST(Stereo, WritesMonoTwiceAndStereoAsItIs) {
    TempDir dir;
    for (const char *stream : {"l1-fl4.bit", "reference/mpeg25-8k-stereo.mp3"}) {
        ASSERT_EQ(RunMpadec({"-q", VectorPath(stream), "-o", dir / "own.wav"}).status, 0) << stream;
        ASSERT_EQ(RunMpadec({"-q", "--stereo", VectorPath(stream), "-o", dir / "two.wav"}).status, 0) << stream;
        const Wav own = ParseWav(ReadBytes(dir / "own.wav"));
        const Wav two = ParseWav(ReadBytes(dir / "two.wav"));
        ASSERT_TRUE(own.valid && two.valid) << stream;
        EXPECT_EQ(two.channels, 2) << stream;
        ASSERT_EQ(two.frames(), own.frames()) << stream;
        ASSERT_GT(own.frames(), 0u);
        size_t wrong = 0;
        for (size_t i = 0; i < own.frames(); ++i)
            for (size_t ch = 0; ch < 2; ++ch)
                wrong += two.samples[2 * i + ch] != own.samples[i * own.channels + (own.channels == 2 ? ch : 0)];
        EXPECT_EQ(wrong, 0u) << stream;
    }
}

// l1-fl4 (32 kHz mono, 18816 sample frames) and then a stream of another
// format. A WAV goes on where the rate stays (a layer change, mono to
// stereo: one channel count for the whole, two from a file to a file, the
// first part's on a pipe, or the one asked for), else mpadec stops and
// names the place; --raw always goes on. Every sample of both is written,
// the first part's as alone in that channel count (after a mode change the
// decoder goes on from the first part, so the second part's start is its
// own).
struct ChangeCase {
    const char *name;
    const char *second;    // under tests/vectors
    const char *channels;  // "--mono", "--stereo" or ""
    const char *partsAs;   // the same for each part alone
    bool fromPipe;
    bool wavGoesOn;
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

const ChangeCase kChanges[] = {
    {"LayerOnly", "l2-fl13.bit", "", "", false, true},
    {"MonoToStereo", "l1-fl1.bit", "", "--stereo", false, true},
    {"MonoToStereoFromAPipe", "l1-fl1.bit", "", "--mono", true, true},
    {"MonoToStereoWrittenStereo", "l1-fl1.bit", "--stereo", "--stereo", true, true},
    {"MonoToStereoWrittenMono", "l1-fl1.bit", "--mono", "--mono", false, true},
    {"Rate", "l2-test32.bit", "--stereo", "--stereo", false, false},
};

class FormatChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FormatChange, AWavGoesOnWhereItCanRawAlways) {
    const ChangeCase &c = GetParam();
    TempDir dir;
    auto args = [](const char *channels, std::vector<std::string> a) {
        if (*channels != 0)
            a.insert(a.begin(), channels);
        return a;
    };
    // Each part alone.
    Bytes parts[2];
    for (int i = 0; i < 2; ++i) {
        const char *part = i == 0 ? "l1-fl4.bit" : c.second;
        ASSERT_EQ(RunMpadec(args(c.partsAs, {"-q", "--raw", VectorPath(part), "-o", dir / "part.pcm"})).status, 0);
        parts[i] = ReadBytes(dir / "part.pcm");
    }
    const size_t bytes = parts[0].size() + parts[1].size();
    auto expectBoth = [&](const uint8_t *pcm, size_t size) {
        ASSERT_EQ(size, bytes);
        EXPECT_EQ(0, std::memcmp(pcm, parts[0].data(), parts[0].size()));
    };
    WriteBytes(dir / "s.mp3", Concat({ReadBytes(VectorPath("l1-fl4.bit")), ReadBytes(VectorPath(c.second))}));
    RunOptions pipe;
    pipe.stdinPipeFile = dir / "s.mp3";
    const std::string in = c.fromPipe ? "-" : dir / "s.mp3";
    const RunOptions &how = c.fromPipe ? pipe : RunOptions();

    const RunResult wav = RunMpadec(args(c.channels, {"-q", in, "-o", dir / "s.wav"}), how);
    if (c.wavGoesOn) {
        ASSERT_EQ(wav.status, 0) << wav.err;
        const Wav w = ParseWav(ReadBytes(dir / "s.wav"));
        expectBoth(reinterpret_cast<const uint8_t *>(w.samples.data()), w.samples.size() * 2);
        EXPECT_EQ(w.dataBytes, bytes);
    } else {
        EXPECT_EQ(wav.status, 1);
        EXPECT_NE(wav.err.find("the format changes at sample frame 18816 (0.588 s)"), std::string::npos) << wav.err;
        EXPECT_NE(wav.err.find("one WAV file cannot hold both"), std::string::npos) << wav.err;
        EXPECT_FALSE(Exists(dir / "s.wav"));
    }
    const RunResult raw = RunMpadec(args(c.channels, {"-q", "--raw", in, "-o", dir / "s.pcm"}), how);
    ASSERT_EQ(raw.status, 0) << raw.err;
    const Bytes pcm = ReadBytes(dir / "s.pcm");
    expectBoth(pcm.data(), pcm.size());
    EXPECT_EQ(raw.err.find("the raw output goes on") != std::string::npos, !c.wavGoesOn) << raw.err;
}

INSTANTIATE_TEST_SUITE_P(Mpadec, FormatChange, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangeCase> &i) { return std::string(i.param.name); });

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
