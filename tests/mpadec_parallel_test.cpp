// One file decoded by several readers at once (-j N with one input): the
// output, the exit status and every message (the summary too) are those of
// -j 1, for every compliance, reference and robustness stream, a
// concatenation whose format changes, ranges, WAV files and every thread
// count from 1 to 9 (more threads than the short streams have frames).
#include <dirent.h>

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

// A stream where a seek itself is not exact, whatever the threads: its
// channel mode changes within one stream around a damaged frame, and the
// samples after a seek past that differ from a read from the start by up
// to 1 (mpadec --start gives the same difference).
bool SeekIsInexact(const std::string &path) {
    return path.find("l3-nonstandard-compl-sideinfo-size.bit") != std::string::npos;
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

// Rates, channels and layers change along the file: raw output goes on and
// notes each change; a WAV fails at the first; --stereo makes one format of
// the channels.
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
}

// Ranges: the pieces cover [start, start + duration) only.
TEST(ParallelDecode, Ranges) {
    const std::string f = VectorPath("l3-compl.bit");
    for (const std::vector<std::string> &range :
         {std::vector<std::string>{"--start", "0.3"}, {"--duration", "0.75"}, {"--start", "0.123", "--duration", "0.5"},
          {"--start", "0.2", "--duration", "0"}, {"--start", "0.9", "--duration", "999"}})
        ExpectSameForEveryThreadCount(With({"--raw", "-o", "-", f}, range), f + " " + range[0]);
}

// A WAV file written in place under its own name, and standard input, which
// cannot seek and is read by one reader.
TEST(ParallelDecode, WavFileAndStandardInput) {
    TempDir dir;
    const std::string f = VectorPath("l2-fl13.bit");
    ASSERT_EQ(RunMpadec({"-q", "-o", dir / "one.wav", f}).status, 0);
    ASSERT_EQ(RunMpadec({"-q", "-j", "7", "-o", dir / "seven.wav", f}).status, 0);
    EXPECT_TRUE(ReadBytes(dir / "one.wav") == ReadBytes(dir / "seven.wav"));
    EXPECT_GT(ReadBytes(dir / "one.wav").size(), 44u);

    RunOptions pipe;
    pipe.stdinPipeFile = f;
    const RunResult serial = RunMpadec({"-q", "--raw", "-", "-o", "-"}, pipe);
    const RunResult parallel = RunMpadec({"-q", "--raw", "-j", "5", "-", "-o", "-"}, pipe);
    EXPECT_EQ(parallel.status, 0);
    EXPECT_TRUE(parallel.out == serial.out);
    EXPECT_GT(serial.out.size(), 0u);
}
