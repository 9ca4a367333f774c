// Headers that start no frame, planted in noise: free-format headers and
// MPEG 2.5 headers without a successor at a distance their frame can have,
// Layer I/II headers with the MPEG 2.5 version bits, headers of the reserved
// version. None gives output, however the host feeds the bytes, and a stream
// after them decodes from its first frame exactly as on its own.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crafted_stream.h"
#include "test_support.h"

using crafted::Header;
using namespace testing_support;

namespace {

// Random bytes without 0xFF, so no sync word starts in them.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(rng() % 0xFF);
    return bytes;
}

// At least the longest frame a header of this kind can have in free format
// (448 kbit/s Layer I, 384 Layer II, 640 Layer III), so that its whole
// successor search lies in the noise after it.
size_t LongestFrame(const Header &h) {
    const int layer = 4 - h.layerCode;
    const int row = h.syncLast == 0 ? 2 : h.ID;
    static const int kRates[3][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};
    static const int kMaxKbps[4] = {0, 448, 384, 640};
    const int spf = layer == 1 ? 384 : layer == 3 && row != 1 ? 576 : 1152;
    const int rate = kRates[row][h.samplingFrequency % 3];
    return static_cast<size_t>(spf / 8 * kMaxKbps[layer] * 1000 / rate + 16);
}

struct Planted {
    const char *what;
    Header header;
};

const Planted kPlanted[] = {
    {"MPEG-1 Layer I, free", Header().Bitrate(0).Rate(0).Mode(0)},
    {"MPEG-1 Layer II, free", Header().Layer(2).Bitrate(0).Rate(1).Mode(1)},
    {"MPEG-1 Layer III, free", Header().Layer(1).Bitrate(0).Rate(0).Mode(1, 2)},
    {"MPEG-1 Layer III, free, padded, protected", Header().Layer(1).Bitrate(0).Rate(2).Pad(1).Protected()},
    {"MPEG-2 Layer I, free", Header().Id(0).Bitrate(0).Rate(2)},
    {"MPEG-2 Layer II, free", Header().Id(0).Layer(2).Bitrate(0).Rate(1).Mode(0)},
    {"MPEG-2 Layer III, free", Header().Id(0).Layer(1).Bitrate(0).Rate(0)},
    {"MPEG 2.5 Layer III", Header().Mpeg25().Layer(1).Bitrate(3).Rate(2)},
    {"MPEG 2.5 Layer III, padded, stereo", Header().Mpeg25().Layer(1).Bitrate(9).Rate(0).Pad(1).Mode(1, 3)},
    {"MPEG 2.5 Layer III, free", Header().Mpeg25().Layer(1).Bitrate(0).Rate(2)},
    {"MPEG 2.5 Layer III, free, protected", Header().Mpeg25().Layer(1).Bitrate(0).Rate(1).Protected()},
    {"MPEG 2.5 bits, Layer I", Header().Mpeg25().Bitrate(5).Rate(2)},
    {"MPEG 2.5 bits, Layer II", Header().Mpeg25().Layer(2).Bitrate(5).Rate(0)},
    {"MPEG 2.5 bits, Layer II, free", Header().Mpeg25().Layer(2).Bitrate(0).Rate(1)},
    {"reserved version, Layer I", Header().Mpeg25().Id(1).Bitrate(5).Rate(0)},
    {"reserved version, Layer II", Header().Mpeg25().Id(1).Layer(2).Bitrate(8).Rate(1)},
    {"reserved version, Layer III", Header().Mpeg25().Id(1).Layer(1).Bitrate(9).Rate(2)},
    {"reserved version, Layer III, free", Header().Mpeg25().Id(1).Layer(1).Bitrate(0).Rate(0)},
};

void PrintTo(const Planted &p, std::ostream *os) { *os << p.what; }

class PlantedHeader : public ::testing::TestWithParam<Planted> {
protected:
    // Noise, the header, noise past its longest frame.
    std::vector<uint8_t> Bytes() const {
        const Header &h = GetParam().header;
        std::vector<uint8_t> bytes = Noise(37, 1);
        crafted::Append(bytes, crafted::HeaderBytes(h));
        crafted::Append(bytes, Noise(LongestFrame(h), 2));
        return bytes;
    }
};

TEST_P(PlantedHeader, GivesNoOutputForEveryFeed) {
    const std::vector<uint8_t> bytes = Bytes();
    for (const FeedPlan &p : HostFeedPlans(2304)) {
        for (bool one : {false, true}) {
            FeedPlan q = p;
            q.useDecodeOne = one;
            const DecodeResult r = DecodeStream(bytes, q);
            // Frames may be reported, as long as none gives a byte.
            EXPECT_TRUE(r.pcm.empty()) << r.pcm.size() << " samples; piece " << p.pieceSize << " room "
                                       << p.outputRoom << (one ? " DecodeOne" : " Decode");
            EXPECT_EQ(r.fatalError, 0);
        }
    }
}

TEST_P(PlantedHeader, AStreamBehindDecodesAsOnItsOwn) {
    const std::vector<uint8_t> valid = ReadVector("reference/mpeg25-8k-stereo.mp3");
    ASSERT_FALSE(valid.empty());
    const DecodeResult alone = DecodeStream(valid, FeedPlan());
    ASSERT_FALSE(alone.pcm.empty());
    std::vector<uint8_t> bytes = Bytes();
    crafted::Append(bytes, valid);
    for (const FeedPlan &p : HostFeedPlans(2304)) {
        for (bool one : {false, true}) {
            FeedPlan q = p;
            q.useDecodeOne = one;
            const DecodeResult r = DecodeStream(bytes, q);
            EXPECT_TRUE(r.pcm == alone.pcm) << r.pcm.size() << " samples, alone " << alone.pcm.size() << "; piece "
                                            << p.pieceSize << " room " << p.outputRoom
                                            << (one ? " DecodeOne" : " Decode");
            EXPECT_EQ(r.fatalError, alone.fatalError);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, PlantedHeader, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<Planted> &info) {
                             std::string n;
                             for (const char *c = info.param.what; *c != 0; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c)))
                                     n += *c;
                             return n;
                         });

} // namespace
