// Decoding a granule's spectrum with DecodeHuffmanSpectrum: region tables,
// count1 region, the correction of a last quadruple that overran the
// granule's bits, stuffing, the zero fill, the limits on broken side
// information, and the lazy allocation of the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/memory.h"
#include "huffman_codebook.h"
#include "layer3/band_tables.h"
#include "layer3/layer3_decoder.h"
#include "mpegaudio.h"

namespace {

using huffman_test::Codebook;

const int kCh = 1, kGr = 1; // any slot of the side information will do
const int32_t kSentinel = 12345;
const float kFloatSentinel = 1234.5f;

bool IsEmptyTable(int t) { return t == 0 || t == 4 || t == 14; }

struct Regions {
    int region1, region2, bigEnd;
};

// The region boundaries as an encoder lays them out.
Regions RegionsOf(const GranuleInfo &gi, int set) {
    const int bigEnd = std::min(2 * gi.big_values, 576);
    if (gi.window_switching_flag == 1 && gi.block_type == 2)
        return {36, 576, bigEnd};
    const int *l = kScaleFactorBands[set].l;
    const int second = gi.region0_count + gi.region1_count + 2;
    return {l[gi.region0_count + 1], second <= 22 ? l[second] : 576, bigEnd};
}

int TableAt(const GranuleInfo &gi, const Regions &r, int line) {
    return gi.table_select[line < r.region1 ? 0 : line < r.region2 ? 1 : 2];
}

// Big-values pairs up to bigEnd, then count1 quadruples up to count1End.
std::string Encode(const GranuleInfo &gi, int set, const std::vector<int> &lines, int count1End) {
    const Codebook &book = Codebook::Get();
    const Regions r = RegionsOf(gi, set);
    std::string bits;
    for (int i = 0; i < r.bigEnd; i += 2) {
        const int t = TableAt(gi, r, i);
        if (!IsEmptyTable(t))
            bits += book.Pair(t, lines[i], lines[i + 1]);
    }
    for (int i = r.bigEnd; i < count1End; i += 4)
        bits += book.Quad(32 + gi.count1table_select, lines[i], lines[i + 1], lines[i + 2], lines[i + 3]);
    return bits;
}

std::string RandomBits(std::mt19937 &rng, size_t n) {
    std::string bits;
    for (size_t i = 0; i < n; ++i)
        bits += rng() & 1 ? '1' : '0';
    return bits;
}

// Lines that the encoder can code: in the big-values region within the range of
// each line's table (often small, sometimes escaped), then quadruples of -1, 0, 1.
std::vector<int> RandomLines(std::mt19937 &rng, const GranuleInfo &gi, int set, int count1End) {
    const Codebook &book = Codebook::Get();
    const Regions r = RegionsOf(gi, set);
    std::vector<int> lines(576, 0);
    for (int i = 0; i < r.bigEnd; ++i) {
        const int t = TableAt(gi, r, i);
        if (IsEmptyTable(t))
            continue;
        const int xlen = book.Table(t).xlen, linbits = book.Table(t).linbits;
        int value;
        switch (rng() % 4) {
        case 0: value = 0; break;
        case 1: value = int(rng() % std::min(xlen, 3)); break;
        case 2: value = int(rng() % xlen); break;
        default: value = linbits != 0 ? xlen - 1 + int(rng() % (1u << linbits)) : int(rng() % xlen); break;
        }
        lines[i] = rng() & 1 ? -value : value;
    }
    for (int i = r.bigEnd; i < count1End; ++i)
        lines[i] = int(rng() % 3) - 1;
    return lines;
}

GranuleInfo LongBlock(int big_values, int t0, int t1, int t2, int region0, int region1, int count1table = 0) {
    GranuleInfo gi{};
    gi.big_values = big_values;
    gi.table_select[0] = t0;
    gi.table_select[1] = t1;
    gi.table_select[2] = t2;
    gi.region0_count = region0;
    gi.region1_count = region1;
    gi.count1table_select = count1table;
    return gi;
}

GranuleInfo SwitchedBlock(int big_values, int block_type, int mixed, int t0, int t1, int t2) {
    GranuleInfo gi = LongBlock(big_values, t0, t1, t2, 0, 0);
    gi.window_switching_flag = 1;
    gi.block_type = block_type;
    gi.mixed_block_flag = mixed;
    // Derived as the side-information reader does.
    gi.region0_count = block_type == 2 && mixed == 0 ? 8 : 7;
    gi.region1_count = 20 - gi.region0_count;
    return gi;
}

class HuffmanSpectrumTest : public huffman_test::ReservoirFixture {
protected:
    // Loads part 2 (part2 bits), then the Huffman bits, then trailing bits of the next
    // granule; reads part 2 as the scale-factor reader would, and decodes the spectrum.
    void Run(const GranuleInfo &gi, int ID, int sf, const std::string &part2, const std::string &huffman,
             int part2_3_length, const std::string &next = "1011001110001111") {
        Load(part2 + huffman + next);
        Decoder().m_header.ID = ID;
        Decoder().m_header.sampling_frequency = sf;
        Decoder().m_sideInfo.ch[kCh].gr[kGr] = gi;
        Decoder().m_sideInfo.ch[kCh].gr[kGr].part2_3_length = part2_3_length;
        std::fill(Decoder().m_huffLines, Decoder().m_huffLines + 576, kSentinel);
        const uint32_t part2Start = Decoder().m_reservoir.m_bitCount;
        for (size_t i = 0; i < part2.size(); i += 4)
            Decoder().m_reservoir.ReadBits(uint32_t(std::min<size_t>(4, part2.size() - i)));
        ASSERT_EQ(Decoder().DecodeHuffmanSpectrum(kCh, kGr, part2Start), 1);
        EXPECT_EQ(Decoder().m_reservoir.m_bitCount, part2Start + uint32_t(part2_3_length));
        EXPECT_EQ(Decoder().m_lookaheadBits, 0);
    }

    void ExpectLines(const std::vector<int> &expected, const char *what) {
        for (int i = 0; i < 576; ++i)
            ASSERT_EQ(Decoder().m_huffLines[i], expected[i]) << what << ": line " << i;
    }

    // The array behind m_huffLines; a store past line 575 would land here.
    void GuardBehindLines() { std::fill(Decoder().m_reordered, Decoder().m_reordered + 576, kFloatSentinel); }
    void ExpectGuardIntact() {
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(Decoder().m_reordered[i], kFloatSentinel) << i;
    }
};

struct RoundTrip {
    const char *what;
    GranuleInfo gi;
    int ID, sf;
    int count1Quads;
    int stuffing;
};

class HuffmanRoundTripTest : public HuffmanSpectrumTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(HuffmanRoundTripTest, DecodesWhatWasEncoded) {
    const RoundTrip &c = GetParam();
    const int set = c.ID * 3 + c.sf;
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) { // the first round fills the caches
        const int count1End = std::min(576, RegionsOf(c.gi, set).bigEnd + 4 * c.count1Quads);
        const std::vector<int> lines = RandomLines(rng, c.gi, set, count1End);
        const std::string huffman = Encode(c.gi, set, lines, count1End) + RandomBits(rng, size_t(c.stuffing));
        Run(c.gi, c.ID, c.sf, RandomBits(rng, 37), huffman, 37 + int(huffman.size()));
        // Bits after the count1 region decode as further quadruples while lines remain;
        // once line 576 is reached they are skipped.
        const int checked = c.stuffing == 0 ? 576 : count1End;
        for (int i = 0; i < checked; ++i)
            ASSERT_EQ(Decoder().m_huffLines[i], lines[i]) << c.what << ": line " << i;
        EXPECT_EQ(m_error, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Granules, HuffmanRoundTripTest,
    ::testing::Values(
        RoundTrip{"long, 44.1 kHz, three small tables", LongBlock(100, 1, 5, 13, 3, 4), 1, 0, 20, 0},
        RoundTrip{"long, 48 kHz, escape tables, count1 B", LongBlock(200, 16, 24, 31, 7, 5, 1), 1, 1, 30, 0},
        RoundTrip{"long, 32 kHz, more bits after count1", LongBlock(150, 2, 7, 10, 5, 3), 1, 2, 10, 11},
        RoundTrip{"long, LSF 22.05 kHz", LongBlock(150, 3, 8, 11, 5, 3), 0, 0, 25, 0},
        RoundTrip{"long, LSF 16 kHz, escapes", LongBlock(180, 6, 20, 27, 4, 6, 1), 0, 2, 15, 0},
        RoundTrip{"short block: table 0 to line 36, table 1 after, table 2 unused",
                  SwitchedBlock(120, 2, 0, 15, 23, 13), 1, 0, 40, 0},
        RoundTrip{"mixed block", SwitchedBlock(200, 2, 1, 12, 9, 13), 0, 1, 20, 0},
        RoundTrip{"start block: region 1 from line 36 to the end", SwitchedBlock(220, 1, 0, 6, 9, 0), 1, 2, 10, 0},
        RoundTrip{"all 576 lines in big values", LongBlock(288, 24, 13, 30, 2, 2), 1, 0, 0, 0},
        RoundTrip{"stuffing after line 576", LongBlock(250, 21, 11, 28, 6, 2), 1, 1, 19, 13},
        RoundTrip{"everything in count1", LongBlock(0, 5, 5, 5, 2, 2, 1), 1, 1, 144, 0},
        RoundTrip{"region counts reach the last band", LongBlock(288, 5, 12, 16, 13, 7), 1, 0, 0, 0}));

TEST_F(HuffmanSpectrumTest, BigValuesZeroAndNoHuffmanBitsGiveSilence) {
    Run(LongBlock(0, 13, 13, 13, 3, 3), 1, 0, std::string(25, '1'), "", 25, "0000000000000000");
    ExpectLines(std::vector<int>(576, 0), "big_values 0");
}

TEST_F(HuffmanSpectrumTest, EmptyTablesZeroTheirRegionsAndUseNoBits) {
    const GranuleInfo gi = LongBlock(100, 0, 4, 14, 3, 4); // regions 0-15, 16-43, 44-199
    std::vector<int> lines(576, 0);
    const int quads[3][4] = {{1, -1, 0, 1}, {0, 0, -1, 0}, {1, 1, 1, 1}};
    std::string bits;
    for (int q = 0; q < 3; ++q) {
        std::copy(quads[q], quads[q] + 4, lines.begin() + 200 + 4 * q);
        bits += Codebook::Get().Quad(32, quads[q][0], quads[q][1], quads[q][2], quads[q][3]);
    }
    Run(gi, 1, 0, "101", bits, 3 + int(bits.size()));
    ExpectLines(lines, "tables 0, 4, 14");
}

// Region boundary indices past the long-block band list stand for the end of the
// spectrum: table_select[2] (here table 0, which reads nothing) is never used.
TEST_F(HuffmanSpectrumTest, RegionPastTheBandListEndsAtTheSpectrumEnd) {
    const int counts[][2] = {{15, 7}, {15, 6}, {14, 7}, {13, 7}};
    std::mt19937 rng(3);
    for (const auto &count : counts) {
        GranuleInfo gi = LongBlock(288, 5, 12, 12, count[0], count[1]);
        const std::vector<int> lines = RandomLines(rng, gi, 3, 576);
        const std::string bits = Encode(gi, 3, lines, 576);
        gi.table_select[2] = 0;
        Run(gi, 1, 0, "", bits, int(bits.size()));
        ExpectLines(lines, "region counts past the band list");
    }
}

TEST_F(HuffmanSpectrumTest, QuadrupleOverrunningTheGranuleIsDroppedAndTheReaderRewound) {
    const GranuleInfo gi = LongBlock(4, 1, 1, 1, 3, 3); // lines 0-7 in table 1
    std::vector<int> lines = {1, 0, -1, 1, 0, 0, 0, -1, /* count1 */ 1, 0, 0, -1, 0, 1, 1, 1};
    lines.resize(576, 0);
    const std::string bits = Encode(gi, 3, lines, 16);
    // The last quadruple, code and sign bits, ends 3 bits after the granule.
    Run(gi, 1, 0, "1100", bits, 4 + int(bits.size()) - 3);
    std::fill(lines.begin() + 12, lines.begin() + 16, 0);
    ExpectLines(lines, "overrun");
}

TEST_F(HuffmanSpectrumTest, BigValuesOverrunningTheGranuleLoseTheirLastFourLines) {
    const GranuleInfo gi = LongBlock(10, 1, 1, 1, 3, 3);
    std::vector<int> lines(576, 0);
    for (int i = 0; i < 20; ++i)
        lines[i] = i % 3 == 0 ? -1 : 1;
    const std::string bits = Encode(gi, 3, lines, 20);
    Run(gi, 1, 0, "", bits, int(bits.size()) - 2);
    std::fill(lines.begin() + 16, lines.begin() + 20, 0);
    ExpectLines(lines, "big-values overrun");
}

// Part 2 alone already passes the granule's end: the fill index would drop below 0.
TEST_F(HuffmanSpectrumTest, ZeroFillStartsAtLineZeroWhenTheGranuleEndsInPartTwo) {
    for (int bigValues : {0, 1}) {
        const GranuleInfo gi = LongBlock(bigValues, 1, 1, 1, 3, 3);
        Run(gi, 1, 0, std::string(30, '1'), "0000", 10);
        ExpectLines(std::vector<int>(576, 0), "granule ends in part 2");
    }
}

// big_values above 288 stops the big-values region at line 576.
TEST_F(HuffmanSpectrumTest, BigValuesAbove288StopAtTheSpectrumEnd) {
    std::mt19937 rng(11);
    GranuleInfo gi = LongBlock(288, 13, 13, 13, 3, 3);
    const std::vector<int> lines = RandomLines(rng, gi, 3, 576);
    const std::string bits = Encode(gi, 3, lines, 576);
    gi.big_values = 300;
    GuardBehindLines();
    Run(gi, 1, 0, "01", bits, 2 + int(bits.size()), Codebook::Get().Pair(13, 7, 7) + Codebook::Get().Pair(13, 9, 9));
    ExpectLines(lines, "big_values 300");
    ExpectGuardIntact();
}

// With an odd big_values the last quadruple starts at line 574: only v and w are stored.
TEST_F(HuffmanSpectrumTest, LastQuadrupleStoresNothingPastLine575) {
    std::mt19937 rng(5);
    const GranuleInfo gi = LongBlock(287, 7, 7, 7, 3, 3);
    std::vector<int> lines = RandomLines(rng, gi, 3, 574);
    std::string bits = Encode(gi, 3, lines, 574) + Codebook::Get().Quad(32, 1, -1, 1, -1);
    lines[574] = 1;
    lines[575] = -1;
    GuardBehindLines();
    Run(gi, 1, 0, "", bits, int(bits.size()));
    ExpectLines(lines, "quadruple at line 574");
    ExpectGuardIntact();

    // The same quadruple one bit past the granule's end is dropped.
    Run(gi, 1, 0, "", bits, int(bits.size()) - 1);
    lines[574] = lines[575] = 0;
    ExpectLines(lines, "quadruple at line 574, overrun");
    ExpectGuardIntact();
}

// The look-ahead and the stuffing read the stored bytes as a bit-by-bit reader
// would: up to the byte after the last one stored without an error, beyond it
// with the reservoir's error.
TEST_F(HuffmanSpectrumTest, ReadingPastTheStoredBytesIsTheReservoirsError) {
    const Codebook &book = Codebook::Get();
    const GranuleInfo gi = LongBlock(2, 1, 1, 1, 3, 3);
    const std::string bits = book.Pair(1, 1, -1) + book.Pair(1, 0, 0); // 6 bits
    // The granule's end right after the pairs; 2 bits later, where a count1
    // quadruple of the zero bits beyond (9 bits) overruns it and is dropped,
    // having read into the byte after the stored one; further on, where the
    // quadruples and their look-ahead read beyond that byte.
    const struct {
        int part2_3_length;
        bool overrun;
    } cases[] = {{6, false}, {8, false}, {16, true}, {40, true}};
    for (const auto &c : cases) {
        CMainDataReservoir &r = Decoder().m_reservoir;
        Load(bits + "00"); // one byte stored
        ASSERT_EQ(r.m_writeCount, 1u);
        m_error = MPEGAUDIO_E_HUFFMAN; // the reservoir's code replaces any other
        Decoder().m_header.ID = 1;
        Decoder().m_header.sampling_frequency = 0;
        Decoder().m_sideInfo.ch[kCh].gr[kGr] = gi;
        Decoder().m_sideInfo.ch[kCh].gr[kGr].part2_3_length = c.part2_3_length;
        ASSERT_EQ(Decoder().DecodeHuffmanSpectrum(kCh, kGr, 0), 1);
        EXPECT_EQ(m_error, c.overrun ? MPEGAUDIO_E_RESERVOIR : MPEGAUDIO_E_HUFFMAN) << c.part2_3_length;
        EXPECT_EQ(r.m_bitCount, uint32_t(c.part2_3_length));
        EXPECT_EQ(Decoder().m_huffLines[0], 1);
        EXPECT_EQ(Decoder().m_huffLines[1], -1);
    }
}

// What one decoding leaves: the lines, the reservoir's position and state,
// the error, and the requantized lines (their bits).
struct Outcome {
    std::vector<int32_t> lines;
    std::vector<uint32_t> xr;
    uint32_t bitCount, bitsLeft, curByte;
    int32_t readIndex, error;
    // Lines requantized while decoded are not kept as integers.
    bool Matches(const Outcome &o, bool keptLines) const {
        return (!keptLines || lines == o.lines) && xr == o.xr && bitCount == o.bitCount && bitsLeft == o.bitsLeft &&
               curByte == o.curByte && readIndex == o.readIndex && error == o.error;
    }
};

enum class Way { kPlain, kWide, kWideRequantized };

// Decodes the spectrum one way, then requantizes it with Requantize (or
// takes the lines requantized while decoded).
Outcome DecodeOnce(const std::string &bits, const GranuleInfo &gi, const ScaleFactors &sf, int sf_index, int part2,
                   Way way) {
    int32_t error = 0;
    WithFrameBuffers<CLayer3Decoder> decoder(&error);
    CMainDataReservoir &r = decoder.m_reservoir;
    huffman_test::LoadBits(r, bits);
    decoder.m_header.ID = 1;
    decoder.m_header.sampling_frequency = sf_index;
    decoder.m_sideInfo.ch[kCh].gr[kGr] = gi;
    decoder.m_scalefac[kCh] = sf;
    for (int i = 0; i < part2; ++i)
        r.ReadBit();
    std::fill(decoder.m_huffLines, decoder.m_huffLines + 576, kSentinel);
    float *xr = decoder.m_xr[kCh];
    std::fill(xr, xr + 576, kFloatSentinel);
    if (way == Way::kWideRequantized) {
        LineScales scales;
        decoder.RequantizeScales(&gi, kCh, &scales);
        decoder.DecodeHuffmanSpectrum(kCh, kGr, 0, false, xr, &scales);
    } else {
        decoder.DecodeHuffmanSpectrum(kCh, kGr, 0, way == Way::kPlain);
        decoder.Requantize(xr, &gi, kCh);
    }
    std::vector<uint32_t> xrBits(576);
    std::memcpy(xrBits.data(), xr, sizeof(float) * 576);
    return {std::vector<int32_t>(decoder.m_huffLines, decoder.m_huffLines + 576), xrBits, r.m_bitCount, r.m_bitsLeft,
            r.m_curByte, r.m_readIndex, error};
}

// The wide lookups (one or two whole pairs, or quadruples, per look-up), and
// the requantization done as they decode, against one 8-bit lookup per code
// word followed by Requantize: every table in every region, on encoded lines
// and on random bits (illegal codes, granules that end inside a code word,
// reads past the stored bytes), with random gains and scale factors, give
// the same lines, requantized lines, position and error.
TEST(HuffmanWideLookups, MatchThePlainDecoding) {
    ASSERT_TRUE(Codebook::Get().Loaded()) << "data/huffman_codes.tsv not found";
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        const int t = round % 32; // each table in region 0, others at random
        const int bigValues = rng() % 8 == 0 ? 300 : int(rng() % 289);
        GranuleInfo gi = rng() % 4 == 0
                             ? SwitchedBlock(bigValues, 2, int(rng() % 2), t, int(rng() % 32), int(rng() % 32))
                             : LongBlock(bigValues, t, int(rng() % 32), int(rng() % 32), int(rng() % 16),
                                         int(rng() % 8), int(rng() % 2));
        gi.count1table_select = int(rng() % 2);
        const int sf = int(rng() % 3);
        const int part2 = int(rng() % 60);
        std::string bits = RandomBits(rng, size_t(part2));
        if (round % 2 == 0 && bigValues <= 288) {
            const int bigEnd = RegionsOf(gi, sf + 3).bigEnd;
            // Often no quadruples: the last look-up is then a big-values one.
            const int quads = rng() % 2 == 0 ? 0 : int(rng() % 80);
            const int count1End = bigEnd + 4 * std::min(quads, (576 - bigEnd) / 4);
            bits += Encode(gi, sf + 3, RandomLines(rng, gi, sf + 3, count1End), count1End);
        } else {
            bits += RandomBits(rng, rng() % 4000);
        }
        // The granule's end anywhere near the bits' end; sometimes bytes are
        // missing from the reservoir.
        const int length = std::max(0, int(bits.size()) - part2 + (rng() % 2 == 0 ? 0 : int(rng() % 40) - 20));
        gi.part2_3_length = length;
        bits += RandomBits(rng, 64);
        if (rng() % 3 == 0)
            bits.resize(std::min(bits.size(), size_t(part2 + length) + rng() % 24));
        gi.global_gain = int(rng() % 256);
        gi.scalefac_scale = int(rng() % 2);
        gi.preflag = int(rng() % 2);
        for (int w = 0; w < 3; ++w)
            gi.subblock_gain[w] = int(rng() % 8);
        ScaleFactors scalefac{};
        for (int32_t &v : scalefac.l)
            v = int(rng() % 16);
        for (auto &window : scalefac.s)
            for (int32_t &v : window)
                v = int(rng() % 16);
        const Outcome plain = DecodeOnce(bits, gi, scalefac, sf, part2, Way::kPlain);
        for (Way way : {Way::kWide, Way::kWideRequantized}) {
            const Outcome wide = DecodeOnce(bits, gi, scalefac, sf, part2, way);
            ASSERT_TRUE(plain.Matches(wide, way != Way::kWideRequantized)) << "round " << round << ", way " << int(way) << ", table " << t
                                       << ", big_values " << bigValues << ", error " << plain.error << " / "
                                       << wide.error << ", position " << plain.bitCount << " / " << wide.bitCount
                                       << (plain.xr == wide.xr ? "" : ", requantized lines differ");
        }
    }
}

// The tables are constant: a fresh decoder's first spectrum allocates nothing.
TEST(HuffmanAllocation, DecodingAllocatesNothing) {
    if (!AllocHooks::Available())
        GTEST_SKIP() << "allocator hooks not built in";
    AllocHooks::ResetCounters();
    {
        int32_t error = 0;
        WithFrameBuffers<CLayer3Decoder> decoder(&error);
        decoder.m_reservoir.Clear();
        const std::string bits = Codebook::Get().Pair(1, 1, -1) + Codebook::Get().Pair(1, 0, 1);
        for (size_t i = 0; i < bits.size(); ++i)
            decoder.m_reservoir.m_buffer[i / 8] |= (bits[i] == '1' ? 0x80u : 0u) >> (i % 8);
        decoder.m_reservoir.m_writeCount = 2;
        GranuleInfo &gi = decoder.m_sideInfo.ch[0].gr[0];
        gi = LongBlock(2, 1, 1, 1, 3, 3);
        gi.part2_3_length = int(bits.size());
        decoder.m_header.ID = 1;
        std::fill(decoder.m_huffLines, decoder.m_huffLines + 576, kSentinel);

        AllocHooks::FailFrom(1);
        EXPECT_EQ(decoder.DecodeHuffmanSpectrum(0, 0, 0), 1);
        AllocHooks::FailFrom(0);
        EXPECT_EQ(AllocHooks::AllocationCount(), 0);
        EXPECT_EQ(decoder.m_huffLines[0], 1);
        EXPECT_EQ(decoder.m_huffLines[1], -1);
        EXPECT_EQ(decoder.m_huffLines[2], 0);
        EXPECT_EQ(decoder.m_huffLines[3], 1);
        EXPECT_EQ(decoder.m_reservoir.m_bitCount, uint32_t(bits.size()));
        EXPECT_EQ(error, 0);
    }
    EXPECT_EQ(AllocHooks::LiveBlocks(), 0);
}

} // namespace
