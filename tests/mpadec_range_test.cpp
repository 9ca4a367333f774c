// --start and --duration: the output is exactly the sample frames
// [round(start x rate), round(start x rate) + round(duration x rate)) of the
// full decode, the end clipped to the stream's; a file is sought, standard
// input decoded up to the start. Bad times are usage errors, a start past
// the end fails the file; neither leaves an output.
#include <dirent.h>

#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

const long long kNanos = 1000000000LL;

// round(nanos / 1e9 x rate), halves up.
long long FrameAt(long long nanos, int rate) { return (2 * nanos * rate + kNanos) / (2 * kNanos); }

std::string Replace(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Every file in a directory.
std::vector<std::string> Listing(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(path.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct StreamCase {
    const char *name;
    const char *vector;  // under tests/vectors; null: made by lame
    const char *extra;   // one more option for every decode, or null
    // lame streams: the second of two concatenated files when second > 0
    long first, second;
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

const StreamCase kStreams[] = {
    {"LayerI", "l1-fl1.bit", nullptr, 0, 0},
    {"LayerII", "l2-fl10.bit", nullptr, 0, 0},
    {"LayerIII", "l3-compl.bit", nullptr, 0, 0},
    {"Mpeg25", "reference/mpeg25-8k-stereo.mp3", nullptr, 0, 0},
    {"Mpeg25MonoVbrStereo", "reference/mpeg25-11k-mono-vbr.mp3", "--stereo", 0, 0},
    {"LameGapless", nullptr, nullptr, 30001, 0},
    {"LameNoGapless", nullptr, "--no-gapless", 30001, 0},
    {"TwoLameFiles", nullptr, nullptr, 22050, 17641},  // the second begins at 0.5 s
};

struct RangeCase {
    const char *start;  // null: none
    long long startNanos;
    const char *duration;  // null: none
    long long durationNanos;
};

const RangeCase kRanges[] = {
    {"0", 0, "0.1", kNanos / 10},                          // at the beginning
    {"0.05", kNanos / 20, "0.1", kNanos / 10},             // in the middle, across frames
    {"0:00.3", 3 * kNanos / 10, nullptr, -1},              // start only: to the end
    {nullptr, -1, "0.25", kNanos / 4},                     // duration only
    {"0.4", 4 * kNanos / 10, "9999", 9999 * kNanos},       // past the end: clipped
    {"0:0.45", 45 * kNanos / 100, "0.1", kNanos / 10},     // across the files of the concatenation
    {"0:00:00.123456", 123456000, "0:00.0625", 62500000},  // [h:]m:s
    {"0.005", 5000000, "0.005", 5000000},                  // 220.5 at 44100 Hz: up
    {"0.2", kNanos / 5, "0", 0},                           // nothing
};

std::vector<std::string> RangeArgs(const RangeCase &r) {
    std::vector<std::string> args;
    if (r.start != nullptr)
        args.insert(args.end(), {"--start", r.start});
    if (r.duration != nullptr)
        args.push_back(std::string("--duration=") + r.duration);
    return args;
}

std::string Describe(const RangeCase &r) {
    return std::string("--start ") + (r.start ? r.start : "-") + " --duration " + (r.duration ? r.duration : "-");
}

class Range : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override {
        const StreamCase &c = GetParam();
        input = dir / "in.mp3";
        if (c.vector != nullptr) {
            WriteBytes(input, ReadBytes(VectorPath(c.vector)));
        } else {
            MPADEC_REQUIRE_ENCODER();
            ASSERT_TRUE(MakeLameStream(dir, "a", c.first, 44100, 2, "-b 128 --resample 44.1"));
            Bytes stream = ReadBytes(dir / "a.mp3");
            if (c.second > 0) {
                ASSERT_TRUE(MakeLameStream(dir, "b", c.second, 44100, 2, "-V 3 --resample 44.1"));
                stream = Concat({stream, ReadBytes(dir / "b.mp3")});
            }
            WriteBytes(input, stream);
        }
        if (c.extra != nullptr)
            extra.push_back(c.extra);
        // The whole, as WAV for the format and raw for the bytes.
        ASSERT_EQ(Run({"-o", dir / "full.wav"}).status, 0);
        const Wav wav = ParseWav(ReadBytes(dir / "full.wav"));
        ASSERT_TRUE(wav.valid);
        rate = static_cast<int>(wav.rate);
        frameBytes = 2 * wav.channels;
        ASSERT_EQ(Run({"--raw", "-o", dir / "full.raw"}).status, 0);
        full = ReadBytes(dir / "full.raw");
        ASSERT_EQ(full.size(), wav.samples.size() * 2);
        length = static_cast<long long>(full.size() / frameBytes);
        ASSERT_GT(length, FrameAt(kNanos / 2, rate));
    }

    RunResult Run(std::vector<std::string> args, const RunOptions &options = RunOptions(), bool fromStdin = false) {
        args.insert(args.begin(), extra.begin(), extra.end());
        args.insert(args.begin(), "-q");
        args.push_back(fromStdin ? "-" : input);
        return RunMpadec(args, options);
    }

    // The bytes of sample frames [from, to) of the full decode, to clipped.
    Bytes Cut(long long from, long long to) const {
        to = std::min(to, length);
        return Bytes(full.begin() + from * frameBytes, full.begin() + std::max(from, to) * frameBytes);
    }

    Bytes Expected(const RangeCase &r) const {
        const long long from = r.start ? FrameAt(r.startNanos, rate) : 0;
        return Cut(from, r.duration ? from + FrameAt(r.durationNanos, rate) : length);
    }

    TempDir dir;
    std::string input;
    std::vector<std::string> extra;
    int rate = 0;
    long long frameBytes = 0, length = 0;
    Bytes full;
};

TEST_P(Range, SlicesAreTheCutOfTheFullDecode) {
    for (const RangeCase &r : kRanges) {
        std::vector<std::string> args = RangeArgs(r);
        args.insert(args.end(), {"--raw", "-o", dir / "slice.raw"});
        const RunResult run = Run(args);
        ASSERT_EQ(run.status, 0) << Describe(r) << run.err;
        EXPECT_TRUE(ReadBytes(dir / "slice.raw") == Expected(r)) << Describe(r);
    }
}

TEST_P(Range, StandardInputIsDecodedUpToTheStart) {
    RunOptions piped;
    piped.stdinPipeFile = input;
    for (const RangeCase &r : kRanges) {
        std::vector<std::string> args = RangeArgs(r);
        args.insert(args.end(), {"--raw", "-o", "-"});
        const RunResult run = Run(args, piped, true);
        ASSERT_EQ(run.status, 0) << Describe(r) << run.err;
        EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == Expected(r)) << Describe(r);
    }
}

// Its header's lengths tell the bytes written: known up front for a file
// (so on a pipe too), patched afterwards for standard input to a file
// (whose header keeps room for the ds64 chunk of an RF64 file, as a JUNK
// chunk), unknown for standard input to a pipe.
TEST_P(Range, WavSliceHeaderTellsItsLength) {
    const RangeCase r = {"0.1", kNanos / 10, "0.3", 3 * kNanos / 10};
    const Bytes expected = Expected(r);
    RunOptions piped;
    piped.stdinPipeFile = input;
    struct Way {
        const char *name;
        bool fromStdin, toPipe;
    };
    for (const Way &way : {Way{"file to file", false, false}, Way{"file to pipe", false, true},
                           Way{"stdin to file", true, false}, Way{"stdin to pipe", true, true}}) {
        std::vector<std::string> args = RangeArgs(r);
        args.insert(args.end(), {"-o", way.toPipe ? "-" : dir / "slice.wav"});
        const RunResult run = Run(args, way.fromStdin ? piped : RunOptions(), way.fromStdin);
        ASSERT_EQ(run.status, 0) << way.name << run.err;
        const Bytes wav = way.toPipe ? Bytes(run.out.begin(), run.out.end()) : ReadBytes(dir / "slice.wav");
        const size_t header = way.fromStdin && !way.toPipe ? 44 + 36 : 44;
        ASSERT_EQ(wav.size(), header + expected.size()) << way.name;
        EXPECT_TRUE(Bytes(wav.begin() + header, wav.end()) == expected) << way.name;
        if (header > 44) {
            EXPECT_EQ(std::string(wav.begin() + 12, wav.begin() + 16), "JUNK");
        }
        const bool unknown = way.fromStdin && way.toPipe;
        EXPECT_EQ(Le32(wav.data() + header - 4), unknown ? 0xFFFFFFFFu : expected.size()) << way.name;
        EXPECT_EQ(Le32(wav.data() + 4), unknown ? 0xFFFFFFFFu : wav.size() - 8) << way.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Range, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase> &i) { return std::string(i.param.name); });

// The sample frame a time falls on, exactly, where binary floating point
// would not round right: 1/64000 s is half a sample frame at 32000 Hz.
TEST(RangeTimes, RoundHalfUpExactly) {
    struct Case {
        const char *start;
        long long startFrame;
        const char *duration;
        long long frames;
    };
    const Case cases[] = {
        {"0.000015625", 1, "0.000015625", 1},
        {"0.0000156249999999999999999", 0, "0.0000156249999999999999999", 0},
        {"0.0000156250000000000000001", 1, "0.0000468749999999999999999", 1},
        {"0:00:00.000046875", 2, "0:0.000046875", 2},
        {"0.3", 9600, "0.1", 3200},
        {"00.30000000000000000000", 9600, "0:00:00.1", 3200},
        {"0:0.3", 9600, "00:00:00.100", 3200},
        {"0.588", 18816, "1", 0},  // the very end: nothing left
    };
    TempDir dir;
    WriteBytes(dir / "a.mp1", ReadBytes(VectorPath("l1-fl1.bit")));  // 18816 sample frames at 32000 Hz
    ASSERT_EQ(RunMpadec({"-q", "--raw", dir / "a.mp1", "-o", dir / "full.raw"}).status, 0);
    const Bytes full = ReadBytes(dir / "full.raw");
    for (const Case &c : cases) {
        const RunResult r =
            RunMpadec({"--raw", "--start", c.start, "--duration", c.duration, dir / "a.mp1", "-o", "-"});
        ASSERT_EQ(r.status, 0) << c.start << r.err;
        EXPECT_NE(r.err.find(": " + std::to_string(c.frames) + " samples ("), std::string::npos) << c.start << r.err;
        EXPECT_NE(r.err.find(" from sample frame " + std::to_string(c.startFrame) + " ("), std::string::npos)
            << c.start << r.err;
        EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) ==
                    Bytes(full.begin() + c.startFrame * 4, full.begin() + (c.startFrame + c.frames) * 4))
            << c.start;
    }
}

TEST(RangeTimes, SummaryTellsTheRange) {
    TempDir dir;
    WriteBytes(dir / "a.mp1", ReadBytes(VectorPath("l1-fl1.bit")));
    const RunResult r = RunMpadec({"--start", "0.05", "--duration", "0.1", dir / "a.mp1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("a.mp1: 3200 samples (0.100 s) from sample frame 1600 (0.050 s) of 18816 at 32000 Hz -> " +
                         (dir / "a.wav")),
              std::string::npos)
        << r.err;

    // The progress line runs over the range to its end.
    RunOptions terminal;
    terminal.stderrTerminal = true;
    const RunResult shown = RunMpadec({"--start", "0.5", "--null", dir / "a.mp1"}, terminal);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("a.mp1: 100%"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("2816 samples (0.088 s) from sample frame 16000 (0.500 s) of 18816"), std::string::npos)
        << shown.err;
}

// Each file of several gets its own range; one that is too short fails
// alone.
TEST(RangeTimes, EveryInputGetsTheRange) {
    TempDir dir;
    const char *streams[] = {"l1-fl1.bit", "l2-fl10.bit", "l3-compl.bit"};
    std::vector<std::string> args = {"-q", "--raw", "--start", "0:0.5", "--duration", "1.25", "-j", "2"};
    for (const char *s : streams) {
        WriteBytes(dir / s, ReadBytes(VectorPath(s)));
        const std::string one = dir / s + ".one";
        ASSERT_EQ(RunMpadec({"-q", "--raw", "--start", "0:0.5", "--duration", "1.25", dir / s, "-o", one}).status, 0);
        args.push_back(dir / s);
    }
    const RunResult all = RunMpadec(args);
    EXPECT_EQ(all.status, 0) << all.err;
    for (const char *s : streams) {
        const std::string out = dir / (std::string(s).substr(0, std::strlen(s) - 4) + ".wav");
        EXPECT_TRUE(ReadBytes(out) == ReadBytes(dir / s + ".one")) << s;
        std::remove(out.c_str());
    }

    args[3] = "0.6";  // l1-fl1.bit lasts 0.588 s
    const RunResult some = RunMpadec(args);
    EXPECT_EQ(some.status, 1);
    EXPECT_NE(some.err.find("'" + (dir / "l1-fl1.bit") + "': --start 0.6 (sample frame 19200) is past the end"),
              std::string::npos)
        << some.err;
    EXPECT_FALSE(Exists(dir / "l1-fl1.wav"));
    EXPECT_TRUE(Exists(dir / "l2-fl10.wav"));
    EXPECT_TRUE(Exists(dir / "l3-compl.wav"));
}

// l1-fl4 (32000 Hz mono, 18816 sample frames) and then l1-fl5 (48000 Hz
// stereo): times count at the first rate. A change before the range is none
// of the output's, so a WAV file holds a range on either side of it; one
// across it stops as without a range, at the same place, while --raw goes on.
// From a file to a file the stereo part is written as it is (decoded
// again with two channels where the range begins in it); with a pipe on
// either side the first part's one channel holds, the stereo part mixed.
TEST(RangeTimes, FormatChangeOutsideTheRangeIsNotTheOutputs) {
    struct Case {
        const char *start, *duration;
        long long from, to;  // sample frames of the whole
        uint32_t rate;       // of a WAV file; 0: none can hold the range
    };
    const Case cases[] = {
        {"0.1", "0.2", 3200, 9600, 32000},
        {"0.588", "0.1", 18816, 22016, 48000},  // from the change on
        {"0.6", "9", 19200, 37632, 48000},
        {"0.5", "0.2", 16000, 22400, 0},
    };
    TempDir dir;
    WriteBytes(dir / "s.mp3", Concat({ReadBytes(VectorPath("l1-fl4.bit")), ReadBytes(VectorPath("l1-fl5.bit"))}));
    ASSERT_EQ(RunMpadec({"-q", "--raw", dir / "s.mp3", "-o", dir / "full.raw"}).status, 0);
    const Bytes full = ReadBytes(dir / "full.raw");
    ASSERT_EQ(full.size(), 18816u * 2 + 18816 * 4);
    ASSERT_EQ(RunMpadec({"-q", "--raw", "--mono", dir / "s.mp3", "-o", dir / "mono.raw"}).status, 0);
    const Bytes mono = ReadBytes(dir / "mono.raw");
    ASSERT_EQ(mono.size(), 18816u * 2 * 2);
    auto byteOf = [](long long frame) { return frame < 18816 ? frame * 2 : 18816 * 2 + (frame - 18816) * 4; };
    RunOptions piped;
    piped.stdinPipeFile = dir / "s.mp3";
    for (const Case &c : cases) {
        for (const bool fromStdin : {false, true}) {
            const Bytes mixed(mono.begin() + c.from * 2, mono.begin() + c.to * 2);
            const Bytes expected =
                fromStdin ? mixed : Bytes(full.begin() + byteOf(c.from), full.begin() + byteOf(c.to));
            const std::string in = fromStdin ? "-" : dir / "s.mp3";
            const RunOptions &how = fromStdin ? piped : RunOptions();
            const std::vector<std::string> range = {"-q", "--start", c.start, "--duration", c.duration, in};
            std::vector<std::string> args = range;
            args.insert(args.end(), {"--raw", "-o", "-"});
            const RunResult raw = RunMpadec(args, how);
            ASSERT_EQ(raw.status, 0) << c.start << raw.err;
            EXPECT_TRUE(Bytes(raw.out.begin(), raw.out.end()) == mixed) << c.start;
            EXPECT_EQ(raw.err.find("the format changes at sample frame 18816 (0.588 s)") != std::string::npos,
                      c.rate == 0)
                << c.start << raw.err;

            std::remove((dir / "s.wav").c_str());
            args = range;
            args.insert(args.end(), {"-o", dir / "s.wav"});
            const RunResult wav = RunMpadec(args, how);
            if (c.rate == 0) {
                EXPECT_EQ(wav.status, 1);
                EXPECT_NE(wav.err.find("the format changes at sample frame 18816 (0.588 s)"), std::string::npos)
                    << wav.err;
                EXPECT_FALSE(Exists(dir / "s.wav"));
                continue;
            }
            ASSERT_EQ(wav.status, 0) << c.start << wav.err;
            const Bytes file = ReadBytes(dir / "s.wav");
            const Wav w = ParseWav(file);
            EXPECT_EQ(w.rate, c.rate) << c.start;
            EXPECT_EQ(w.channels, c.rate == 32000 || fromStdin ? 1 : 2) << c.start;
            EXPECT_EQ(w.dataBytes, expected.size()) << c.start;
            EXPECT_TRUE(Bytes(file.begin() + w.dataOffset, file.end()) == expected) << c.start;
        }
    }
}

// Bad times: one line before anything is written, exit status 2 for a time
// that is not one, 1 for a start past the end; no output file.
TEST(RangeTimes, BadTimesWriteNothing) {
    const std::string kForms = "(not seconds as 83.5 or [h:]m:s as 1:23.5)";
    const std::string kTotal = "(18816 sample frames, 0.588 s)";
    struct Case {
        std::vector<std::string> args;
        bool fromStdin;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--start", "abc", "IN"}, false, 2, "bad --start time 'abc' " + kForms},
        {{"--start=-1", "IN"}, false, 2, "bad --start time '-1' (negative)"},
        {{"--duration", "-0.5", "IN"}, false, 2, "bad --duration time '-0.5' (negative)"},
        {{"--start", "", "IN"}, false, 2, "bad --start time '' (empty)"},
        {{"--duration=", "IN"}, false, 2, "bad --duration time '' (empty)"},
        {{"--start", "1:60", "IN"}, false, 2, "bad --start time '1:60' (seconds must be below 60)"},
        {{"--start", "0:00:60.5", "IN"}, false, 2, "bad --start time '0:00:60.5' (seconds must be below 60)"},
        {{"--duration", "1:60:00", "IN"}, false, 2, "bad --duration time '1:60:00' (minutes must be below 60)"},
        {{"--start", "1,5", "IN"}, false, 2, "bad --start time '1,5' " + kForms},
        {{"--start", "1e3", "IN"}, false, 2, "bad --start time '1e3' " + kForms},
        {{"--start", "0x10", "IN"}, false, 2, "bad --start time '0x10' " + kForms},
        {{"--start", " 1", "IN"}, false, 2, "bad --start time ' 1' " + kForms},
        {{"--start", "1 ", "IN"}, false, 2, "bad --start time '1 ' " + kForms},
        {{"--start", "+1", "IN"}, false, 2, "bad --start time '+1' " + kForms},
        {{"--start", "1.", "IN"}, false, 2, "bad --start time '1.' " + kForms},
        {{"--start", ".5", "IN"}, false, 2, "bad --start time '.5' " + kForms},
        {{"--start", "1.2.3", "IN"}, false, 2, "bad --start time '1.2.3' " + kForms},
        {{"--start", "1:", "IN"}, false, 2, "bad --start time '1:' " + kForms},
        {{"--start", ":30", "IN"}, false, 2, "bad --start time ':30' " + kForms},
        {{"--start", "1::2", "IN"}, false, 2, "bad --start time '1::2' " + kForms},
        {{"--start", "1:2:3:4", "IN"}, false, 2, "bad --start time '1:2:3:4' " + kForms},
        {{"--start", "1.5:00", "IN"}, false, 2, "bad --start time '1.5:00' " + kForms},
        {{"--duration", "inf", "IN"}, false, 2, "bad --duration time 'inf' " + kForms},
        {{"--duration", "nan", "IN"}, false, 2, "bad --duration time 'nan' " + kForms},
        {{"--start", "\xd9\xa1", "IN"}, false, 2, "bad --start time '\xd9\xa1' " + kForms},  // not an ASCII digit
        {{"--start", "99999999999999999999", "IN"}, false, 2, "bad --start time '99999999999999999999' (too large)"},
        {{"--duration", "1000000000000.5", "IN"}, false, 2, "bad --duration time '1000000000000.5' (too large)"},
        {{"--start", "16666666667:00", "IN"}, false, 2, "bad --start time '16666666667:00' (too large)"},
        {{"IN", "--start"}, false, 2, "--start needs a value"},
        {{"--start", "1", "IN"}, false, 1, "'IN': --start 1 (sample frame 32000) is past the end " + kTotal},
        {{"--start", "0.58803", "IN"}, false, 1, "'IN': --start 0.58803 (sample frame 18817) is past the end (18816"},
        {{"--start", "1:02:03.25", "IN"}, false, 1, "'IN': --start 1:02:03.25 (sample frame 119144000) is past the"},
        {{"--start", "1", "IN"}, true, 1, "'-': --start 1 (sample frame 32000) is past the end " + kTotal},
    };
    const std::string usage = RunMpadec({"--help"}).out;
    TempDir dir;
    WriteBytes(dir / "a.mp1", ReadBytes(VectorPath("l1-fl1.bit")));
    RunOptions piped;
    piped.stdinPipeFile = dir / "a.mp1";
    for (const Case &c : cases) {
        // To the default output and to a named one.
        for (const bool named : {false, true}) {
            if (c.fromStdin && !named)
                continue;
            std::vector<std::string> args;
            for (const std::string &a : c.args)
                args.push_back(a != "IN" ? a : c.fromStdin ? "-" : dir / "a.mp1");
            if (named)
                args.insert(args.begin(), {"-o", dir / "out.wav"});
            const RunResult r = RunMpadec(args, c.fromStdin ? piped : RunOptions());
            EXPECT_EQ(r.status, c.status) << c.message;
            const std::string message = "mpadec: " + Replace(c.message, "'IN'", "'" + (dir / "a.mp1") + "'");
            // The message first; then the usage for a usage error, else nothing.
            const std::string first = r.err.substr(0, r.err.find('\n'));
            EXPECT_EQ(first.compare(0, message.size(), message), 0) << r.err;
            EXPECT_EQ(r.err, first + "\n" + (c.status == 2 ? usage : "")) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"a.mp1"}) << c.message;
        }
    }
}

} // namespace
