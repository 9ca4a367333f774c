// The command line: options and their documentation, usage errors, output
// destinations, the progress line, and many files at once.
#include <regex>
#include <set>

#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

std::string Replace(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::set<std::string> OptionsIn(const std::string &text) {
    std::set<std::string> found;
    // An option counts only at the start or after a space, comma or opening bracket, so the hyphen
    // inside a word such as real-time isn't taken for one. The name ends at the first character
    // that is neither a lowercase letter nor a hyphen, which cuts off an attached value.
    const std::regex option("(^|[ ,\\[])(--?[a-z][a-z-]*)");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        found.insert((*it)[2]);
    return found;
}

TEST(Cli, HelpAndManPageDescribeEveryOption) {
    const RunResult help = RunMpadec({"--help"});
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> inHelp = OptionsIn(help.out);
    for (const char *o : {"-o", "--output", "--float", "--bits", "--raw", "--mono", "--stereo", "--null", "--start", "--duration", "--no-gapless",
                          "--strict", "-j", "--jobs", "--info", "-q", "--quiet", "-h", "--help"})
        EXPECT_EQ(inHelp.count(o), 1u) << o << " missing from --help";
    const Bytes page = ReadBytes(TestsDir() + "/../tools/mpadec/mpadec.1");
    // Manual page source writes a literal hyphen as a backslash and a hyphen, which the option
    // pattern would not recognise.
    const std::string man = Replace(std::string(page.begin(), page.end()), "\\-", "-");
    ASSERT_FALSE(man.empty());
    // The font switches become spaces, since an option directly behind one would lack the
    // separator that OptionsIn requires.
    const std::set<std::string> inMan = OptionsIn(Replace(Replace(man, "\\fB", " "), "\\fR", " "));
    for (const std::string &o : inHelp)
        EXPECT_EQ(inMan.count(o), 1u) << o << " missing from mpadec.1";
    // Every option the program accepts is in the help: none is unknown.
    for (const std::string &o : inHelp) {
        // These either take the following path as their value or print help, so they are left out
        // of the probe.
        if (o == "-o" || o == "--output" || o == "-j" || o == "--jobs" || o == "-h" || o == "--help")
            continue;
        const RunResult r = RunMpadec({o, "/nonexistent.mp3"});
        // The input does not exist, so failure is expected here; what matters is that the
        // complaint isn't about the option.
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << o;
    }
}

struct UsageCase {
    std::vector<std::string> args;
    const char *message;
};

TEST(Cli, UsageErrorsExitWithTwo) {
    const UsageCase cases[] = {
        {{}, "no input file"},
        {{"--frobnicate", "a.mp3"}, "unknown option '--frobnicate'"},
        {{"-o", "out.wav", "a.mp3", "b.mp3"}, "-o names one output, but 2 inputs were given"},
        {{"-j", "many", "a.mp3"}, "bad job count 'many'"},
        {{"a.mp3", "-o"}, "-o needs a value"},
        {{"a.mp1", "a.mp2"}, "would both be written to 'a.wav'"},
        {{"--raw=yes", "a.mp3"}, "takes no value"},
        {{"--bits", "20", "a.mp3"}, "bad --bits '20' (16, 24 or 32)"},
        {{"--float", "--bits", "32", "a.mp3"}, "--float and --bits exclude each other"},
        {{"--mono", "--stereo", "a.mp3"}, "--mono and --stereo exclude each other"},
    };
    for (const UsageCase &c : cases) {
        const RunResult r = RunMpadec(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The clash of output names is a valid command line in form, so the usage text isn't
        // demanded for it. The first argument is compared too because other cases also have two
        // arguments.
        if (c.args.size() != 2 || c.args[0] != "a.mp1") {
            EXPECT_NE(r.err.find("usage: mpadec"), std::string::npos);
        }
    }
}

TEST(Cli, NullAndDevNullDecodeWithoutWriting) {
    TempDir dir;
    WriteBytes(dir / "a.mp1", ReadBytes(VectorPath("l1-fl1.bit")));
    const RunResult r = RunMpadec({"--null", dir / "a.mp1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("49 frames, 18816 samples"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-> nowhere"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "a.wav"));
    EXPECT_EQ(RunMpadec({"-q", dir / "a.mp1", "-o", "/dev/null"}).status, 0);
    EXPECT_FALSE(Exists(dir / "a.wav"));
}

TEST(Cli, NeverOverwritesItsInput) {
    TempDir dir;
    const Bytes stream = ReadBytes(VectorPath("l1-fl1.bit"));
    // The default output swaps the extension for .wav, so for this name it would be the input
    // itself.
    WriteBytes(dir / "x.wav", stream);  // an MPEG stream under a WAV name
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{dir / "x.wav"}, std::vector<std::string>{dir / "x.wav", "-o", dir / "./x.wav"}}) {
        const RunResult r = RunMpadec(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
        // The content is compared as well, because an error reported after the output was opened
        // would come too late to save the input.
        EXPECT_TRUE(ReadBytes(dir / "x.wav") == stream);
    }
}

TEST(Cli, StandardInputToStandardOutput) {
    TempDir dir;
    WriteBytes(dir / "a.mp1", ReadBytes(VectorPath("l1-fl1.bit")));
    ASSERT_EQ(RunMpadec({"-q", dir / "a.mp1"}).status, 0);
    const Wav file = ParseWav(ReadBytes(dir / "a.wav"));
    RunOptions piped;
    piped.stdinPipeFile = dir / "a.mp1";
    const RunResult r = RunMpadec({"-q", "-"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes out(r.out.begin(), r.out.end());
    // Guards the reads at fixed offsets below: 44 bytes is the size of the plain WAV header.
    ASSERT_GE(out.size(), 44u);
    EXPECT_EQ(Le32(out.data() + 40), 0xFFFFFFFFu);  // length unknown when written
    const Wav streamed = ParseWav(out);
    EXPECT_EQ(streamed.samples, file.samples);

    // A file's length is known before decoding: the header on a pipe tells it.
    const RunResult known = RunMpadec({"-q", dir / "a.mp1", "-o", "-"});
    ASSERT_EQ(known.status, 0) << known.err;
    const Bytes wav(known.out.begin(), known.out.end());
    ASSERT_GE(wav.size(), 44u);
    // Offset 40 holds the length of the sample data, everything after the 44-byte header. Offset 4
    // holds the RIFF length, which leaves out the first 8 bytes.
    EXPECT_EQ(Le32(wav.data() + 40), wav.size() - 44);
    EXPECT_EQ(Le32(wav.data() + 4), wav.size() - 8);
    EXPECT_EQ(ParseWav(wav).samples, file.samples);
}

TEST(Cli, ProgressLineOnlyOnATerminal) {
    TempDir dir;
    WriteBytes(dir / "a.mp1", ReadBytes(VectorPath("l1-fl1.bit")));
    RunOptions terminal;
    terminal.stderrTerminal = true;
    const RunResult shown = RunMpadec({dir / "a.mp1"}, terminal);
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The carriage return with no line break after it shows that the line is redrawn in place; the
    // last state must read 100% with no time left.
    EXPECT_TRUE(std::regex_search(shown.err, std::regex("\r[^\r\n]*a\\.mp1: 100%  [0-9.]+x real time  0:00 left")))
        << shown.err;
    EXPECT_NE(shown.err.find("49 frames"), std::string::npos) << shown.err;

    // Quiet takes precedence over the terminal: nothing at all may appear, neither progress nor
    // summary.
    const RunResult quiet = RunMpadec({"-q", dir / "a.mp1"}, terminal);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    const RunResult piped = RunMpadec({dir / "a.mp1"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find("real time"), std::string::npos) << piped.err;
}

TEST(Cli, ManyFilesInParallelEachToItsOwnWav) {
    TempDir dir;
    std::vector<std::string> args = {"-j", "3"};
    const char *streams[] = {"l1-fl1.bit", "l1-fl2.bit", "l1-fl3.bit", "l1-fl4.bit", "l1-fl5.bit"};
    for (const char *s : streams) {
        // Takes the first six characters, so l1-fl1.bit becomes l1-fl1.mp1 and its default output
        // l1-fl1.wav.
        const std::string name = dir / (std::string(s, 6) + ".mp1");
        WriteBytes(name, ReadBytes(VectorPath(s)));
        args.push_back(name);
    }
    // Each alone first, for comparison.
    std::vector<Bytes> alone;
    // Index 2 is the first file, after -j and its value; alone[i - 2] below undoes that offset.
    for (size_t i = 2; i < args.size(); ++i) {
        ASSERT_EQ(RunMpadec({"-q", args[i], "-o", dir / ("alone" + std::to_string(i) + ".wav")}).status, 0);
        alone.push_back(ReadBytes(dir / ("alone" + std::to_string(i) + ".wav")));
    }
    const RunResult all = RunMpadec(args);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.err.find("all 5 files decoded"), std::string::npos) << all.err;
    for (size_t i = 2; i < args.size(); ++i)
        EXPECT_TRUE(ReadBytes(args[i].substr(0, args[i].size() - 4) + ".wav") == alone[i - 2]) << args[i];

    // One that is not MPEG audio and one that does not exist: named, and
    // the others still decoded.
    WriteBytes(dir / "notes.txt", Bytes(5000, 'x'));
    args.push_back(dir / "notes.txt");
    args.push_back(dir / "missing.mp3");
    // Deletes the five earlier results, at indices 2 to 6, so that finding them afterwards proves
    // this run wrote them.
    for (size_t i = 2; i < 7; ++i)
        std::remove((args[i].substr(0, args[i].size() - 4) + ".wav").c_str());
    const RunResult some = RunMpadec(args);
    EXPECT_EQ(some.status, 1);
    // The summary must name the failed inputs in command-line order, although three jobs may
    // finish in another order.
    EXPECT_NE(some.err.find("2 of 7 files failed: " + (dir / "notes.txt") + ", " + (dir / "missing.mp3")),
              std::string::npos)
        << some.err;
    for (size_t i = 2; i < 7; ++i)
        EXPECT_TRUE(Exists(args[i].substr(0, args[i].size() - 4) + ".wav")) << args[i];
    // A rejected input must not leave an output file behind.
    EXPECT_FALSE(Exists(dir / "notes.wav"));
}

} // namespace
