// One file decoded by several readers at once (-j N with one input): the
// output, the exit status and every message (the summary too) are those of
// -j 1, for every compliance, reference and robustness stream, Layer III
// streams damaged throughout, a concatenation whose format changes, ranges,
// files the readers write at their place, --null, a failed write, the
// progress line and every thread count from 1 to 9 (more threads than the
// short streams have frames).
#include <dirent.h>
#include <sys/resource.h>

#include <csignal>

#include <regex>

#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

std::vector<std::string> Listing(const std::string &dir, const std::vector<std::string> &suffixes) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            for (const std::string &s : suffixes)
                if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
                    names.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The largest difference between two runs of 16-bit samples of one length.
int MaxSampleDifference(const std::string &a, const std::string &b) {
    int most = 0;
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
        const int x = int16_t(uint8_t(a[i]) | uint8_t(a[i + 1]) << 8);
        const int y = int16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8);
        most = std::max(most, std::abs(x - y));
    }
    return most;
}

// The decode with one thread against those with 2..9. tolerance: the
// largest sample difference allowed (0: the same bytes).
void ExpectSameForEveryThreadCount(const std::vector<std::string> &args, const std::string &what, int tolerance = 0) {
    const RunResult serial = RunMpadec(With({"-j", "1"}, args));
    for (int threads = 2; threads <= 9; ++threads) {
        const RunResult parallel = RunMpadec(With({"-j", std::to_string(threads)}, args));
        ASSERT_EQ(parallel.status, serial.status) << what << " -j " << threads << "\n" << parallel.err;
        ASSERT_EQ(parallel.err, serial.err) << what << " -j " << threads;
        ASSERT_EQ(parallel.out.size(), serial.out.size()) << what << " -j " << threads;
        if (tolerance == 0)
            ASSERT_TRUE(parallel.out == serial.out) << what << " -j " << threads;
        else
            ASSERT_LE(MaxSampleDifference(parallel.out, serial.out), tolerance) << what << " -j " << threads;
    }
}

// As above, with the output a file (args end in -o and its path), which the
// readers write at their place: its bytes, or that there is none.
void ExpectSameFileForEveryThreadCount(const std::vector<std::string> &args, const std::string &what) {
    const std::string &path = args.back();
    ::unlink(path.c_str());
    const RunResult serial = RunMpadec(With({"-j", "1"}, args));
    const bool written = ::access(path.c_str(), F_OK) == 0;
    const Bytes expected = written ? ReadBytes(path) : Bytes();
    for (int threads = 2; threads <= 9; ++threads) {
        ::unlink(path.c_str());
        const RunResult parallel = RunMpadec(With({"-j", std::to_string(threads)}, args));
        ASSERT_EQ(parallel.status, serial.status) << what << " -j " << threads << "\n" << parallel.err;
        ASSERT_EQ(parallel.err, serial.err) << what << " -j " << threads;
        ASSERT_EQ(::access(path.c_str(), F_OK) == 0, written) << what << " -j " << threads;
        if (written) {
            ASSERT_TRUE(ReadBytes(path) == expected) << what << " -j " << threads;
        }
    }
}

// A stream where a seek itself is not exact, whatever the threads: its
// channel mode changes within one stream around a damaged frame, and the
// samples after a seek past that differ from a read from the start by up
// to 1 (mpadec --start gives the same difference).
bool SeekIsInexact(const std::string &path) {
    return path.find("l3-nonstandard-compl-sideinfo-size.bit") != std::string::npos;
}

// Sets count bits from bit position bit (MSB first) of the bytes at p.
void SetBits(uint8_t *p, size_t bit, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) {
        const size_t b = bit + size_t(i);
        const uint8_t mask = uint8_t(0x80 >> (b % 8));
        p[b / 8] = (value >> (count - 1 - i)) & 1 ? uint8_t(p[b / 8] | mask) : uint8_t(p[b / 8] & ~mask);
    }
}

// A Layer III stream of fixed bit rate with every seventh frame made to
// claim more main data than the bit reservoir holds (each granule and
// channel's part2_3_length at its largest): the damaged frames and those
// whose reservoir reaches into them fall everywhere relative to the pieces'
// ends and their leads, whatever the thread count.
Bytes WithEverySeventhFrameOverrun(Bytes s) {
    static const int kKbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    size_t frame = 0;
    for (size_t pos = 0; pos + 4 <= s.size();) {
        const uint8_t *h = &s[pos];
        const int id = (h[1] >> 3) & 1, bitrate = h[2] >> 4, rate = (h[2] >> 2) & 3;
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF2 || bitrate == 0 || bitrate == 15 || rate == 3) {
            ++pos; // (what precedes the first frame)
            continue;
        }
        if (frame++ % 7 == 3) {
            const bool mono = (h[3] >> 6) == 3;
            const int channels = mono ? 1 : 2, granules = id ? 2 : 1;
            // Past main_data_begin, the private bits and (MPEG-1) scfsi.
            const int first = id ? 9 + (mono ? 5 : 3) + 4 * channels : 8 + channels;
            const size_t sideInfo = (pos + ((h[1] & 1) ? 4 : 6)) * 8;
            for (int g = 0; g < granules * channels; ++g)
                SetBits(s.data(), sideInfo + size_t(first + g * (id ? 59 : 63)), 12, 0xFFF);
        }
        pos += size_t((id ? 144 : 72) * 1000 * kKbps[id][bitrate] / kRates[id][rate] + ((h[2] >> 1) & 1));
    }
    return s;
}

// Standard error on a terminal without the progress line's drawings (the
// speed in them is the run's own).
std::string WithoutProgress(const std::string &terminal) {
    return std::regex_replace(terminal, std::regex("\r[^\r\n]*?\x1b\\[K"), "");
}

} // namespace

TEST(ParallelDecode, EveryComplianceAndReferenceStream) {
    std::vector<std::string> files = Listing(VectorPath(""), {".bit"});
    const std::vector<std::string> reference = Listing(VectorPath("reference"), {".mp3", ".mp2"});
    files.insert(files.end(), reference.begin(), reference.end());
    ASSERT_GT(files.size(), 30u);
    for (const std::string &f : files)
        ExpectSameForEveryThreadCount({"--raw", "-o", "-", f}, f);
}

// Damaged frames: reported once each, at the same offsets, silence in
// their place; strict decoding stops at the same sample.
TEST(ParallelDecode, EveryRobustnessStream) {
    const std::vector<std::string> files = Listing(VectorPath("robustness"), {".bit", ".mp3"});
    ASSERT_GT(files.size(), 30u);
    for (const std::string &f : files) {
        const int tolerance = SeekIsInexact(f) ? 1 : 0;
        ExpectSameForEveryThreadCount({"--raw", "-o", "-", f}, f, tolerance);
        ExpectSameForEveryThreadCount({"--raw", "--strict", "-o", "-", f}, f + " --strict", tolerance);
    }
}

// Damaged Layer III frames, MPEG-1 stereo and mono and MPEG-2: each
// reader reads through the damage before its piece as one reader does
// from the start, so the samples are the same, not only the reports.
TEST(ParallelDecode, DamagedFramesAroundEveryPiece) {
    TempDir dir;
    for (const char *name : {"l3-sin1k0db.bit", "l3-compl.bit", "M2L3_noise.bit"}) {
        const std::string damaged = dir / name;
        WriteBytes(damaged, WithEverySeventhFrameOverrun(ReadBytes(VectorPath(name))));
        const RunResult one = RunMpadec({"--raw", "-o", "-", damaged});
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_NE(one.err.find("more damaged frames are counted"), std::string::npos) << one.err;
        ExpectSameForEveryThreadCount({"--raw", "-o", "-", damaged}, damaged);
        ExpectSameForEveryThreadCount({"--raw", "--strict", "-o", "-", damaged}, damaged + " --strict");
        ExpectSameForEveryThreadCount({"--raw", "--start", "2.1", "--duration", "1.3", "-o", "-", damaged},
                                      damaged + " range");
    }
}

// Rates, channels and layers change along the file: raw output goes on and
// notes each change; a WAV fails where the rate first changes; --stereo and
// --mono make one format of the channels.
TEST(ParallelDecode, ConcatenationWithFormatChanges) {
    TempDir dir;
    const std::string joined = dir / "joined.mp3";
    WriteBytes(joined, Concat({ReadBytes(VectorPath("l3-he_32khz.bit")), ReadBytes(VectorPath("l1-fl1.bit")),
                               ReadBytes(VectorPath("reference/mpeg25-11k-mono-vbr.mp3")),
                               ReadBytes(VectorPath("l2-fl10.bit")), ReadBytes(VectorPath("l3-he_48khz.bit")),
                               ReadBytes(VectorPath("reference/l3-freeformat-lsf-mono.mp3"))}));
    ExpectSameForEveryThreadCount({"--raw", "-o", "-", joined}, "raw");
    ExpectSameForEveryThreadCount({"--raw", "--stereo", "-o", "-", joined}, "raw --stereo");
    ExpectSameForEveryThreadCount({"--raw", "--no-gapless", "-o", "-", joined}, "raw --no-gapless");
    ExpectSameForEveryThreadCount({"--raw", "--start", "1.5", "--duration", "2", "-o", "-", joined}, "raw range");
    ExpectSameForEveryThreadCount({"-o", "-", joined}, "wav");
    // The other sample types and channel settings, read so by every reader.
    ExpectSameForEveryThreadCount({"--raw", "--float", "-o", "-", joined}, "raw --float");
    ExpectSameForEveryThreadCount({"--raw", "--mono", "--bits", "24", "-o", "-", joined}, "raw --mono --bits 24");
    ExpectSameForEveryThreadCount({"--bits", "32", "-o", "-", joined}, "wav --bits 32");
}

// Where the output is a file and one sample frame takes the same bytes
// throughout, each reader writes its samples at their place; with --null
// they go nowhere. Either way the bytes and the reports are those of -j 1:
// sample types, one channel and two, a range of an odd number of 24-bit
// samples (a pad byte behind them), damaged frames, a stop at one, and a
// write that fails.
TEST(ParallelDecode, WrittenAtTheirPlaceOrToNowhere) {
    TempDir dir;
    const std::string damaged = dir / "damaged.mp3";
    WriteBytes(damaged, WithEverySeventhFrameOverrun(ReadBytes(VectorPath("l3-sin1k0db.bit"))));
    const std::string stereo = VectorPath("l3-sin1k0db.bit"), mono = VectorPath("l3-compl.bit");
    const std::string out = dir / "out";
    const std::vector<std::vector<std::string>> cases = {
        {stereo},
        {"--float", stereo},
        {"--bits", "32", "--mono", stereo},
        {"--raw", mono},
        {"--bits", "24", "--start", "0.3", "--duration", "0.50002083", mono},
        {damaged},
        {"--strict", damaged},
        {"--start", "1.7", "--duration", "3", damaged},
    };
    for (const std::vector<std::string> &c : cases) {
        ExpectSameFileForEveryThreadCount(With(c, {"-o", out}), c.back() + " " + c.front());
        ExpectSameForEveryThreadCount(With(c, {"--null"}), c.back() + " " + c.front() + " --null");
    }

    // A file size limit (and SIGXFSZ ignored, as mpadec inherits it): the
    // write that passes it fails with -j 1 and with the readers' own.
    struct rlimit was;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit limit = was;
    limit.rlim_cur = 300000;
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    ExpectSameFileForEveryThreadCount({stereo, "-o", out}, "a write past the file size limit");
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, handler);
}

// Ranges: the pieces cover [start, start + duration) only.
TEST(ParallelDecode, Ranges) {
    const std::string f = VectorPath("l3-compl.bit");
    for (const std::vector<std::string> &range :
         {std::vector<std::string>{"--start", "0.3"}, {"--duration", "0.75"}, {"--start", "0.123", "--duration", "0.5"},
          {"--start", "0.2", "--duration", "0"}, {"--start", "0.9", "--duration", "999"}})
        ExpectSameForEveryThreadCount(With({"--raw", "-o", "-", f}, range), f + " " + range[0]);
}

// A WAV file written in place under its own name, the progress line, and
// standard input, which cannot seek and is read by one reader.
TEST(ParallelDecode, WavFileProgressAndStandardInput) {
    TempDir dir;
    const std::string f = VectorPath("l2-fl13.bit");
    ASSERT_EQ(RunMpadec({"-q", "-o", dir / "one.wav", f}).status, 0);
    ASSERT_EQ(RunMpadec({"-q", "-j", "7", "-o", dir / "seven.wav", f}).status, 0);
    EXPECT_TRUE(ReadBytes(dir / "one.wav") == ReadBytes(dir / "seven.wav"));
    EXPECT_GT(ReadBytes(dir / "one.wav").size(), 44u);

    // On a terminal: the progress line ends at 100% and the messages
    // between its drawings are those of one thread.
    RunOptions terminal;
    terminal.stderrTerminal = true;
    const std::string damaged = dir / "damaged.mp3";
    WriteBytes(damaged, WithEverySeventhFrameOverrun(ReadBytes(VectorPath("l3-sin1k0db.bit"))));
    const RunResult shown = RunMpadec({"--raw", "-o", "/dev/null", damaged}, terminal);
    ASSERT_EQ(shown.status, 0) << shown.err;
    ASSERT_NE(WithoutProgress(shown.err).find("damaged frame at byte"), std::string::npos) << shown.err;
    const std::regex done("\r[^\r\n]*damaged\\.mp3: 100%  [0-9.]+x real time  0:00 left");
    for (const char *threads : {"3", "8"}) {
        const RunResult parallel = RunMpadec({"-j", threads, "--raw", "-o", "/dev/null", damaged}, terminal);
        ASSERT_EQ(parallel.status, 0) << parallel.err;
        EXPECT_TRUE(std::regex_search(parallel.err, done)) << parallel.err;
        EXPECT_EQ(WithoutProgress(parallel.err), WithoutProgress(shown.err)) << "-j " << threads;
    }

    RunOptions pipe;
    pipe.stdinPipeFile = f;
    const RunResult serial = RunMpadec({"-q", "--raw", "-", "-o", "-"}, pipe);
    const RunResult parallel = RunMpadec({"-q", "--raw", "-j", "5", "-", "-o", "-"}, pipe);
    EXPECT_EQ(parallel.status, 0);
    EXPECT_TRUE(parallel.out == serial.out);
    EXPECT_GT(serial.out.size(), 0u);
}
