// mpadec's WAV headers for lengths no test writes out, read back by soxi
// (which takes the lengths from the header; it reads a whole file it is
// given, so the header comes with only a few bytes of data). Up to 4 GiB a
// plain WAV, beyond it RF64 (sizes in ds64), whether the length was known
// up front or only at the end (the JUNK chunk kept for ds64).
#include "mpadec_harness.h"
#include "output_file.h"

using namespace mpadec_test;
using mpadec::OutputType;
using mpadec::PcmFormat;
using mpadec::WavHeader;

namespace {

const int64_t kGiB = int64_t(1) << 30;

struct HeaderCase {
    const char *name;
    OutputType type;
    uint16_t channels;
    int64_t frames;
    bool knownUpFront;  // else unknown at first, the header rewritten
    bool rf64;
    const char *encoding;  // soxi -e
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

// The largest 16-bit stereo plain WAV: (2^32 - 1 - 36) / 4 frames.
const int64_t kLargestPlain16 = (0xFFFFFFFFLL - 36) / 4;

const HeaderCase kHeaders[] = {
    {"Int16LargestPlain", OutputType::kInt16, 2, kLargestPlain16, true, false, "Signed Integer PCM"},
    {"Int16OneFrameMore", OutputType::kInt16, 2, kLargestPlain16 + 1, true, true, "Signed Integer PCM"},
    {"Int16SevenHours", OutputType::kInt16, 2, 7LL * 3600 * 44100, false, true, "Signed Integer PCM"},
    {"Int24MonoOdd", OutputType::kInt24, 1, 5 * kGiB / 3 | 1, true, true, "Signed Integer PCM"},
    {"Int24Small", OutputType::kInt24, 1, 1001, false, false, "Signed Integer PCM"},
    {"Int32", OutputType::kInt32, 2, 5 * kGiB / 8, false, true, "Signed Integer PCM"},
    {"FloatKnown", OutputType::kFloat, 2, 5 * kGiB / 8, true, true, "Floating Point PCM"},
    {"FloatRewritten", OutputType::kFloat, 1, 5 * kGiB / 4, false, true, "Floating Point PCM"},
    {"FloatSmall", OutputType::kFloat, 1, 3 * kGiB / 4, false, false, "Floating Point PCM"},
};

class WavHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeaders, SoxiReadsTheHeader) {
    const HeaderCase &c = GetParam();
    if (!HaveTool("soxi"))
        GTEST_SKIP() << "soxi is needed";
    TempDir dir;
    const PcmFormat format{c.type, 48000, c.channels};
    const int64_t dataBytes = c.frames * format.FrameBytes();
    const WavHeader header(format, c.knownUpFront ? dataBytes : -1, true);
    const std::vector<uint8_t> h = header.Make(dataBytes);
    ASSERT_EQ(h.size(), header.Size());
    EXPECT_EQ(header.IsRf64(dataBytes), c.rf64);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), c.rf64 ? "RF64" : "RIFF");
    // A plain WAV known up front keeps the header of today's 16-bit files.
    if (c.knownUpFront && !c.rf64 && c.type == OutputType::kInt16) {
        EXPECT_EQ(h.size(), 44u);
    }
    // The header an unknown length starts with is as long as the last.
    if (!c.knownUpFront) {
        EXPECT_EQ(header.Make(-1).size(), h.size());
    }

    const std::string path = dir / "big.wav";
    WriteBytes(path, Concat({Bytes(h.begin(), h.end()), Bytes(4096)}));
    const std::string soxi = "soxi ";
    EXPECT_EQ(Capture(soxi + "-s '" + path + "' 2>&1"), std::to_string(c.frames));
    EXPECT_EQ(Capture(soxi + "-c '" + path + "' 2>&1"), std::to_string(c.channels));
    EXPECT_EQ(Capture(soxi + "-r '" + path + "' 2>&1"), "48000");
    EXPECT_EQ(Capture(soxi + "-b '" + path + "' 2>&1"), std::to_string(8 * mpadec::OutputBytes(c.type)));
    EXPECT_EQ(Capture(soxi + "-e '" + path + "' 2>&1"), c.encoding);
}

INSTANTIATE_TEST_SUITE_P(Mpadec, WavHeaders, ::testing::ValuesIn(kHeaders),
                         [](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });

// A header written while the length is unknown, to a pipe (never
// rewritten): every size at its largest, as a stream has.
TEST(WavHeaders, UnknownLengthOnAPipeTellsTheLargestSizes) {
    for (OutputType type : {OutputType::kInt16, OutputType::kFloat}) {
        const WavHeader header(PcmFormat{type, 44100, 2}, -1, false);
        const std::vector<uint8_t> h = header.Make(-1);
        ASSERT_GE(h.size(), 44u);
        EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
        EXPECT_EQ(Le32(h.data() + 4), 0xFFFFFFFFu);
        EXPECT_EQ(Le32(h.data() + h.size() - 4), 0xFFFFFFFFu);
    }
}

} // namespace
