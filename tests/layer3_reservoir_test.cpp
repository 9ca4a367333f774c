// The main-data reservoir: bit reading, overrun rule, rewinding, the ring
// wrap and the positioning at main_data_begin.
#include <gtest/gtest.h>

#include <vector>

#include "layer3/layer3_decoder.h"
#include "mpegaudio.h"

namespace {

struct Fixture {
    int32_t error = 0;
    CLayer3Decoder decoder{&error};
    CMainDataReservoir &res = decoder.m_reservoir;
    std::vector<uint8_t> frame;

    Fixture() { res.Clear(); }

    // Appends n bytes, valued from start on, as one frame's main data.
    void AppendBytes(int32_t n, uint8_t start = 0) {
        frame.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            frame[static_cast<size_t>(i)] = static_cast<uint8_t>(start + i);
        Attach();
        res.Append(n);
    }
    void Attach() {
        const uint8_t *p = frame.data();
        decoder.m_reader.Attach(&p, p + frame.size());
    }
    bool Invariant() const { return res.m_bitCount == 8u * static_cast<uint32_t>(res.m_readIndex + 1) - res.m_bitsLeft; }
};

TEST(Reservoir, ReadsMsbFirstAcrossBytes) {
    Fixture f;
    f.AppendBytes(3, 0xA5); // A5 A6 A7
    EXPECT_EQ(f.res.ReadBits(0), 0u);
    EXPECT_EQ(f.res.ReadBits(4), 0xAu);
    EXPECT_EQ(f.res.ReadBits(8), 0x5Au);
    EXPECT_EQ(f.res.ReadBit(), 0u);
    EXPECT_EQ(f.res.ReadBits(11), 0x6A7u); // low 3 bits of A6, then A7
    EXPECT_EQ(f.res.m_bitCount, 24u);
    EXPECT_TRUE(f.Invariant());
    EXPECT_EQ(f.error, 0);
}

TEST(Reservoir, OnlyAFetchBeyondTheFirstUnwrittenByteOverruns) {
    Fixture f;
    f.AppendBytes(2);
    f.res.ReadBits(16);
    f.res.ReadBits(8); // byte 2 == m_writeCount: tolerated for the look-ahead
    EXPECT_EQ(f.error, 0);
    f.error = MPEGAUDIO_E_HUFFMAN;
    f.res.ReadBit(); // byte 3
    EXPECT_EQ(f.error, MPEGAUDIO_E_RESERVOIR) << "the reservoir's code overwrites";
}

struct RewindCase {
    uint32_t readBits, rewind;
    uint32_t bitsLeft;
    int32_t readIndexDelta;
};

class ReservoirRewind : public ::testing::TestWithParam<RewindCase> {};

TEST_P(ReservoirRewind, RereadsTheSameBits) {
    const RewindCase t = GetParam();
    Fixture f;
    f.AppendBytes(8, 0x3C);
    f.res.ReadBits(t.readBits);
    const int32_t index = f.res.m_readIndex;
    f.res.RewindBits(t.rewind);
    EXPECT_EQ(f.res.m_bitsLeft, t.bitsLeft);
    EXPECT_EQ(f.res.m_readIndex, index + t.readIndexDelta);
    EXPECT_EQ(f.res.m_bitCount, t.readBits - t.rewind);
    EXPECT_TRUE(f.Invariant());

    Fixture g;
    g.AppendBytes(8, 0x3C);
    g.res.ReadBits(t.readBits - t.rewind);
    EXPECT_EQ(f.res.ReadBits(13), g.res.ReadBits(13));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReservoirRewind,
                         ::testing::Values(RewindCase{13, 10, 5, -1}, // from m_bitsLeft 3
                                           RewindCase{13, 5, 0, -1},  // lands on a byte start
                                           RewindCase{13, 0, 3, 0}, RewindCase{16, 16, 0, -2},
                                           RewindCase{21, 3, 6, 0}));

struct SeekCase {
    uint32_t readBits;  // read before the seek
    uint32_t reach;     // bits read ahead of the position
    int32_t delta;      // then the position moves by this
    int32_t rewindFirst; // bits rewound before everything (a read position before byte 0)
    bool overrun;
};

class ReservoirSeek : public ::testing::TestWithParam<SeekCase> {};

// Seek leaves the counters, the byte at hand and the error cell as reading
// reach bits and rewinding reach - delta would.
TEST_P(ReservoirSeek, MatchesReadingAheadAndRewinding) {
    const SeekCase t = GetParam();
    Fixture f, g;
    f.AppendBytes(6, 0x51);
    g.AppendBytes(6, 0x51);
    f.res.RewindBits(static_cast<uint32_t>(t.rewindFirst));
    g.res.RewindBits(static_cast<uint32_t>(t.rewindFirst));
    f.res.ReadBits(t.readBits);
    g.res.ReadBits(t.readBits);
    f.error = g.error = 0;

    f.res.Seek(t.delta, t.reach);
    for (uint32_t left = t.reach; left > 0; left -= left < 8 ? left : 8)
        g.res.ReadBits(left < 8 ? left : 8);
    g.res.RewindBits(t.reach - static_cast<uint32_t>(t.delta));

    EXPECT_EQ(f.res.m_bitCount, g.res.m_bitCount);
    EXPECT_EQ(f.res.m_readIndex, g.res.m_readIndex);
    EXPECT_EQ(f.res.m_bitsLeft, g.res.m_bitsLeft);
    EXPECT_EQ(f.res.m_curByte, g.res.m_curByte);
    EXPECT_EQ(f.error, g.error);
    EXPECT_EQ(f.error, t.overrun ? MPEGAUDIO_E_RESERVOIR : 0);
    EXPECT_TRUE(f.Invariant());
    EXPECT_EQ(f.res.ReadBits(11), g.res.ReadBits(11));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReservoirSeek,
    ::testing::Values(SeekCase{0, 0, 0, 0, false}, SeekCase{3, 5, 5, 0, false}, SeekCase{3, 13, 2, 0, false},
                      SeekCase{8, 8, 0, 0, false}, SeekCase{13, 20, -9, 0, false}, SeekCase{21, 27, 27, 0, false},
                      SeekCase{0, 56, 56, 0, false}, // to the end of byte 6, the first never appended: tolerated
                      SeekCase{0, 57, 10, 0, true},  // into byte 7
                      SeekCase{40, 30, 30, 0, true}, // from byte 5 into byte 8
                      SeekCase{0, 12, 3, 16, true},  // from before byte 0
                      SeekCase{5, 9, 9, 16, true}));

TEST(Reservoir, RewindBytesKeepsTheBitPhase) {
    Fixture f;
    f.AppendBytes(16);
    f.res.ReadBits(8 * 10 + 3);
    f.res.RewindBytes(4);
    EXPECT_EQ(f.res.m_bitCount, 8u * 6 + 3);
    EXPECT_EQ(f.res.m_bitsLeft, 5u);
    EXPECT_EQ(f.res.ReadBits(5), 6u); // the unread 5 bits of byte 6 (value 6)
    EXPECT_TRUE(f.Invariant());
}

TEST(Reservoir, AppendUnalignedGoesThroughTheBitReader) {
    Fixture f;
    f.frame = {0xFF, 0x12, 0x34, 0x56};
    f.Attach();
    f.decoder.m_reader.ReadBits(4);
    f.res.Append(2);
    EXPECT_EQ(f.res.ReadBits(16), 0xF123u);
    EXPECT_EQ(f.decoder.m_reader.m_bitCount, 20);
}

TEST(Reservoir, AppendNeverReadsBeyondTheFrameBytes) {
    // A main-data length beyond the reader's range (hostile bit-rate
    // fields): the bytes past the end arrive as zeros.
    for (int skipBits : {0, 3}) {
        Fixture f;
        std::vector<uint8_t> big(64, 0xEE);
        f.frame = big;
        const uint8_t *p = f.frame.data();
        f.decoder.m_reader.Attach(&p, p + 10); // the frame's range ends at 10
        f.decoder.m_reader.ReadBits(skipBits);
        f.res.Append(30);
        EXPECT_EQ(f.res.m_writeCount, 30u);
        for (uint32_t i = 0; i < 30; ++i) {
            // Shifted by 3 bits, EE EE ... reads as 77 77 ..., and the byte that
            // straddles the end keeps its 5 real bits.
            const uint32_t expected = skipBits == 0 ? (i < 10 ? 0xEEu : 0u) : (i < 9 ? 0x77u : (i == 9 ? 0x70u : 0u));
            EXPECT_EQ(f.res.m_buffer[i], expected) << "slot " << i << " skip " << skipBits;
        }
        EXPECT_LE(f.decoder.m_reader.m_byteIndex, 39);
        EXPECT_EQ(f.decoder.m_reader.m_overrun, 1);
    }
}

TEST(Reservoir, AppendWrapsAroundTheRingEnd) {
    Fixture f;
    f.AppendBytes(4090, 0);
    f.AppendBytes(40, 100); // slots 4090 to 4095, then 0 to 33
    EXPECT_EQ(f.res.m_writeCount, 4130u);
    for (uint32_t k = 0; k < 40; ++k)
        EXPECT_EQ(f.res.m_buffer[(4090 + k) & 4095], 100 + k) << k;
    EXPECT_EQ(f.res.m_buffer[34], 34u) << "the first frame's byte 34 stays";
    EXPECT_EQ(f.decoder.m_reader.m_byteIndex, 39);
}

TEST(Reservoir, NegativeLengthAppendsNothing) {
    Fixture f;
    f.AppendBytes(4);
    f.res.Append(-36);
    f.res.Append(0);
    EXPECT_EQ(f.res.m_writeCount, 4u);
}

// LocateMainData with the frame's main data of `length` bytes.
bool Locate(Fixture &f, int32_t length, int32_t mainDataBegin, uint8_t start = 0) {
    f.frame.assign(static_cast<size_t>(length > 0 ? length : 0), 0);
    for (size_t i = 0; i < f.frame.size(); ++i)
        f.frame[i] = static_cast<uint8_t>(start + i);
    f.Attach();
    f.decoder.m_sideInfo.main_data_begin = mainDataBegin;
    return f.decoder.LocateMainData(length);
}

TEST(LocateMainData, FirstFrameWithoutBackReferenceDecodes) {
    Fixture f;
    EXPECT_TRUE(Locate(f, 100, 0, 7));
    EXPECT_EQ(f.decoder.m_storedBytes, 100);
    EXPECT_EQ(f.res.ReadBits(8), 7u);
}

TEST(LocateMainData, BackReferenceIntoUnseenBytesWaits) {
    Fixture f;
    EXPECT_FALSE(Locate(f, 100, 100));
    EXPECT_EQ(f.decoder.m_storedBytes, 100);
    EXPECT_EQ(f.res.m_bitCount, 0u);
    // The next frame reaches back into the first frame's stored bytes.
    EXPECT_TRUE(Locate(f, 50, 60, 200));
    EXPECT_EQ(f.decoder.m_storedBytes, 150);
    EXPECT_EQ(f.res.m_bitCount, 8u * 40);
    EXPECT_EQ(f.res.ReadBits(8), 40u);
    EXPECT_EQ(f.error, 0);
}

TEST(LocateMainData, PadsAPartlyReadByteAndSkipsAncillaryBytes) {
    Fixture f;
    EXPECT_TRUE(Locate(f, 200, 0));
    f.res.ReadBits(8 * 100 + 3);
    // Stored 200, main_data_begin 50: the frame's granules start at byte 150.
    EXPECT_TRUE(Locate(f, 10, 50, 0));
    EXPECT_EQ(f.res.m_bitCount, 8u * 150);
    EXPECT_EQ(f.res.ReadBits(8), 150u);
    // Granules that ran past the start of this frame's data: no decode.
    f.res.ReadBits(8 * 100);
    EXPECT_FALSE(Locate(f, 10, 0));
    EXPECT_EQ(f.decoder.m_storedBytes, 220);
}

struct WrapCase {
    int32_t consumedBytes;
    bool wraps;
};

class LocateWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(LocateWrap, LowersCountersByTheRingSize) {
    const WrapCase t = GetParam();
    Fixture f;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Locate(f, 1000, 0, static_cast<uint8_t>(i)));
    // Read up to the chosen byte, straight from the reservoir.
    f.res.ReadBits(static_cast<uint32_t>(8 * t.consumedBytes - 8 * 4000)); // at 4000 after the last Locate
    ASSERT_EQ(f.res.m_bitCount, 8u * static_cast<uint32_t>(t.consumedBytes));
    const int32_t readIndex = f.res.m_readIndex;
    const int32_t stored = f.decoder.m_storedBytes;
    const uint32_t expectedNext = f.res.m_buffer[static_cast<uint32_t>(t.consumedBytes) & 4095u];
    // main_data_begin chosen so that this frame starts exactly at the read position.
    ASSERT_TRUE(Locate(f, 20, stored - t.consumedBytes));
    const int32_t lowered = t.wraps ? 4096 : 0;
    EXPECT_EQ(f.res.m_readIndex, readIndex - lowered);
    EXPECT_EQ(f.res.m_bitCount, 8u * static_cast<uint32_t>(t.consumedBytes - lowered));
    EXPECT_EQ(f.decoder.m_storedBytes, stored - lowered + 20);
    EXPECT_EQ(f.res.m_writeCount, 5020u - static_cast<uint32_t>(lowered)) << "the write count moves with the rest";
    EXPECT_EQ(f.res.ReadBits(8), expectedNext);
    EXPECT_TRUE(f.Invariant());
    // Up to the first unwritten byte reads clean; the one after it, a stale
    // slot of the ring, is an overrun on either side of the wrap.
    f.res.ReadBits(static_cast<uint32_t>(8 * (5020 - t.consumedBytes)));
    EXPECT_EQ(f.error, 0);
    f.res.ReadBits(8);
    EXPECT_EQ(f.error, MPEGAUDIO_E_RESERVOIR);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocateWrap, ::testing::Values(WrapCase{4096, false}, WrapCase{4097, true}));

TEST(LocateMainData, NegativeLengthStillLowersTheStoredCount) {
    Fixture f;
    EXPECT_TRUE(Locate(f, 100, 0));
    EXPECT_TRUE(Locate(f, -36, 0)); // its granules lie in the 100 stored bytes
    EXPECT_EQ(f.decoder.m_storedBytes, 64);
    EXPECT_EQ(f.res.m_writeCount, 100u);
    EXPECT_FALSE(Locate(f, 10, 0)); // byte 64 was read long ago
}

TEST(LocateMainData, LongRunsWithoutMainDataStayBounded) {
    Fixture f;
    EXPECT_TRUE(Locate(f, -(1 << 20), 0));
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(Locate(f, -(1 << 20), 0));
    EXPECT_LT(f.decoder.m_storedBytes, 0);
    EXPECT_GE(f.decoder.m_storedBytes, -(1 << 25));
    // Decoding resumes once enough data has arrived again.
    bool resumed = false;
    for (int i = 0; i < 20000 && !resumed; ++i)
        resumed = Locate(f, 1441, 0);
    EXPECT_TRUE(resumed);
}

TEST(Reservoir, ReadPositionsStayInTheRingAfterRewindingBeforeTheStart) {
    Fixture f;
    f.AppendBytes(4, 1);
    f.res.RewindBits(16); // before byte 0: slot 4094 is read, masked
    EXPECT_EQ(f.res.m_readIndex, -3);
    f.res.ReadBits(8);
    EXPECT_EQ(f.error, MPEGAUDIO_E_RESERVOIR);
}

} // namespace
