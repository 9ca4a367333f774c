// Constant-bit-rate streams of every layer and version turned into free
// format: every header's bitrate_index rewritten to 0 (and the check word
// recomputed, since it covers bitrate_index). A measured frame is as long as
// the original one, so the decode must equal the original stream's decode
// bit for bit, through Decode and DecodeOne, however the host feeds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crafted_stream.h"
#include "test_support.h"

using namespace testing_support;

namespace {

struct Fields {
    int row = 0; // 1 MPEG-1, 0 MPEG-2, 2 MPEG 2.5
    int layer = 0, bitrateIndex = 0, sf = 0, padding = 0, mode = 0, modeExtension = 0;
    bool isProtected = false;
};

Fields Parse(const uint8_t *p) {
    Fields f;
    f.row = (p[1] & 0x10) == 0 ? 2 : (p[1] >> 3) & 1;
    f.layer = 4 - ((p[1] >> 1) & 3);
    f.isProtected = (p[1] & 1) == 0;
    f.bitrateIndex = p[2] >> 4;
    f.sf = (p[2] >> 2) & 3;
    f.padding = (p[2] >> 1) & 1;
    f.mode = p[3] >> 6;
    f.modeExtension = (p[3] >> 4) & 3;
    return f;
}

int Kbps(const Fields &f) {
    static const int kMpeg1[4][16] = {
        {0},
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const int kLow[4][16] = {{0},
                                    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
                                    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    return f.row == 1 ? kMpeg1[f.layer][f.bitrateIndex] : kLow[f.layer][f.bitrateIndex];
}

int SamplesPerFrame(const Fields &f) { return f.layer == 1 ? 384 : f.layer == 3 && f.row != 1 ? 576 : 1152; }

size_t FrameBytes(const Fields &f) {
    static const int kRates[3][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};
    const int slot = f.layer == 1 ? 4 : 1;
    const int slots = SamplesPerFrame(f) / 8 * Kbps(f) * 1000 / kRates[f.row][f.sf] / slot;
    return static_cast<size_t>((slots + f.padding) * slot);
}

// Bits after the check word that it covers: Layer I/II allocation (and
// Layer II scfsi), Layer III side information.
size_t CheckedBits(const uint8_t *frame, const Fields &f) {
    const int channels = f.mode == 3 ? 1 : 2;
    if (f.layer == 3)
        return f.row == 1 ? (channels == 1 ? 136 : 256) : (channels == 1 ? 72 : 136);
    const int bound = f.mode == 1 ? 4 * (f.modeExtension + 1) : 32;
    if (f.layer == 1)
        return 4 * (channels * bound + (channels == 2 ? 32 - bound : 0));
    // Layer II: nbal of each subband, by table, then scfsi where allocated.
    static const int kNbal[5][30] = {
        {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2},
        {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2},
        {4, 4, 3, 3, 3, 3, 3, 3},
        {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
        {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};
    static const int kSblimit[5] = {27, 30, 8, 12, 30};
    int table = 4;
    if (f.row == 1) {
        const int perChannel = Kbps(f) / channels;
        table = perChannel <= 48 ? (f.sf == 2 ? 3 : 2) : perChannel <= 80 || f.sf == 1 ? 0 : 1;
    }
    size_t at = 48; // behind header and check word
    auto read = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i, ++at)
            v = v << 1 | ((frame[at / 8] >> (7 - at % 8)) & 1);
        return v;
    };
    int allocation[32][2] = {};
    for (int sb = 0; sb < kSblimit[table]; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            allocation[sb][ch] = sb < bound || ch == 0 ? read(kNbal[table][sb]) : allocation[sb][0];
    size_t bits = at - 48;
    for (int sb = 0; sb < kSblimit[table]; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[sb][ch] != 0)
                bits += 2;
    return bits;
}

// The stream with every frame in free format, check words recomputed. Fails
// (and gives nothing) unless the stream is a run of frames of one bit rate,
// version, layer and rate from its first byte; a check word that does not
// match before the rewrite fails too.
std::vector<uint8_t> ToFreeFormat(const std::vector<uint8_t> &stream) {
    std::vector<uint8_t> s = stream;
    size_t at = 0;
    int frames = 0;
    while (at + 6 <= s.size()) {
        uint8_t *p = s.data() + at;
        const Fields f = Parse(p);
        EXPECT_TRUE(p[0] == 0xFF && (p[1] & 0xE0) == 0xE0) << "no header at " << at;
        const bool sameStream = ((p[1] ^ stream[1]) & 0xFE) == 0 && ((p[2] ^ stream[2]) & 0xFC) == 0;
        EXPECT_TRUE(sameStream) << "frame " << frames << " changes the stream";
        if (::testing::Test::HasFailure())
            return {};
        const size_t length = FrameBytes(f);
        if (f.isProtected && at + length <= s.size()) {
            const size_t covered = CheckedBits(p, f);
            const uint32_t stored = uint32_t(p[4]) << 8 | p[5];
            // A match shows that the covered bits are counted right.
            EXPECT_EQ(crafted::Crc16(p, 48, covered, crafted::Crc16(p, 16, 16)), stored) << "frame " << frames;
            p[2] &= 0x0F;
            const uint32_t crc = crafted::Crc16(p, 48, covered, crafted::Crc16(p, 16, 16));
            p[4] = static_cast<uint8_t>(crc >> 8);
            p[5] = static_cast<uint8_t>(crc);
        } else {
            p[2] &= 0x0F;
        }
        at += length;
        ++frames;
    }
    EXPECT_GT(frames, 2);
    return s;
}

struct Case {
    const char *stream;
    size_t samplesPerFrame;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.stream; }

class FreeFormatted : public ::testing::TestWithParam<Case> {};

TEST_P(FreeFormatted, DecodesAsTheOriginalForEveryFeed) {
    const std::vector<uint8_t> original = ReadVector(GetParam().stream);
    ASSERT_FALSE(original.empty());
    const std::vector<uint8_t> free = ToFreeFormat(original);
    ASSERT_EQ(free.size(), original.size());
    const DecodeResult expected = DecodeStream(original, FeedPlan());
    ASSERT_GT(expected.frames, 2);
    ASSERT_EQ(expected.fatalError, 0);
    ExpectSameForEveryFeed(free, expected, 4 * GetParam().samplesPerFrame);
}

// Layer I/II: both protections, every table, the smallest and the largest
// frames, first frames with and without padding. Layer III: MPEG-1, MPEG-2
// and MPEG 2.5, a cut-off last frame (l3-compl), mode switches.
INSTANTIATE_TEST_SUITE_P(Streams, FreeFormatted,
                         ::testing::Values(Case{"l1-fl1.bit", 384}, Case{"l1-fl2.bit", 384}, Case{"l1-fl3.bit", 384},
                                           Case{"l1-fl4.bit", 384}, Case{"l1-fl5.bit", 384}, Case{"l1-fl6.bit", 384},
                                           Case{"l1-fl7.bit", 384}, Case{"l1-fl8.bit", 384},
                                           Case{"l2-fl10.bit", 1152}, Case{"l2-fl11.bit", 1152},
                                           Case{"l2-fl12.bit", 1152}, Case{"l2-fl13.bit", 1152},
                                           Case{"l2-fl14.bit", 1152}, Case{"l2-fl15.bit", 1152},
                                           Case{"l2-fl16.bit", 1152}, Case{"l2-test32.bit", 1152},
                                           Case{"l2-joint-48k-64.bit", 1152}, Case{"l3-compl.bit", 1152},
                                           Case{"l3-he_mode.bit", 1152}, Case{"l3-si_block.bit", 1152},
                                           Case{"M2L3_compl24.bit", 576}, Case{"M2L3_noise.bit", 576},
                                           Case{"reference/mpeg25-8k-stereo.mp3", 576},
                                           Case{"reference/mpeg25-12k-crc.mp3", 576}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string n = info.param.stream;
                             n = n.substr(n.rfind('/') + 1);
                             n = n.substr(0, n.rfind('.'));
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// The first frame is measured to the next header, and only with the header
// after that in the input, which confirms the length: a stream of one or two
// free-format frames gives nothing, one of three gives all three (the later
// frames keep the measured length and need only their own bytes).
TEST(FreeFormat, OneOrTwoFramesGiveNothingThreeGiveAll) {
    const std::vector<uint8_t> original = ReadVector("l1-fl4.bit"); // 48-byte frames
    ASSERT_GE(original.size(), 3 * 48u);
    const std::vector<uint8_t> free = ToFreeFormat(original);
    ASSERT_EQ(free.size(), original.size());
    for (size_t frames : {1, 2})
        ExpectSameForEveryFeed(std::vector<uint8_t>(free.begin(), free.begin() + 48 * frames), DecodeResult(), 4 * 384);
    const DecodeResult three =
        DecodeStream(std::vector<uint8_t>(original.begin(), original.begin() + 3 * 48), FeedPlan());
    ASSERT_EQ(three.frames, 3);
    ExpectSameForEveryFeed(std::vector<uint8_t>(free.begin(), free.begin() + 3 * 48), three, 4 * 384);
}

} // namespace
