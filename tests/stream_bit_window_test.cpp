// The window reader against ReadBits: same values, and the reader it hands
// back is field for field the one ReadBits would have left.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stream/bit_reader.h"

namespace {

void ExpectSameState(const CBitReader &a, const CBitReader &b) {
    EXPECT_EQ(a.m_bitCount, b.m_bitCount);
    EXPECT_EQ(a.m_byteIndex, b.m_byteIndex);
    EXPECT_EQ(a.m_bitsLeft, b.m_bitsLeft);
    EXPECT_EQ(a.m_curByte, b.m_curByte);
    EXPECT_EQ(a.m_overrun, b.m_overrun);
}

// Random runs of fields through a window, mixed with plain reads, over ranges
// short enough that most runs reach past the end.
TEST(BitWindow, MatchesReadBitsFieldForField) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(rng() % 24);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(rng());
        bytes.resize(bytes.size() + 16, 0xA5); // bytes beyond end that must never be read
        const uint8_t *read = bytes.data();
        const uint8_t *end = bytes.data() + bytes.size() - 16;
        CBitReader plain, windowed;
        plain.Attach(&read, end);
        windowed.Attach(&read, end);
        for (int run = 0; run < 6; ++run) {
            const int fields = rng() % 8;
            {
                CBitWindow w(windowed);
                for (int i = 0; i < fields; ++i) {
                    // Fields up to 57 bits: the wider ones against two plain reads.
                    const int32_t n = rng() % 58;
                    const int32_t low = n > 32 ? n - 32 : 0;
                    uint64_t expected = static_cast<uint32_t>(plain.ReadBits(n - low));
                    expected = expected << low | static_cast<uint32_t>(plain.ReadBits(low));
                    ASSERT_EQ(w.Read(n), expected) << "round " << round << " width " << n;
                }
            }
            ExpectSameState(windowed, plain);
            const int32_t n = rng() % 12;
            ASSERT_EQ(windowed.ReadBits(n), plain.ReadBits(n));
        }
    }
}

TEST(BitWindow, ReleaseIsIdempotentAndEmptyWindowsChangeNothing) {
    const std::vector<uint8_t> bytes = {0x5A, 0x3C, 0x69};
    const uint8_t *read = bytes.data();
    CBitReader r;
    r.Attach(&read, bytes.data() + bytes.size());
    { CBitWindow w(r); }
    EXPECT_EQ(r.m_byteIndex, -1);
    EXPECT_EQ(r.m_bitsLeft, 0);
    CBitWindow w(r);
    EXPECT_EQ(w.Read(4), 0x5u);
    EXPECT_EQ(w.Read(0), 0u);
    EXPECT_EQ(w.Read(16), 0xA3C6u);
    w.Release();
    w.Release();
    EXPECT_EQ(r.m_bitCount, 20);
    EXPECT_EQ(r.m_byteIndex, 2);
    EXPECT_EQ(r.m_bitsLeft, 4);
    EXPECT_EQ(r.m_curByte, 0x69u);
    EXPECT_EQ(w.Read(8), 0x90u);
    w.Release();
    EXPECT_EQ(r.m_overrun, 1);
    EXPECT_EQ(r.m_byteIndex, 3);
    EXPECT_EQ(r.m_curByte, 0u);
}

TEST(BitWindow, EndBeforeStartDeliversOnlyZeros) {
    const std::vector<uint8_t> bytes(8, 0xFF);
    const uint8_t *read = bytes.data() + 6;
    CBitReader r;
    r.Attach(&read, bytes.data() + 2);
    {
        CBitWindow w(r);
        EXPECT_EQ(w.Read(16), 0u);
    }
    EXPECT_EQ(r.m_overrun, 1);
    EXPECT_EQ(r.m_bitCount, 16);

    CBitReader detached;
    detached.Attach(nullptr, nullptr);
    {
        CBitWindow w(detached);
        EXPECT_EQ(w.Read(57), 0u);
    }
    EXPECT_EQ(detached.m_overrun, 1);
}

} // namespace
