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

// The bytes for a run of fields by offset: every load in the run gives the
// range's bits, zeros past its end, whether in the range or from the copy.
TEST(BitWindow, BytesForLoadsByOffsetGiveTheRangesBits) {
    std::mt19937 rng(17);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes(rng() % 64);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(rng());
        bytes.resize(bytes.size() + 16, 0xA5); // bytes beyond end that must never be read
        const int64_t size = static_cast<int64_t>(bytes.size()) - 16;
        const uint8_t *read = bytes.data();
        CBitReader r;
        r.Attach(&read, bytes.data() + size);
        const int64_t pos = rng() % (8 * size + 24);
        const int32_t bits = static_cast<int32_t>(rng() % 400);
        std::vector<uint8_t> spare(CBitWindow::SpareBytes(bits), 0x5A);
        CBitWindow w(r);
        const uint8_t *p = w.BytesFrom(pos, bits, spare.data());
        const bool copied = p == spare.data();
        EXPECT_EQ(copied, ((pos + bits) >> 3) + 8 > size) << round;
        for (int32_t i = 0; i < bits; ++i) {
            const int32_t n = 1 + static_cast<int32_t>(rng() % 57);
            const uint32_t at = static_cast<uint32_t>((pos & 7) + i);
            const uint64_t got = (CBitWindow::LoadBig64(p + (at >> 3)) << (at & 7)) >> (64 - n);
            uint64_t expected = 0;
            for (int32_t k = 0; k < n; ++k) {
                const int64_t bit = pos + i + k;
                const uint32_t b = bit < 8 * size ? (bytes[bit >> 3] >> (7 - (bit & 7))) & 1u : 0u;
                expected = expected << 1 | b;
            }
            ASSERT_EQ(got, expected) << "round " << round << " bit " << i << " width " << n;
        }
    }
}

} // namespace
