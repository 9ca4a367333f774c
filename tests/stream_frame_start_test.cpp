// Frame lengths, the header tables and the resynchronisation scan.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crafted_stream.h"
#include "stream/frame_header.h"
#include "stream/frame_start.h"
#include "stream/header_tables.h"
#include "test_support.h"

using crafted::Append;
using crafted::Frame;
using crafted::Garbage;
using crafted::Header;

namespace {

// Checks the chain from header tables to frame lengths to the scan for a frame start, each stage
// against expectations written down or worked out here. The bit rate table is compared with a text
// file and the sampling rates with literals; the length functions are then held to known sizes and
// to a formula over those tables. The scan tests run FindFrameStart over byte runs built by
// StdFrame and Concat. StdFrame sizes its frames with FrameLengthBytes, so a wrong length shows up
// in the scan tests as well: look at the FrameLength failures first.
TEST(HeaderTables, BitratesAreTheTableData) {
    std::ifstream in(testing_support::VectorPath("../../data/header_tables.tsv"));
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        int ID = 0, layer = 0;
        std::string rates;
        // Extraction stops at white space, so the sixteen rates of a row must be one
        // comma-separated field without blanks.
        fields >> ID >> layer >> rates;
        std::istringstream list(rates);
        std::string rate;
        for (int index = 0; index < 16; ++index) {
            // A row with fewer than sixteen rates ends the test here, before std::stoi could be
            // given a leftover string.
            ASSERT_TRUE(std::getline(list, rate, ','));
            EXPECT_EQ(kBitrates[ID][layer][index], std::stoi(rate)) << ID << " " << layer << " " << index;
        }
        ++rows;
    }
    // Two IDs times three layers. Without this count, a file holding nothing but comments would
    // pass, since the loop would compare nothing.
    EXPECT_EQ(rows, 6);
}

TEST(HeaderTables, SamplingRates) {
    // Rate code 3 is reserved and must read as 0 in both tables; the length cases below rely on it
    // to get no length.
    const int32_t hz[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};
    for (int ID = 0; ID < 2; ++ID)
        for (int sf = 0; sf < 4; ++sf) {
            EXPECT_EQ(kSamplingRatesHz[ID][sf], hz[ID][sf]);
            // The division is done in double and rounded once to float, and the comparison is
            // exact, so a table entry one float step away fails.
            EXPECT_EQ(kSamplingRatesKHz[ID][sf], static_cast<float>(hz[ID][sf] / 1000.0));
        }
}

TEST(FrameLength, StandardExamples) {
    struct Case {
        int ID, layer, bitrateIndex, sf, padding, bytes;
    };
    const Case cases[] = {
        {1, 2, 8, 0, 0, 417},   // MPEG-1 Layer II, 128 kbit/s, 44.1 kHz
        {1, 2, 8, 0, 1, 418},
        {1, 1, 1, 0, 0, 32},    // Layer I, 32 kbit/s, 44.1 kHz
        {1, 1, 1, 0, 1, 36},
        {1, 1, 12, 2, 0, 576},  // Layer I, 384 kbit/s, 32 kHz
        {0, 3, 8, 1, 0, 192},   // MPEG-2 Layer III, 64 kbit/s, 24 kHz
        {1, 3, 9, 0, 1, 418},
        {0, 1, 14, 2, 0, 768},  // MPEG-2 Layer I, 256 kbit/s, 16 kHz
        {1, 2, 0, 0, 0, 0},     // free format: the padding slot alone
        {1, 1, 0, 0, 1, 4},
        {1, 3, 15, 1, 1, 1},    // forbidden index: the padding slot alone
        {1, 2, 9, 3, 0, 0},     // reserved rate: no length
    };
    for (const Case &c : cases)
        EXPECT_EQ(FrameLengthBytes(c.ID, c.layer, c.bitrateIndex, c.sf, c.padding, LayerSamplesPerFrame(c.ID, c.layer),
                                   LayerBitsPerSlot(c.layer)),
                  c.bytes)
            << c.ID << " " << c.layer << " " << c.bitrateIndex << " " << c.sf << " " << c.padding;
}

TEST(FrameLength, EqualsTheSinglePrecisionRuleForEveryCombination) {
    // Indexes 0 and 15 and rate code 3 are left out because the formula does not describe them;
    // the examples above pin those results.
    for (int ID = 0; ID < 2; ++ID)
        for (int layer = 1; layer <= 3; ++layer)
            for (int index = 1; index < 15; ++index)
                for (int sf = 0; sf < 3; ++sf)
                    for (int padding = 0; padding < 2; ++padding) {
                        const int spf = LayerSamplesPerFrame(ID, layer);
                        const int bps = LayerBitsPerSlot(layer);
                        // The cast rounds the bit count to single precision before it is cut to
                        // whole slots. Near a slot boundary a different precision could change the
                        // result by a slot.
                        const float bits = static_cast<float>(spf / kSamplingRatesKHz[ID][sf] * kBitrates[ID][layer][index]);
                        // Padding is added after the cut, so it always counts as one whole slot
                        // and never merges with the lost fraction.
                        const int slots = static_cast<int>(bits / bps) + padding;
                        EXPECT_EQ(FrameLengthBytes(ID, layer, index, sf, padding, spf, bps), slots * bps / 8)
                            << ID << " " << layer << " " << index << " " << sf << " " << padding;
                    }
}

TEST(FrameLength, TheHeaderLookupEqualsTheRuleForEveryHeader) {
    for (int row = 0; row < 3; ++row)
        for (int layer = 1; layer <= 3; ++layer)
            for (int index = 0; index < 16; ++index)
                for (int sf = 0; sf < 4; ++sf)
                    for (int padding = 0; padding < 2; ++padding) {
                        // Row 2 takes its sample count from ID 0, while the row itself is still
                        // passed on as the first argument of both length functions.
                        const int ID = row == 1 ? 1 : 0;
                        EXPECT_EQ(HeaderFrameBytes(row, layer, index, sf, padding),
                                  FrameLengthBytes(row, layer, index, sf, padding, LayerSamplesPerFrame(ID, layer),
                                                   LayerBitsPerSlot(layer)))
                            << row << " " << layer << " " << index << " " << sf << " " << padding;
                    }
}

// A header and zero bytes up to its standard length.
std::vector<uint8_t> StdFrame(const Header &h) {
    // Codes run opposite to layer numbers: code 3 is Layer I, code 1 Layer III. The length is
    // taken by ID alone, which cannot tell MPEG 2.5 from MPEG-2, so the MPEG 2.5 case below gives
    // its 144 bytes to Frame directly.
    const int layer = 4 - h.layerCode;
    return Frame(h, FrameLengthBytes(h.ID, layer, h.bitrateIndex, h.samplingFrequency, h.padding,
                                     LayerSamplesPerFrame(h.ID, layer), LayerBitsPerSlot(layer)));
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto &p : parts)
        Append(all, p);
    return all;
}

const Header kL1 = Header().Bitrate(1).Rate(0);                  // 32 bytes
const Header kL1Pad = Header().Bitrate(1).Rate(0).Pad(1);        // 36 bytes
const Header kL2 = Header().Layer(2).Bitrate(8).Rate(0).Mode(0); // 417 bytes
const Header kM2L3 = Header().Id(0).Layer(1).Bitrate(8).Rate(1); // 192 bytes
const Header kFree = Header().Bitrate(0);
const Header kFreePad = Header().Bitrate(0).Pad(1);
const Header kM25 = Header().Mpeg25().Layer(1).Bitrate(2).Rate(2); // 144 bytes
const Header kReservedRate = Header().Rate(3);
const Header kReservedLayer = Header().Layer(0);

TEST(FindFrameStart, Cases) {
    const std::vector<uint8_t> tail = Garbage(40, 0x33); // a wrong length would run into it
    struct Case {
        const char *what;
        std::vector<uint8_t> data;
        // 0 stands both for a start at the first byte and for no start found; in either case the
        // read pointer must stay put.
        int32_t skipped; // also the new read offset
    };
    // In the missing successor case, the header at 0 promises 32 bytes but no header stands at 32.
    // The scan goes on at 33, past the real frame at 10, and so settles on the next one at 42.
    const Case cases[] = {
        {"empty", {}, 0},
        {"four bytes are never enough", crafted::HeaderBytes(kL1), 0},
        {"already at the start", Concat({StdFrame(kL1), StdFrame(kL1), StdFrame(kL1), tail}), 0},
        {"one byte of garbage", Concat({Garbage(1), StdFrame(kL1), StdFrame(kL1), StdFrame(kL1), tail}), 1},
        {"47 bytes of garbage", Concat({Garbage(47), StdFrame(kL1), StdFrame(kL1), StdFrame(kL1), tail}), 47},
        {"Layer I, 36 then 32 bytes",
         Concat({Garbage(5), StdFrame(kL1Pad), StdFrame(kL1), StdFrame(kL1Pad), tail}), 5},
        {"Layer II, 417 bytes", Concat({Garbage(9), StdFrame(kL2), StdFrame(kL2), StdFrame(kL2), tail}), 9},
        {"MPEG-2 Layer III, 192 bytes",
         Concat({Garbage(3), StdFrame(kM2L3), StdFrame(kM2L3), StdFrame(kM2L3), Garbage(200)}), 3},
        {"only two frames before the end", Concat({Garbage(6), StdFrame(kL1), StdFrame(kL1)}), 6},
        {"one frame before the end", Concat({Garbage(6), StdFrame(kL1), Garbage(3)}), 6},
        {"free format with the data ending inside its search range is a start (the decoder waits)",
         Concat({Garbage(4), crafted::HeaderBytes(kFree), tail}), 4},
        {"free-format frames, each measured to its successor and confirmed by the header after that",
         Concat({Garbage(4), Frame(kFreePad, 104), Frame(kFree, 100), Frame(kFreePad, 104), Frame(kFree, 100),
                 Frame(kFreePad, 104), Garbage(700, 0x44)}),
         4},
        {"four free-format frames and a long tail: the third one's successor has no confirming header, no start",
         Concat({Garbage(4), Frame(kFreePad, 104), Frame(kFree, 100), Frame(kFreePad, 104), Frame(kFree, 100),
                 Garbage(700, 0x44)}),
         0},
        {"a lone free-format header with its whole search range after it is not a start",
         Concat({Garbage(4), crafted::HeaderBytes(kFree), Garbage(700, 0x44)}), 0},
        {"a lone free-format header is passed over",
         Concat({Garbage(2), crafted::HeaderBytes(kFreePad), Garbage(700, 0x44), StdFrame(kL1), StdFrame(kL1),
                 StdFrame(kL1), tail}),
         706},
        {"MPEG 2.5 run", Concat({Garbage(3), Frame(kM25, 144), Frame(kM25, 144), Frame(kM25, 144), tail}), 3},
        {"forbidden bit rate is a start by itself", Concat({Garbage(4), crafted::HeaderBytes(Header().Bitrate(15)), tail}),
         4},
        {"a missing successor resumes one byte after where it was expected",
         Concat({crafted::HeaderBytes(kL1), Garbage(6), StdFrame(kL1), StdFrame(kL1), StdFrame(kL1), StdFrame(kL1),
                 tail}),
         42},
        {"reserved rate is not a candidate",
         Concat({Frame(kReservedRate, 10), StdFrame(kL1), StdFrame(kL1), StdFrame(kL1), tail}), 10},
        {"only reserved rates", Concat({Frame(kReservedRate, 8), Frame(kReservedRate, 8), Frame(kReservedRate, 8)}), 0},
        {"reserved layer is not a candidate",
         Concat({Frame(kReservedLayer, 12), StdFrame(kL1), StdFrame(kL1), StdFrame(kL1), tail}), 12},
        {"garbage only", Garbage(300), 0},
    };
    for (const Case &c : cases) {
        const uint8_t *read = c.data.data();
        const uint8_t *end = c.data.data() + c.data.size();
        EXPECT_EQ(FindFrameStart(&read, end), c.skipped) << c.what;
        EXPECT_EQ(read - c.data.data(), c.skipped) << c.what;
    }
}

TEST(FindFrameStart, ShortRangesFindNothing) {
    std::vector<uint8_t> data = Concat({Garbage(1), StdFrame(kL1), StdFrame(kL1), StdFrame(kL1)});
    // At n = 5 the range holds the garbage byte and a complete header with nothing after it, which
    // is still too short.
    for (size_t n = 0; n <= 5; ++n) {
        const uint8_t *read = data.data();
        EXPECT_EQ(FindFrameStart(&read, data.data() + n), 0);
        EXPECT_EQ(read, data.data());
    }
    const uint8_t *start = data.data();
    EXPECT_EQ(FindFrameStart(&start, data.data() + 6), 1); // a header with one byte behind it
    // The distance to the end is negative here and has to count as an empty range, leaving the
    // pointer unmoved.
    const uint8_t *read = data.data() + 10;
    EXPECT_EQ(FindFrameStart(&read, data.data()), 0); // end before start
    EXPECT_EQ(read, data.data() + 10);
}

TEST(FindFrameStart, NeverLooksAtTheLastFourBytes) {
    // A lone candidate must start more than 4 bytes before end.
    const std::vector<uint8_t> data = Concat({Garbage(3), crafted::HeaderBytes(kL1), Garbage(1)});
    const uint8_t *read = data.data();
    EXPECT_EQ(FindFrameStart(&read, data.data() + data.size()), 3);
    // The first call moved the pointer to 3, so it goes back to the beginning. With the end one
    // byte earlier, the header at 3 has exactly 4 bytes left and no longer qualifies.
    read = data.data();
    EXPECT_EQ(FindFrameStart(&read, data.data() + data.size() - 1), 0);
    EXPECT_EQ(read, data.data());
}

} // namespace
