// Layer III side information of both versions and the main-data length.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "layer3/layer3_decoder.h"
#include "stream/frame_header.h"
#include "mpegaudio.h"

#include "crafted_stream.h"

namespace {

using crafted::BitWriter;

// The values PutGranule writes and ExpectGranule compares with the decoder's GranuleInfo. Which
// members reach the bitstream depends on window_switching_flag and on the version, so a test may
// set members that are never written.
struct Granule {
    int part2_3_length, big_values, global_gain, scalefac_compress;
    int window_switching_flag, block_type, mixed_block_flag;
    int table_select[3], subblock_gain[3], region0_count, region1_count;
    int preflag, scalefac_scale, count1table_select;
};

// Writes one granule of one channel in bitstream order. The length is fixed per version: 59 bits
// for MPEG-1 and 63 for LSF, which has a scalefac_compress five bits wider but no preflag. The
// side information sizes in the tests below rest on these two sums.
void PutGranule(BitWriter &w, const Granule &g, bool lsf) {
    w.Put(g.part2_3_length, 12);
    w.Put(g.big_values, 9);
    w.Put(g.global_gain, 8);
    w.Put(g.scalefac_compress, lsf ? 9 : 4);
    w.Put(g.window_switching_flag, 1);
    // Both branches write 22 bits (2 + 1 + 10 + 9 against 15 + 4 + 3), so the flag never shifts
    // the fields behind them. A switched granule carries neither a third table nor region counts.
    if (g.window_switching_flag) {
        w.Put(g.block_type, 2);
        w.Put(g.mixed_block_flag, 1);
        w.Put(g.table_select[0], 5);
        w.Put(g.table_select[1], 5);
        for (int i = 0; i < 3; ++i)
            w.Put(g.subblock_gain[i], 3);
    } else {
        for (int i = 0; i < 3; ++i)
            w.Put(g.table_select[i], 5);
        w.Put(g.region0_count, 4);
        w.Put(g.region1_count, 3);
    }
    if (!lsf)
        w.Put(g.preflag, 1);
    w.Put(g.scalefac_scale, 1);
    w.Put(g.count1table_select, 1);
}

// A distinct, legal granule per (g, c) so that misplaced fields show.
Granule MakeGranule(int g, int c, bool switching, int blockType, int mixed) {
    // k runs from 0 to 3 over two granules and two channels. Granule 1 of channel 0 has k = 2,
    // hence part2_3_length 1002 and big_values 102. The offsets keep the largest values within
    // their bit widths, such as region1_count 4 in 3 bits.
    const int k = 2 * g + c;
    Granule gr = {};
    gr.part2_3_length = 1000 + k;
    gr.big_values = 100 + k;
    gr.global_gain = 150 + k;
    gr.scalefac_compress = 5 + k;
    gr.window_switching_flag = switching ? 1 : 0;
    gr.block_type = blockType;
    gr.mixed_block_flag = mixed;
    gr.table_select[0] = 1 + k;
    gr.table_select[1] = 10 + k;
    gr.table_select[2] = 20 + k;
    gr.subblock_gain[0] = k & 7;
    gr.subblock_gain[1] = (k + 1) & 7;
    gr.subblock_gain[2] = (k + 2) & 7;
    gr.region0_count = 3 + k;
    gr.region1_count = 1 + k;
    // One-bit fields can't be distinct for four granules. preflag and count1table_select are
    // opposite for each k, so reading one in place of the other shows in MPEG-1.
    gr.preflag = k & 1;
    gr.scalefac_scale = (k >> 1) & 1;
    gr.count1table_select = (k + 1) & 1;
    return gr;
}

// A decoder together with its error variable and input. Fill bytes before calling Start or Locate,
// since both take their pointers from it.
struct Fixture {
    int32_t error = 0;
    // Declared after error, whose address it takes, so error is already 0 when the decoder is
    // constructed.
    CLayer3Decoder decoder{&error};
    std::vector<uint8_t> bytes;

    // Attaches the reader to bytes and parses the header at their start.
    void Start(int channels) {
        const uint8_t *p = bytes.data();
        decoder.m_reader.Attach(&p, p + bytes.size());
        // The 12 sync bits have to be consumed before ParseHeader reads the fields behind them.
        // Afterwards the reader stands at bit 32, which the bit-count checks of the tests build
        // on.
        decoder.m_reader.FindSync(0xFFF, 12);
        decoder.m_reader.ParseHeader(decoder.m_pHeader);
        // The channel count comes from the test, not from the header, so it must agree with the
        // mode passed to PutHeader: 1 for mode 3, otherwise 2.
        decoder.m_channels = channels;
    }

    // Finds the frame at the start of bytes as the frame pipeline does,
    // which measures its length and leaves the reader behind its header.
    void Locate(int channels) {
        // Starting at -1 makes the check for offset 0 fail if LocateFrame leaves the value
        // untouched.
        int32_t offset = -1, frameBytes = 0;
        EXPECT_EQ(decoder.LocateFrame(bytes.data(), bytes.data() + bytes.size(), &offset, &frameBytes), 1);
        EXPECT_EQ(offset, 0);
        decoder.m_channels = channels;
    }
};

// Header bytes for layer III: ID, bitrate index, sampling frequency, mode.
void PutHeader(BitWriter &w, int ID, int bitrateIndex, int sf, int mode, int protectedFrame = 0, int padding = 0,
               int modeExtension = 0) {
    // The fields add up to 32 bits, so whatever the test writes next starts on a byte boundary.
    w.Put(0xFFF, 12);
    w.Put(ID, 1);
    w.Put(1, 2); // layer III
    // The bit is inverted: 0 announces a check word. The word itself is not written here, so a
    // test that sets protectedFrame gets just the announcement.
    w.Put(protectedFrame ? 0 : 1, 1);
    w.Put(bitrateIndex, 4);
    w.Put(sf, 2);
    w.Put(padding, 1);
    w.Put(0, 1);
    w.Put(mode, 2);
    w.Put(modeExtension, 2);
    w.Put(0, 4);
}

// Compares what the granule's branch really transmits. Under window switching the region counts
// are derived, not read, so they are left to the DerivedRegions tests.
void ExpectGranule(const GranuleInfo &gi, const Granule &g, bool lsf) {
    EXPECT_EQ(gi.part2_3_length, g.part2_3_length);
    EXPECT_EQ(gi.big_values, g.big_values);
    EXPECT_EQ(gi.global_gain, g.global_gain);
    EXPECT_EQ(gi.scalefac_compress, g.scalefac_compress);
    EXPECT_EQ(gi.window_switching_flag, g.window_switching_flag);
    EXPECT_EQ(gi.table_select[0], g.table_select[0]);
    EXPECT_EQ(gi.table_select[1], g.table_select[1]);
    if (g.window_switching_flag) {
        EXPECT_EQ(gi.block_type, g.block_type);
        EXPECT_EQ(gi.mixed_block_flag, g.mixed_block_flag);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(gi.subblock_gain[i], g.subblock_gain[i]);
    } else {
        // No block type is transmitted in this branch, so the decoder has to set 0 itself.
        EXPECT_EQ(gi.block_type, 0);
        EXPECT_EQ(gi.table_select[2], g.table_select[2]);
        EXPECT_EQ(gi.region0_count, g.region0_count);
        EXPECT_EQ(gi.region1_count, g.region1_count);
    }
    // LSF has no preflag bit, so MakeGranule's value was never written and can't be expected back.
    if (!lsf) {
        EXPECT_EQ(gi.preflag, g.preflag);
    }
    EXPECT_EQ(gi.scalefac_scale, g.scalefac_scale);
    EXPECT_EQ(gi.count1table_select, g.count1table_select);
}

// sideBits is the length of the side information without the header. MPEG-1 mono: 9 + 5 private +
// 4 scfsi + 2 * 59 = 136. LSF stereo: 8 + 2 private + 2 * 63 = 136.
struct LayoutCase {
    int ID, channels, sideBits;
    bool switching;
    int blockType, mixed;
};

class SideInfoLayout : public ::testing::TestWithParam<LayoutCase> {};

// Writes side information with known values, reads it back through the function for the version,
// and checks both the fields and the final bit position.
TEST_P(SideInfoLayout, FieldsLandInTheirGranuleAndChannel) {
    const LayoutCase t = GetParam();
    const bool lsf = t.ID == 0;
    BitWriter w;
    PutHeader(w, t.ID, 9, 0, t.channels == 1 ? 3 : 0);
    // 0x1A5 needs all 9 bits, so a reader taking 8 bits as in LSF would return another value.
    w.Put(lsf ? 0xA5 : 0x1A5, lsf ? 8 : 9); // main_data_begin
    const int privateBits = lsf ? (t.channels == 1 ? 1 : 2) : (t.channels == 1 ? 5 : 3);
    w.Put(1, privateBits);
    // The two patterns differ in each bit, so swapped channels show. The first bit written belongs
    // to scfsi[0]: 0x9 gives 1, 0, 0, 1.
    int scfsi[2] = {0x9, 0x6};
    if (!lsf)
        for (int c = 0; c < t.channels; ++c)
            w.Put(scfsi[c], 4);
    const int granules = lsf ? 1 : 2;
    Granule expected[2][2];
    // In the bitstream the channels alternate within a granule, while the decoder stores granules
    // within a channel. The nesting here must stay granule first.
    for (int g = 0; g < granules; ++g)
        for (int c = 0; c < t.channels; ++c) {
            expected[g][c] = MakeGranule(g, c, t.switching, t.blockType, t.mixed);
            PutGranule(w, expected[g][c], lsf);
        }
    // Checks the test's own stream before the decoder sees it, so that a mistake in PutGranule is
    // not taken for a decoder error.
    ASSERT_EQ(static_cast<int>(w.Bits()), 32 + t.sideBits);
    w.Put(0xFF, 8); // the next byte must not be consumed

    Fixture f;
    f.bytes = w.Bytes();
    f.Start(t.channels);
    if (lsf)
        f.decoder.ReadSideInfoLsf();
    else
        f.decoder.ReadSideInfo();
    EXPECT_EQ(f.decoder.m_reader.m_bitCount, 32 + t.sideBits);
    EXPECT_EQ(f.error, 0);
    const SideInfo &si = f.decoder.m_sideInfo;
    EXPECT_EQ(si.main_data_begin, lsf ? 0xA5 : 0x1A5);
    EXPECT_EQ(si.private_bits, 1);
    for (int c = 0; c < t.channels; ++c) {
        if (!lsf) {
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(si.ch[c].scfsi[k], (scfsi[c] >> (3 - k)) & 1);
        }
        for (int g = 0; g < granules; ++g)
            ExpectGranule(si.ch[c].gr[g], expected[g][c], lsf);
        // The second granule was never written to the stream, so it must still hold the 0 it had
        // before the call.
        if (lsf) {
            EXPECT_EQ(si.ch[c].gr[1].part2_3_length, 0) << "LSF reads one granule";
        }
    }
    // 1001 is 1000 + k for granule 0 of channel 1. With one channel the second must stay
    // untouched.
    EXPECT_EQ(si.ch[1].gr[0].part2_3_length, t.channels == 2 ? 1001 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SideInfoLayout,
                         ::testing::Values(LayoutCase{1, 1, 136, false, 0, 0}, LayoutCase{1, 2, 256, false, 0, 0},
                                           LayoutCase{1, 2, 256, true, 2, 1}, LayoutCase{1, 1, 136, true, 3, 0},
                                           LayoutCase{0, 1, 72, false, 0, 0}, LayoutCase{0, 2, 136, false, 0, 0},
                                           LayoutCase{0, 2, 136, true, 2, 0}, LayoutCase{0, 1, 72, true, 1, 0}));

// storedRegion0 is put into the decoder before reading; region0 and region1 are the counts
// expected afterwards.
struct RegionCase {
    int blockType, mixed, storedRegion0;
    int region0, region1;
};

class DerivedRegions : public ::testing::TestWithParam<RegionCase> {};

// With window switching the split is not transmitted: region0_count becomes 8 for pure short
// blocks and 7 for the other legal switched cases tested, and region1_count is 20 minus
// region0_count.
TEST_P(DerivedRegions, WindowSwitchingFixesTheSplit) {
    const RegionCase t = GetParam();
    for (int ID : {1, 0}) {
        BitWriter w;
        PutHeader(w, ID, 9, 0, 3);
        // Mono main_data_begin and private bits in one go: 9 + 5 for MPEG-1, 8 + 1 for LSF. The
        // scfsi bits of MPEG-1 follow separately.
        w.Put(0, ID == 1 ? 14 : 9);
        if (ID == 1)
            w.Put(0, 4);
        for (int g = 0; g < (ID == 1 ? 2 : 1); ++g)
            PutGranule(w, MakeGranule(g, 0, true, t.blockType, t.mixed), ID == 0);
        Fixture f;
        f.bytes = w.Bytes();
        f.Start(1);
        // Must come before the read. The illegal block type 0 leaves region0_count as it was, so a
        // stored 5 survives and region1_count becomes 20 - 5 = 15. For the other types the stored
        // 0 has to be overwritten.
        f.decoder.m_sideInfo.ch[0].gr[0].region0_count = t.storedRegion0;
        f.decoder.m_sideInfo.ch[0].gr[1].region0_count = t.storedRegion0;
        if (ID == 1)
            f.decoder.ReadSideInfo();
        else
            f.decoder.ReadSideInfoLsf();
        const GranuleInfo &gi = f.decoder.m_sideInfo.ch[0].gr[0];
        EXPECT_EQ(gi.region0_count, t.region0) << "ID " << ID;
        EXPECT_EQ(gi.region1_count, t.region1) << "ID " << ID;
        // block_type 0 with window switching is illegal; only LSF reports it.
        const int expectedError = (t.blockType == 0 && ID == 0) ? MPEGAUDIO_E_BLOCKTYPE : 0;
        EXPECT_EQ(f.error, expectedError) << "ID " << ID;
        // Reading goes on past the illegal granule.
        EXPECT_EQ(f.decoder.m_reader.m_bitCount, 32 + (ID == 1 ? 136 : 72));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DerivedRegions,
                         ::testing::Values(RegionCase{2, 0, 0, 8, 12}, RegionCase{2, 1, 0, 7, 13},
                                           RegionCase{1, 0, 0, 7, 13}, RegionCase{3, 1, 0, 7, 13},
                                           RegionCase{0, 0, 5, 5, 15}, RegionCase{0, 1, 11, 11, 9}));

// Switching with block type 0 would report MPEGAUDIO_E_BLOCKTYPE in LSF, but the error variable
// keeps the first error it received.
TEST(SideInfo, BlockTypeErrorDoesNotReplaceALatchedOne) {
    BitWriter w;
    PutHeader(w, 0, 9, 0, 3);
    w.Put(0, 9);
    PutGranule(w, MakeGranule(0, 0, true, 0, 0), true);
    Fixture f;
    f.error = MPEGAUDIO_E_HUFFMAN;
    f.bytes = w.Bytes();
    f.Start(1);
    f.decoder.ReadSideInfoLsf();
    EXPECT_EQ(f.error, MPEGAUDIO_E_HUFFMAN);
}

// A granule without window switching transmits neither mixed_block_flag nor subblock_gain, and
// their former values stay. block_type is the exception and is cleared, so code using the two kept
// fields must look at the block type first.
TEST(SideInfo, LongBlockKeepsSwitchingOnlyFields) {
    BitWriter w;
    PutHeader(w, 1, 9, 0, 3);
    // MPEG-1 mono up to the first granule: 9 + 5 + 4 bits.
    w.Put(0, 18);
    for (int g = 0; g < 2; ++g)
        PutGranule(w, MakeGranule(g, 0, false, 0, 0), false);
    Fixture f;
    f.bytes = w.Bytes();
    f.Start(1);
    // The second granule is preset after Start and before the read, so the checks below see what
    // ReadSideInfo left or changed.
    GranuleInfo &gi = f.decoder.m_sideInfo.ch[0].gr[1];
    gi.mixed_block_flag = 1;
    gi.subblock_gain[0] = 5;
    gi.block_type = 2;
    f.decoder.ReadSideInfo();
    EXPECT_EQ(gi.mixed_block_flag, 1);
    EXPECT_EQ(gi.subblock_gain[0], 5);
    EXPECT_EQ(gi.block_type, 0);
}

struct LengthCase {
    int ID, bitrateIndex, sf, mode, padding, protectedFrame;
    int expected;
    int freeBytes = 0; // free format: the frame's length, where the next header of the stream stands
};

class MainDataLength : public ::testing::TestWithParam<LengthCase> {};

// The expected length is the frame minus 4 header bytes, the side information and 2 bytes for a
// check word if one is announced.
TEST_P(MainDataLength, MatchesTheFrameLayout) {
    const LengthCase t = GetParam();
    BitWriter w;
    PutHeader(w, t.ID, t.bitrateIndex, t.sf, t.mode, t.protectedFrame, t.padding);
    Fixture f;
    // Zero bytes up to well past the frame. Free format: the next header
    // where the frame ends, and the one confirming it a frame further on.
    f.bytes = w.Bytes(1500 + 2 * static_cast<size_t>(t.freeBytes));
    // With freeBytes 600 identical headers stand at 0, 600 and 1200. The distance is the sole
    // source of the frame length here, as bitrate index 0 gives none.
    if (t.freeBytes > 0) {
        const std::vector<uint8_t> header(f.bytes.begin(), f.bytes.begin() + 4);
        std::copy(header.begin(), header.end(), f.bytes.begin() + t.freeBytes);
        std::copy(header.begin(), header.end(), f.bytes.begin() + 2 * t.freeBytes);
    }
    f.Locate(t.mode == 3 ? 1 : 2);
    EXPECT_EQ(f.decoder.GetMainDataLength(), t.expected);
}

// The padded, protected mono row: 144 * 32000 / 32000 = 144, plus 1 for padding, minus 17 - 4 - 2
// gives 122. The last row has the forbidden bitrate index 15 and counts as a frame of length 0, so
// 0 - 32 - 4 - 2 = -38.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainDataLength,
    ::testing::Values(LengthCase{1, 9, 0, 0, 0, 0, 381},  // 128 kbit/s 44.1 kHz stereo: 417 - 32 - 4
                      LengthCase{0, 8, 1, 0, 0, 0, 171},  // LSF 64 kbit/s 24 kHz stereo: 192 - 17 - 4
                      LengthCase{1, 1, 2, 3, 1, 1, 122},  // 32 kbit/s 32 kHz mono, padded, protected
                      LengthCase{0, 8, 1, 3, 0, 0, 179},  // LSF mono: 192 - 9 - 4
                      LengthCase{1, 14, 2, 3, 1, 0, 1420}, // the largest frame: 1440 + 1 - 17 - 4
                      LengthCase{0, 10, 0, 1, 1, 0, 293},  // LSF 96 kbit/s 22.05 kHz: 626 / 2 - 17 + 1 - 4
                      LengthCase{1, 0, 0, 0, 0, 0, 564, 600},  // free format, measured: 600 - 32 - 4
                      LengthCase{0, 0, 2, 3, 1, 1, 285, 300},  // LSF mono, padded, protected: 300 - 9 - 4 - 2
                      LengthCase{1, 15, 0, 0, 0, 1, -38}));

// Header, check word, side information and main data fill the frame exactly
// for every legal header, so appending the main data never reaches past the
// frame the pipeline has measured.
TEST(MainDataLength, FillsTheFrameForEveryLegalHeader) {
    for (int ID : {0, 1})
        for (int bitrate = 1; bitrate <= 14; ++bitrate)
            for (int sf = 0; sf < 3; ++sf)
                for (int padding : {0, 1})
                    for (int prot : {0, 1})
                        for (int mode : {0, 3}) {
                            BitWriter w;
                            PutHeader(w, ID, bitrate, sf, mode, prot, padding);
                            Fixture f;
                            const int frame = FrameLengthBytes(ID, 3, bitrate, sf, padding, ID == 1 ? 1152 : 576, 8);
                            // The data ends with the frame, so LocateFrame has to accept it
                            // without a following header.
                            f.bytes = w.Bytes(static_cast<size_t>(frame));
                            const int channels = mode == 3 ? 1 : 2;
                            f.Locate(channels);
                            // Side information in bytes: 136 / 8 = 17 and 256 / 8 = 32 for MPEG-1,
                            // 72 / 8 = 9 and 136 / 8 = 17 for LSF.
                            const int side = ID == 1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
                            EXPECT_EQ(4 + 2 * prot + side + f.decoder.GetMainDataLength(), frame)
                                << "ID " << ID << " bitrate " << bitrate << " sf " << sf << " padding " << padding;
                        }
}

// The same for MPEG 2.5 at every rate, and for free format in every version
// (as long as a frame of bit-rate index 9, measured to the next header, which
// the header one frame further on confirms).
TEST(MainDataLength, FillsTheFrameOfMpeg25AndOfFreeFormat) {
    for (int row : {0, 1, 2}) // MPEG-2, MPEG-1, MPEG 2.5
        for (int bitrate = 0; bitrate <= (row == 2 ? 14 : 0); ++bitrate)
            for (int sf = 0; sf < 3; ++sf)
                for (int padding : {0, 1})
                    for (int prot : {0, 1})
                        for (int mode : {0, 3}) {
                            crafted::Header h = crafted::Header().Layer(1).Bitrate(bitrate).Rate(sf).Pad(padding);
                            h.Mode(mode);
                            // Rows 0 and 1 equal the ID bit. MPEG 2.5 has no ID value of its own
                            // and is selected by a separate call.
                            if (row == 2)
                                h.Mpeg25();
                            else
                                h.Id(row);
                            if (prot)
                                h.Protected();
                            // Index 0 has no bitrate to compute a length from, so index 9 supplies
                            // one for building the free-format stream.
                            const int frame = FrameLengthBytes(row, 3, bitrate == 0 ? 9 : bitrate, sf, padding,
                                                               row == 1 ? 1152 : 576, 8);
                            Fixture f;
                            f.bytes = crafted::Frame(h, static_cast<size_t>(frame));
                            crafted::Append(f.bytes, crafted::Frame(h, static_cast<size_t>(frame))); // the next
                            crafted::Append(f.bytes, crafted::HeaderBytes(h)); // and the one after it
                            const int channels = mode == 3 ? 1 : 2;
                            f.Locate(channels);
                            // MPEG 2.5 shares the LSF side information sizes, hence the test for
                            // row 1 alone.
                            const int side = row == 1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
                            EXPECT_EQ(4 + 2 * prot + side + f.decoder.GetMainDataLength(), frame)
                                << "row " << row << " bitrate " << bitrate << " sf " << sf << " padding " << padding;
                        }
}

// Sampling frequency 3 yields no frame length, so the overhead alone remains: 0 - 32 - 4 = -36.
// The frame is still located, and the result is negative instead of being clamped to 0.
TEST(MainDataLength, ReservedSamplingFrequencyGivesNoMainData) {
    BitWriter w;
    PutHeader(w, 1, 9, 3, 0);
    Fixture f;
    f.bytes = w.Bytes(500);
    f.Locate(2);
    EXPECT_EQ(f.decoder.GetMainDataLength(), -36);
}

} // namespace
