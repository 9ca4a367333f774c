// Layer III scale factors: widths, order, scfsi reuse and the LSF
// decomposition, against a plain reader over the same bits.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "layer3/layer3_decoder.h"

namespace {

// Larger than any value a case can read, as the widths go up to 5 bits (at most 31), so an
// untouched slot cannot be mistaken for a read or zeroed one.
const int kSentinel = 99;

// One granule's settings with the bit widths it should be read with. The run counts must add up to
// the number of slots from Destinations, with zero-width runs counted too.
struct Case {
    std::string name;
    int ID, gr, ch, modeExtension, compress;
    int switching, blockType, mixed;
    // Bit 3 stands for group 0 and bit 0 for group 3, so 0xA reuses groups 0 and 2.
    int scfsi; // 4 bits, band group 0 first
    // The values read, in order: (count, width).
    std::vector<std::pair<int, int>> runs;
    int preflag; // expected for LSF; -1: not checked
};

// Destination slots of the read values in order, and the slots a case writes
// as zero.
struct Slot {
    // For a long slot window is 0 and not used.
    bool isShort;
    int window, band;
};

// Rebuilds the read order from the block type alone, without looking at widths. A pure short block
// gives 12 * 3 = 36 slots; a mixed one gives 8 + 27 = 35 for ID 1 and 6 + 27 = 33 for ID 0.
std::vector<Slot> Destinations(const Case &t) {
    std::vector<Slot> d;
    const bool isShort = t.switching == 1 && t.blockType == 2;
    if (isShort) {
        const int longBands = t.mixed ? (t.ID == 1 ? 8 : 6) : 0;
        for (int b = 0; b < longBands; ++b)
            d.push_back({false, 0, b});
        // The windows vary fastest: each band's three values follow one another. Band 12 is left
        // out because it is not read but set to zero.
        for (int b = t.mixed ? 3 : 0; b < 12; ++b)
            for (int w = 0; w < 3; ++w)
                d.push_back({true, w, b});
        return d;
    }
    const int groups[5] = {0, 6, 11, 16, 21};
    for (int k = 0; k < 4; ++k) {
        // Reuse applies only to granule 1 with ID 1. With scfsi 0xA, k = 1 tests (0xA >> 2) & 1 =
        // 0, so bands 6 to 10 are read. Short blocks have returned before this point.
        const bool reused = t.ID == 1 && t.gr == 1 && ((t.scfsi >> (3 - k)) & 1);
        if (!reused)
            for (int b = groups[k]; b < groups[k + 1]; ++b)
                d.push_back({false, 0, b});
    }
    return d;
}

class ScaleFactorCases : public ::testing::TestWithParam<Case> {};

TEST_P(ScaleFactorCases, ReadInOrderWithTheirWidths) {
    const Case t = GetParam();
    int32_t error = 0;
    CLayer3Decoder decoder(&error);
    decoder.m_reservoir.Clear();
    std::vector<uint8_t> bytes(64);
    // A fixed seed makes the bytes the same in every run; unsigned overflow wraps as defined, and
    // the top byte of each state is used.
    uint32_t x = 0x2545F491u;
    for (uint8_t &b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    const uint8_t *p = bytes.data();
    decoder.m_reader.Attach(&p, p + bytes.size());
    // 64 bytes are 512 bits, well above the 122 bits of the longest case, so no read reaches the
    // end and error must stay 0.
    decoder.m_reservoir.Append(static_cast<int32_t>(bytes.size()));

    decoder.m_header.ID = t.ID;
    decoder.m_header.mode_extension = t.modeExtension;
    decoder.m_channels = 2;
    GranuleInfo &gi = decoder.m_sideInfo.ch[t.ch].gr[t.gr];
    gi.scalefac_compress = t.compress;
    gi.window_switching_flag = t.switching;
    gi.block_type = t.blockType;
    gi.mixed_block_flag = t.mixed;
    // 7 is neither of the expected values 0 and 1, so a reader that leaves preflag alone fails the
    // LSF cases.
    gi.preflag = 7;
    for (int k = 0; k < 4; ++k)
        decoder.m_sideInfo.ch[t.ch].scfsi[k] = (t.scfsi >> (3 - k)) & 1;
    ScaleFactors &sf = decoder.m_scalefac[t.ch];
    for (int &v : sf.l)
        v = kSentinel;
    for (auto &w : sf.s)
        for (int &v : w)
            v = kSentinel;

    if (t.ID == 1)
        decoder.ReadScaleFactors(t.gr, t.ch);
    else
        decoder.ReadScaleFactorsLsf(t.gr, t.ch);

    // The plain reader.
    uint32_t bit = 0;
    // Takes bits from the top of each byte down. Width 0 returns 0 and consumes nothing, which is
    // how the zero-width runs yield zeros.
    auto read = [&](int width) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i, ++bit)
            v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
        return static_cast<int>(v);
    };
    std::vector<int> values;
    for (const auto &run : t.runs)
        for (int i = 0; i < run.first; ++i)
            values.push_back(read(run.second));
    EXPECT_EQ(decoder.m_reservoir.m_bitCount, bit) << "bits read";

    const std::vector<Slot> slots = Destinations(t);
    // Stops the test on a mismatch, because the loop below indexes values by slot number.
    ASSERT_EQ(slots.size(), values.size()) << "values of the case";
    int expectedL[23], expectedS[3][13];
    for (int &v : expectedL)
        v = kSentinel;
    for (auto &w : expectedS)
        for (int &v : w)
            v = kSentinel;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].isShort)
            expectedS[slots[i].window][slots[i].band] = values[i];
        else
            expectedL[slots[i].band] = values[i];
    }
    // The band above the last read one is cleared only for the granule's own block kind: s[w][12]
    // for short and mixed, l[21] and l[22] otherwise. The other array's top entries must keep the
    // sentinel.
    if (t.switching == 1 && t.blockType == 2) {
        for (int w = 0; w < 3; ++w)
            expectedS[w][12] = 0;
    } else {
        expectedL[21] = expectedL[22] = 0;
    }
    // Every slot is compared, so reused groups and the bands of the unused block kind must still
    // hold 99.
    for (int b = 0; b < 23; ++b)
        EXPECT_EQ(sf.l[b], expectedL[b]) << "l[" << b << "]";
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 13; ++b)
            EXPECT_EQ(sf.s[w][b], expectedS[w][b]) << "s[" << w << "][" << b << "]";
    if (t.preflag >= 0) {
        EXPECT_EQ(gi.preflag, t.preflag);
    }
    EXPECT_EQ(error, 0);
}

const std::vector<std::pair<int, int>> kNone;

// Adjacent groups of equal width are merged into one run: 6 + 5 = 11 long bands with the first
// width, then 5 + 5 = 10 with the second. Reusing group 0 leaves 5 and 10, as in the start block
// case.
INSTANTIATE_TEST_SUITE_P(
    Mpeg1, ScaleFactorCases,
    ::testing::Values(
        // compress 11: slen1 3, slen2 1; scfsi has no effect in granule 0
        Case{"LongGranule0IgnoresScfsi", 1, 0, 0, 0, 11, 0, 0, 0, 0xF, {{11, 3}, {10, 1}}, -1},
        Case{"Granule1ScfsiAllReuses", 1, 1, 1, 0, 11, 0, 0, 0, 0xF, kNone, -1},
        Case{"Granule1ScfsiLastGroup", 1, 1, 0, 0, 11, 0, 0, 0, 0x1, {{11, 3}, {5, 1}}, -1},
        Case{"Granule1ScfsiGroups0And2Reused", 1, 1, 0, 0, 11, 0, 0, 0, 0xA, {{5, 3}, {5, 1}}, -1},
        Case{"CompressZeroReadsNothing", 1, 0, 0, 0, 0, 0, 0, 0, 0, {{11, 0}, {10, 0}}, -1},
        // slen1 4, slen2 3: 8 x 4 + 9 x 4 + 18 x 3 = 122 bits
        Case{"MixedCompress15", 1, 0, 0, 0, 15, 1, 2, 1, 0, {{8, 4}, {9, 4}, {18, 3}}, -1},
        Case{"ShortIgnoresScfsi", 1, 1, 0, 0, 7, 1, 2, 0, 0xF, {{18, 1}, {18, 3}}, -1},
        Case{"StartBlockUsesScfsi", 1, 1, 0, 0, 9, 1, 1, 0, 0x8, {{5, 2}, {10, 2}}, -1}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// The intensity split needs channel 1 and an odd mode extension (1 or 3) and works on half the
// compress value: 359 gives 179 and 511 gives 255. Channel 0, or extension 2, takes the normal
// split. Slots of zero-width runs must still be overwritten with 0.
INSTANTIATE_TEST_SUITE_P(
    Lsf, ScaleFactorCases,
    ::testing::Values(
        // 511: slen 3, 2, 0, 0, preflag 1, row 2 (11 + 10 long bands)
        Case{"Compress511", 0, 0, 0, 0, 511, 0, 0, 0, 0, {{11, 3}, {10, 2}}, 1},
        // c 359 < 400: slen 4, 2, 1, 3, row 0 (6, 5, 5, 5)
        Case{"Compress359", 0, 0, 0, 1, 359, 0, 0, 0, 0, {{6, 4}, {5, 2}, {5, 1}, {5, 3}}, 0},
        // 455: t 13, slen 2, 3, 3, 0, row 1, mixed (6, 9, 12, 6)
        Case{"Mixed455", 0, 0, 0, 0, 455, 1, 2, 1, 0, {{6, 2}, {9, 3}, {12, 3}, {6, 0}}, 0},
        // 300: slen 3, 3, 3, 0, row 0, short (9, 9, 9, 9)
        Case{"Short300", 0, 0, 1, 0, 300, 1, 2, 0, 0, {{9, 3}, {9, 3}, {9, 3}, {9, 0}}, 0},
        // Intensity channel, i 179: slen 4, 5, 5, 0, row 3 (7, 7, 7, 0)
        Case{"Intensity359", 0, 0, 1, 1, 359, 0, 0, 0, 0, {{7, 4}, {7, 5}, {7, 5}}, 0},
        Case{"Intensity359ModeExtension3", 0, 0, 1, 3, 359, 0, 0, 0, 0, {{7, 4}, {7, 5}, {7, 5}}, 0},
        // MS only: the normal decomposition for the right channel too
        Case{"ModeExtension2Normal359", 0, 0, 1, 2, 359, 0, 0, 0, 0, {{6, 4}, {5, 2}, {5, 1}, {5, 3}}, 0},
        // Intensity, i 200: row 4, slen 1, 1, 0, short (12, 9, 9, 6)
        Case{"IntensityShort400", 0, 0, 1, 1, 400, 1, 2, 0, 0, {{12, 1}, {9, 1}, {9, 0}, {6, 0}}, 0},
        // Intensity, i 250: row 5, slen 2, 0, mixed (6, 18, 9, 0)
        Case{"IntensityMixed500", 0, 0, 1, 1, 500, 1, 2, 1, 0, {{6, 2}, {18, 0}, {9, 0}}, 0},
        // i 255 has no decomposition: nothing is read, preflag 0
        Case{"Intensity510", 0, 0, 1, 1, 510, 0, 0, 0, 0, {{21, 0}}, 0},
        Case{"Intensity511Short", 0, 0, 1, 3, 511, 1, 2, 0, 0, {{36, 0}}, 0}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(LsfScaleFactors, BufferClearedBeforeEachRead) {
    int32_t error = 0;
    CLayer3Decoder decoder(&error);
    decoder.m_reservoir.Clear();
    decoder.m_header.ID = 0;
    // Stale values that the call has to clear. A compress value of 0 gives zero widths, so no bits
    // are consumed and the empty reservoir is enough.
    for (int32_t &v : decoder.m_lsfScalefac)
        v = 5;
    decoder.m_sideInfo.ch[0].gr[0].scalefac_compress = 0;
    decoder.ReadLsfScaleFactorData(0, 0);
    for (int32_t v : decoder.m_lsfScalefac)
        EXPECT_EQ(v, 0);
    EXPECT_EQ(decoder.m_reservoir.m_bitCount, 0u);
}

} // namespace
