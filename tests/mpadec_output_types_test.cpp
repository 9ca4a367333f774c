// --float, --bits 16|24|32, --raw, --mono: every type written as WAV and
// read back by programs that are not ours (soxi and sox for every type,
// Python's wave for 16-bit), its samples those of the decoder (the md5 of
// its 16-bit and float output that vectors/decode_md5.txt and
// decode_float_md5.txt record; 24 and 32-bit the float ones rounded). A
// stream that switches between one and two channels is one WAV file, and an
// output past 4 GiB is RF64.
#include <cmath>
#include <map>
#include <sstream>

#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

std::string Md5(const std::string &path) {
    const std::string line = Capture("md5sum < '" + path + "'");
    return line.substr(0, line.find(' '));
}

// The recorded md5 of a stream's whole decode, from a file of vectors/.
std::string RecordedMd5(const std::string &file, const std::string &stream) {
    std::istringstream in(std::string(reinterpret_cast<const char *>(ReadBytes(VectorPath(file)).data()),
                                      ReadBytes(VectorPath(file)).size()));
    std::string md5, name;
    while (in >> md5 >> name)
        if (name == stream)
            return md5;
    return "";
}

template <class T> std::vector<T> Samples(const Bytes &b) {
    std::vector<T> v(b.size() / sizeof(T));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

std::vector<int32_t> Int24Samples(const Bytes &b) {
    std::vector<int32_t> v(b.size() / 3);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = int32_t(uint32_t(b[3 * i]) << 8 | uint32_t(b[3 * i + 1]) << 16 | uint32_t(b[3 * i + 2]) << 24) >> 8;
    return v;
}

// How many integers are not their float rounded to `bits` (to nearest,
// saturated; a float from 2^24 on is the whole number it is).
size_t NotRounded(const std::vector<int32_t> &ints, const std::vector<float> &floats, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    size_t wrong = ints.size() == floats.size() ? 0 : 1 + ints.size();
    for (size_t i = 0; i < ints.size() && i < floats.size(); ++i) {
        const double x = double(floats[i]) * scale;
        const double expected = x >= scale ? scale - 1 : x < -scale ? -scale : x;
        wrong += std::abs(double(ints[i]) - expected) > (x >= scale || x < -scale ? 0.0 : 0.5000001);
    }
    return wrong;
}

struct TypeCase {
    const char *name;
    std::vector<std::string> options;
    int bits;
    const char *encoding;  // soxi -e
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

const TypeCase kTypes[] = {
    {"Int16", {}, 16, "Signed Integer PCM"},
    {"Int16Asked", {"--bits", "16"}, 16, "Signed Integer PCM"},
    {"Int24", {"--bits", "24"}, 24, "Signed Integer PCM"},
    {"Int32", {"--bits=32"}, 32, "Signed Integer PCM"},
    {"Float", {"--float"}, 32, "Floating Point PCM"},
};

class OutputTypes : public ::testing::TestWithParam<TypeCase> {};

// A mono and a stereo stream in the type: soxi tells the format and the
// length, sox reads the samples that --raw writes, and those are the
// decoder's (written with --stereo for the mono stream: the decoder writes
// a single-channel frame to both channels).
TEST_P(OutputTypes, SoxReadsTheDecodersSamples) {
    const TypeCase &c = GetParam();
    if (!HaveTool("sox") || !HaveTool("soxi"))
        GTEST_SKIP() << "sox is needed";
    TempDir dir;
    const bool isFloat = c.encoding[0] == 'F';
    const std::map<std::string, int> streams = {{"l1-fl4.bit", 1}, {"l2-fl10.bit", 2}};
    for (const auto &entry : streams) {
        // Named copies: a lambda cannot capture structured bindings in C++17.
        const std::string stream = entry.first;
        const int channels = entry.second;
        auto run = [&](std::vector<std::string> extra, const std::string &out, bool inType = true) {
            std::vector<std::string> args = {"-q", VectorPath(stream), "-o", out};
            if (inType)
                args.insert(args.begin(), c.options.begin(), c.options.end());
            args.insert(args.begin(), extra.begin(), extra.end());
            const RunResult r = RunMpadec(args);
            EXPECT_EQ(r.status, 0) << stream << r.err;
            EXPECT_EQ(r.err, "");
        };
        const std::string wav = dir / "out.wav", raw = dir / "out.raw", both = dir / "both.raw";
        run({}, wav);
        run({"--raw"}, raw);
        run({"--raw", "--stereo"}, both);
        const Bytes pcm = ReadBytes(raw);
        const size_t frames = pcm.size() / (c.bits / 8) / channels;
        ASSERT_GT(frames, 0u) << stream;
        EXPECT_EQ(Capture("soxi -s '" + wav + "'"), std::to_string(frames)) << stream;
        EXPECT_EQ(Capture("soxi -c '" + wav + "'"), std::to_string(channels)) << stream;
        EXPECT_EQ(Capture("soxi -r '" + wav + "'"), "32000") << stream;
        EXPECT_EQ(Capture("soxi -b '" + wav + "'"), std::to_string(c.bits)) << stream;
        EXPECT_EQ(Capture("soxi -e '" + wav + "'"), c.encoding) << stream;
        // sox's own reading of the file, written out in the same type
        // (floats through its integer samples: to within 2^-24, clipped).
        ASSERT_EQ(std::system(("sox -D '" + wav + "' -t raw '" + (dir / "sox.raw") + "'").c_str()), 0);
        if (!isFloat) {
            EXPECT_TRUE(ReadBytes(dir / "sox.raw") == pcm) << stream;
        } else {
            const std::vector<float> ours = Samples<float>(pcm), sox = Samples<float>(ReadBytes(dir / "sox.raw"));
            ASSERT_EQ(sox.size(), ours.size());
            size_t far = 0;
            for (size_t i = 0; i < ours.size(); ++i)
                far += std::abs(ours[i]) < 1.0f && std::abs(double(sox[i]) - double(ours[i])) > std::ldexp(1.0, -24);
            EXPECT_EQ(far, 0u) << stream;
        }

        if (c.bits == 16 || isFloat) {
            EXPECT_EQ(Md5(both), RecordedMd5(isFloat ? "decode_float_md5.txt" : "decode_md5.txt", stream)) << stream;
            continue;
        }
        run({"--raw", "--stereo", "--float"}, dir / "float.raw", false);
        const std::vector<float> floats = Samples<float>(ReadBytes(dir / "float.raw"));
        const Bytes ints = ReadBytes(both);
        EXPECT_EQ(NotRounded(c.bits == 24 ? Int24Samples(ints) : Samples<int32_t>(ints), floats, c.bits), 0u)
            << stream;
        EXPECT_EQ(Md5(dir / "float.raw"), RecordedMd5("decode_float_md5.txt", stream));
    }
}

INSTANTIATE_TEST_SUITE_P(Mpadec, OutputTypes, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeCase> &i) { return std::string(i.param.name); });

// Python's wave module reads the 16-bit files, mono and --mono's mix too.
TEST(OutputTypes, PythonWaveReadsThe16BitFiles) {
    if (!Exists("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 is needed";
    TempDir dir;
    for (const std::vector<std::string> &options :
         std::vector<std::vector<std::string>>{{"l1-fl4.bit"}, {"l2-fl10.bit"}, {"--mono", "l2-fl10.bit"}}) {
        std::vector<std::string> args = {"-q", "-o", dir / "out.wav"}, raw = {"-q", "--raw", "-o", dir / "out.raw"};
        for (const std::string &o : options) {
            const std::string a = o.rfind("--", 0) == 0 ? o : VectorPath(o);
            args.push_back(a);
            raw.push_back(a);
        }
        ASSERT_EQ(RunMpadec(args).status, 0);
        ASSERT_EQ(RunMpadec(raw).status, 0);
        const std::string script = "import wave, sys\n"
                                   "w = wave.open(sys.argv[1], 'rb')\n"
                                   "data = w.readframes(w.getnframes())\n"
                                   "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                                   "open(sys.argv[2], 'wb').write(data)\n";
        WriteBytes(dir / "read.py", Bytes(script.begin(), script.end()));
        const Bytes pcm = ReadBytes(dir / "out.raw");
        const int channels = options.back() == "l1-fl4.bit" || options.front() == "--mono" ? 1 : 2;
        EXPECT_EQ(Capture("/usr/bin/python3 '" + (dir / "read.py") + "' '" + (dir / "out.wav") + "' '" +
                          (dir / "py.raw") + "'"),
                  std::to_string(channels) + " 2 32000 " + std::to_string(pcm.size() / 2 / channels))
            << options.back();
        EXPECT_TRUE(ReadBytes(dir / "py.raw") == pcm) << options.back();
    }
}

// --mono: (left + right) / 2 of the float samples, in float.
TEST(OutputTypes, MonoIsTheMixOfTheFloatSamples) {
    TempDir dir;
    ASSERT_EQ(RunMpadec({"-q", "--raw", "--float", VectorPath("l2-fl10.bit"), "-o", dir / "two.raw"}).status, 0);
    ASSERT_EQ(RunMpadec({"-q", "--raw", "--float", "--mono", VectorPath("l2-fl10.bit"), "-o", dir / "one.raw"}).status,
              0);
    const std::vector<float> two = Samples<float>(ReadBytes(dir / "two.raw"));
    const std::vector<float> one = Samples<float>(ReadBytes(dir / "one.raw"));
    ASSERT_EQ(one.size() * 2, two.size());
    ASSERT_GT(one.size(), 0u);
    size_t wrong = 0;
    for (size_t i = 0; i < one.size(); ++i) {
        const float mix = (two[2 * i] + two[2 * i + 1]) / 2.0f;
        wrong += std::memcmp(&mix, &one[i], sizeof mix) != 0;
    }
    EXPECT_EQ(wrong, 0u);
}

// l3-he_mode switches between single-channel and stereo frames: one
// two-channel WAV file, 16-bit or float, whose samples are the decoder's
// (which writes a single-channel frame to both channels). Read from a pipe,
// its first frame's one channel holds: every frame mixed to it.
TEST(OutputTypes, ModeSwitchesMakeOneTwoChannelFile) {
    TempDir dir;
    for (const bool isFloat : {false, true}) {
        std::vector<std::string> args = {"-q", VectorPath("l3-he_mode.bit"), "-o", dir / "he.wav"};
        if (isFloat)
            args.insert(args.begin(), "--float");
        const RunResult r = RunMpadec(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Bytes wav = ReadBytes(dir / "he.wav");
        const Wav w = ParseWav(wav);
        ASSERT_TRUE(w.valid);
        EXPECT_EQ(w.channels, 2);
        ASSERT_EQ(w.dataOffset + w.dataBytes, wav.size());
        WriteBytes(dir / "he.raw", Bytes(wav.begin() + w.dataOffset, wav.end()));
        EXPECT_EQ(Md5(dir / "he.raw"), RecordedMd5(isFloat ? "decode_float_md5.txt" : "decode_md5.txt", "l3-he_mode.bit"));
    }
    ASSERT_EQ(RunMpadec({"-q", "--raw", "--mono", VectorPath("l3-he_mode.bit"), "-o", dir / "mixed.raw"}).status, 0);
    RunOptions pipe;
    pipe.stdinPipeFile = VectorPath("l3-he_mode.bit");
    const RunResult piped = RunMpadec({"-q", "-", "-o", dir / "piped.wav"}, pipe);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const Wav p = ParseWav(ReadBytes(dir / "piped.wav"));
    EXPECT_EQ(p.channels, 1);
    const Bytes mixed = ReadBytes(dir / "mixed.raw");
    ASSERT_EQ(p.samples.size() * 2, mixed.size());
    EXPECT_EQ(0, std::memcmp(p.samples.data(), mixed.data(), mixed.size()));
}

// A generated stream long enough for more than 4 GiB of float samples
// (466034 silent MPEG-2 Layer II frames of 48 bytes, 22 MB): the WAV header,
// written before the samples since the length is known, is RF64, and soxi
// reads its length from the ds64 chunk. Only the header is taken from the
// pipe; mpadec then stops on the closed pipe.
TEST(OutputTypes, PastFourGiBTheFileIsRf64) {
    if (!HaveTool("soxi") || !HaveTool("head"))
        GTEST_SKIP() << "soxi is needed";
    TempDir dir;
    // MPEG-2 Layer II, no check word, 8 kbit/s, 24 kHz, stereo; no
    // subband allocated.
    Bytes frame(48, 0);
    frame[0] = 0xFF;
    frame[1] = 0xF5;
    frame[2] = 0x14;
    const size_t frames = 466034;  // 466034 * 1152 * 2 * 4 > 2^32
    Bytes stream;
    stream.reserve(frames * frame.size());
    for (size_t i = 0; i < frames; ++i)
        stream.insert(stream.end(), frame.begin(), frame.end());
    WriteBytes(dir / "long.mp2", stream);
    const RunResult info = RunMpadec({"--info", "--float", dir / "long.mp2"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("output:    32-bit float WAV, stereo, 4294969344 bytes of samples (RF64: over 4 GiB)\n"),
              std::string::npos)
        << info.out;
    const std::string command = "'" + MpadecPath() + "' -q --float '" + (dir / "long.mp2") + "' -o - 2>/dev/null | head -c 4096 > '" +
                                (dir / "head.wav") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes head = ReadBytes(dir / "head.wav");
    ASSERT_EQ(head.size(), 4096u);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
    EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "ds64");
    EXPECT_EQ(Capture("soxi -s '" + (dir / "head.wav") + "'"), std::to_string(frames * 1152));
    EXPECT_EQ(Capture("soxi -e '" + (dir / "head.wav") + "'"), "Floating Point PCM");
}

} // namespace
