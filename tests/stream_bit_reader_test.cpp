// The bit reader, the sync search and the header parse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crafted_stream.h"
#include "stream/bit_reader.h"
#include "stream/frame_header.h"

namespace {

// Pins down the bit reader's results and its exact bookkeeping when it is attached, read past its
// end, searched for a sync word and used to parse a frame header. Most tests build a Reader, which
// owns the bytes that r reads, and then look at r's counters directly. m_byteIndex is the byte
// being consumed, -1 before the first read, and m_bitsLeft counts the bits of it still to deliver.
// FindSync stops right behind the 12-bit pattern, and ParseHeader takes the header's other 20 bits
// from there.
struct Reader {
    std::vector<uint8_t> bytes;
    const uint8_t *read = nullptr;
    CBitReader r;
    explicit Reader(std::vector<uint8_t> b) : bytes(std::move(b)) {
        read = bytes.data();
        r.Attach(&read, bytes.data() + bytes.size());
    }
};

TEST(BitReader, AttachStartsAfreshWithoutReading) {
    Reader t({0xAB, 0xCD});
    // Twelve bits leave the reader inside the second byte, so the counters checked below can only
    // be back at their start values through the second Attach.
    t.r.ReadBits(12);
    t.r.Attach(&t.read, t.bytes.data() + 2);
    EXPECT_EQ(t.r.m_data, t.bytes.data());
    EXPECT_EQ(t.r.m_size, 2);
    EXPECT_EQ(t.r.m_bitCount, 0);
    EXPECT_EQ(t.r.m_byteIndex, -1);
    EXPECT_EQ(t.r.m_bitsLeft, 0);
    EXPECT_EQ(t.r.m_overrun, 0);
    EXPECT_EQ(t.r.m_curByte, 0u);

    CBitReader detached;
    detached.Attach(nullptr, nullptr);
    EXPECT_EQ(detached.m_data, nullptr);
    EXPECT_EQ(detached.m_size, 0);
    EXPECT_EQ(detached.ReadBits(8), 0);
    EXPECT_EQ(detached.m_overrun, 1);
}

TEST(BitReader, ReadBitsZeroReadsNothing) {
    Reader t({0xFF});
    EXPECT_EQ(t.r.ReadBits(0), 0);
    EXPECT_EQ(t.r.m_bitCount, 0);
    EXPECT_EQ(t.r.m_byteIndex, -1);
    EXPECT_EQ(t.r.m_bitsLeft, 0);
    // Now the same in mid-byte: 3 of 8 bits are used, and a zero-width read must leave the other 5
    // alone.
    t.r.ReadBits(3);
    EXPECT_EQ(t.r.ReadBits(0), 0);
    EXPECT_EQ(t.r.m_bitCount, 3);
    EXPECT_EQ(t.r.m_bitsLeft, 5);
}

TEST(BitReader, SixteenBitsAcrossThreeBytesInStreamOrder) {
    // 0101 | 1010 0011 1100 | 0110 ...
    Reader t({0x5A, 0x3C, 0x69});
    EXPECT_EQ(t.r.ReadBits(4), 0x5);
    // The low half of 0x5A (A), all of 0x3C and the high half of 0x69 (6) join up to A3C6.
    EXPECT_EQ(t.r.ReadBits(16), 0xA3C6);
    EXPECT_EQ(t.r.m_byteIndex, 2);
    EXPECT_EQ(t.r.m_bitsLeft, 4);
    EXPECT_EQ(t.r.m_bitCount, 20);
    // The remaining half byte is 1001: one bit gives 1, then 001 gives 1. Using up the range to
    // its last bit is not yet an overrun.
    EXPECT_EQ(t.r.ReadBit(), 1u);
    EXPECT_EQ(t.r.ReadBits(3), 1);
    EXPECT_EQ(t.r.m_overrun, 0);
}

TEST(BitReader, ThirtyTwoBitsAndSingleBits) {
    Reader t({0x80, 0x00, 0x00, 0x01, 0xA0});
    // With its top bit set the value would be negative as a signed number, so the cast compares
    // the bit pattern alone.
    EXPECT_EQ(static_cast<uint32_t>(t.r.ReadBits(32)), 0x80000001u);
    EXPECT_EQ(t.r.ReadBit(), 1u);
    EXPECT_EQ(t.r.ReadBit(), 0u);
    EXPECT_EQ(t.r.ReadBit(), 1u);
    EXPECT_EQ(t.r.m_bitCount, 35);
}

TEST(BitReader, PastTheEndYieldsZerosAndKeepsCounting) {
    Reader t({0xFF});
    EXPECT_EQ(t.r.ReadBits(4), 0xF);
    EXPECT_EQ(t.r.m_overrun, 0);
    // Four real bits (1111) are followed by eight zeros, hence 0xF00. The count includes the
    // zeros, while m_byteIndex stops at 1, one past the last byte.
    EXPECT_EQ(t.r.ReadBits(12), 0xF00);
    EXPECT_EQ(t.r.m_overrun, 1);
    EXPECT_EQ(t.r.m_byteIndex, 1);
    EXPECT_EQ(t.r.m_bitCount, 16);
    EXPECT_EQ(t.r.m_curByte, 0u);
    EXPECT_EQ(t.r.ReadBits(9), 0);
    EXPECT_EQ(t.r.m_overrun, 1);
}

TEST(BitReader, EndBeforeStartDeliversOnlyZeros) {
    const std::vector<uint8_t> bytes(8, 0xFF);
    const uint8_t *read = bytes.data() + 6;
    CBitReader r;
    // The end lies 4 bytes before the start. The memory there is all 0xFF, so a read that ignored
    // the negative size would show up as ones.
    r.Attach(&read, bytes.data() + 2);
    EXPECT_EQ(r.m_size, -4);
    EXPECT_EQ(r.m_overrun, 0);
    EXPECT_EQ(r.ReadBit(), 0u);
    EXPECT_EQ(r.m_overrun, 1);
    EXPECT_EQ(r.ReadBits(16), 0);
    EXPECT_EQ(r.FindSync(0xFFF, 12), 0);
}

TEST(BitReader, EndFarBeforeStartStaysNegative) {
    // With 32-bit pointers the subtraction below would wrap round to read + 100, an ordinary range
    // with nothing to test.
    if (sizeof(void *) < 8)
        GTEST_SKIP() << "needs a 64-bit address space";
    // An end 2^32 - 100 bytes before start must not read as a 100-byte range.
    const std::vector<uint8_t> bytes(200, 0xFF);
    const uint8_t *read = bytes.data();
    // Cut to 32 bits, the distance -(2^32 - 100) would become +100, and the reads would then
    // deliver 0xFF from the 200 bytes instead of zeros.
    const uintptr_t back = static_cast<uintptr_t>((uint64_t(1) << 32) - 100);
    const uint8_t *end = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(read) - back);
    CBitReader r;
    r.Attach(&read, end);
    EXPECT_LT(r.m_size, 0);
    EXPECT_EQ(r.ReadBits(8), 0);
    EXPECT_EQ(r.m_overrun, 1);
}

TEST(BitReader, FindSyncTestsEachByteBoundary) {
    struct Case {
        std::vector<uint8_t> bytes;
        int found;
        int syncOffset; // byte of the sync word when found
    };
    const Case cases[] = {
        {{0xFF, 0xF0, 0x00}, 1, 0},
        {{0x12, 0xFF, 0xFA, 0x00}, 1, 1},
        {{0x0F, 0xFF, 0x00}, 0, 0},        // 0xFFF not on a byte boundary
        {{0xFF, 0xEF, 0xFF, 0xF1}, 1, 2},  // 0xFFE is not the sync
        {{0x00, 0xFF}, 0, 0},              // zero bits after the end never complete it
        {{0xFF, 0xFF, 0xFF}, 1, 0},
        {{}, 0, 0},
    };
    for (const Case &c : cases) {
        Reader t(c.bytes);
        ASSERT_EQ(t.r.FindSync(0xFFF, 12), c.found) << ::testing::PrintToString(c.bytes);
        if (c.found) {
            // The pattern fills one byte and half of the next, so the reader stands in the byte
            // after the one where the sync began.
            EXPECT_EQ(t.r.m_byteIndex - 1, c.syncOffset);
            EXPECT_EQ(t.r.m_bitsLeft, 4); // on the bit after the pattern
        }
    }
}

TEST(BitReader, FindSyncAlignsToTheRangeFirst) {
    Reader t({0xA0, 0xFF, 0xF3, 0x00});
    t.r.ReadBits(3);
    ASSERT_EQ(t.r.FindSync(0xFFF, 12), 1);
    EXPECT_EQ(t.r.m_byteIndex - 1, 1);
    // The 5 unread bits of the first byte are skipped but still counted: 8 for that byte and 12
    // for the pattern.
    EXPECT_EQ(t.r.m_bitCount, 8 + 12);
}

TEST(BitReader, ParseHeaderStoresEveryField) {
    crafted::Header h;
    h.ID = 0;
    h.layerCode = 2;
    h.protectionBit = 0;
    h.bitrateIndex = 0xB;
    h.samplingFrequency = 1;
    h.padding = 1;
    h.privateBit = 1;
    h.mode = 1;
    h.modeExtension = 2;
    h.copyright = 1;
    h.original = 0;
    h.emphasis = 3;
    std::vector<uint8_t> bytes = crafted::Garbage(3);
    crafted::Append(bytes, crafted::HeaderBytes(h));
    Reader t(bytes);
    ASSERT_EQ(t.r.FindSync(0xFFF, 12), 1);
    EXPECT_EQ(t.r.m_byteIndex - 1, 3);
    FrameHeader out = {};
    t.r.ParseHeader(&out);
    EXPECT_EQ(t.r.m_overrun, 0);
    EXPECT_EQ(t.r.m_byteIndex + 1, 7); // first byte behind the header
    EXPECT_EQ(out.ID, 0);
    // Two fields are not stored as they stand in the stream: layer is 4 minus its 2-bit code, and
    // error_protection is 1 when the protection bit is 0.
    EXPECT_EQ(out.layer, 2);
    EXPECT_EQ(out.error_protection, 1);
    EXPECT_EQ(out.bitrate_index, 0xB);
    EXPECT_EQ(out.sampling_frequency, 1);
    EXPECT_EQ(out.padding_bit, 1);
    EXPECT_EQ(out.private_bit, 1);
    EXPECT_EQ(out.mode, 1);
    EXPECT_EQ(out.mode_extension, 2);
    EXPECT_EQ(out.copyright, 1);
    EXPECT_EQ(out.original_copy, 0);
    EXPECT_EQ(out.emphasis, 3);
}

TEST(BitReader, ParseHeaderAcceptsReservedValues) {
    crafted::Header h;
    h.layerCode = 0;
    h.bitrateIndex = 15;
    h.samplingFrequency = 3;
    h.emphasis = 2;
    Reader t(crafted::HeaderBytes(h));
    ASSERT_EQ(t.r.FindSync(0xFFF, 12), 1);
    FrameHeader out = {};
    // Parsing does not validate: the values come through unchanged, with layer code 0 as 4, so
    // code that needs a usable header has to test the fields itself.
    t.r.ParseHeader(&out);
    EXPECT_EQ(t.r.m_overrun, 0);
    EXPECT_EQ(out.layer, 4);
    EXPECT_EQ(out.error_protection, 0);
    EXPECT_EQ(out.bitrate_index, 15);
    EXPECT_EQ(out.sampling_frequency, 3);
    EXPECT_EQ(out.emphasis, 2);
}

TEST(BitReader, SyncInTheLastTwoBytesOverrunsTheHeader) {
    Reader t({0x00, 0x00, 0xFF, 0xFD});
    ASSERT_EQ(t.r.FindSync(0xFFF, 12), 1);
    EXPECT_EQ(t.r.m_overrun, 0);
    FrameHeader out = {};
    // Only the low half of 0xFD is left, 1101: ID 1, layer code 2, protection bit 1. The other 16
    // bits are read as zeros and set the overrun flag.
    t.r.ParseHeader(&out);
    EXPECT_EQ(t.r.m_overrun, 1);
    EXPECT_EQ(out.layer, 4 - 2); // the bits that were there are still parsed
    EXPECT_EQ(out.bitrate_index, 0);
}

// The header's fields read one by one, as ParseHeader once did: the oracle
// for its one read of 20 bits.
FrameHeader HeaderBitByBit(CBitReader &r) {
    FrameHeader h = {};
    // This flag is not among the 20 bits; it comes from the reader. The reads below must stay in
    // stream order, since each starts where the last one stopped.
    h.mpeg25 = r.m_mpeg25;
    h.ID = static_cast<int32_t>(r.ReadBit());
    h.layer = 4 - r.ReadBits(2);
    h.error_protection = r.ReadBit() == 0 ? 1 : 0;
    h.bitrate_index = r.ReadBits(4);
    h.sampling_frequency = r.ReadBits(2);
    h.padding_bit = r.ReadBits(1);
    h.private_bit = r.ReadBits(1);
    h.mode = r.ReadBits(2);
    h.mode_extension = r.ReadBits(2);
    h.copyright = r.ReadBits(1);
    h.original_copy = r.ReadBits(1);
    h.emphasis = r.ReadBits(2);
    return h;
}

// From every bit position of a byte, with the range ending anywhere in the
// header or behind it: the same fields, and the reader left as the bit
// reads leave it (count, byte, bits left, current byte, overrun).
TEST(BitReader, ParseHeaderMatchesTheFieldsReadOneByOne) {
    const std::vector<uint8_t> bytes = {0xFF, 0xFB, 0x94, 0x6C, 0xA5, 0x3C, 0xFF, 0x00};
    for (size_t size = 0; size <= bytes.size(); ++size) {
        // At size 3, for example, skips 0 to 4 still fit (4 + 20 = 24 bits), while 5 to 7 run out
        // inside the header.
        for (int32_t skip = 0; skip < 8; ++skip) {
            std::vector<uint8_t> range(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
            Reader a(range), b(range);
            a.r.ReadBits(skip);
            b.r.ReadBits(skip);
            a.r.m_mpeg25 = b.r.m_mpeg25 = skip & 1;
            FrameHeader got = {};
            a.r.ParseHeader(&got);
            const FrameHeader want = HeaderBitByBit(b.r);
            const std::string where = "size " + std::to_string(size) + " skip " + std::to_string(skip);
            // The whole struct is compared, which is why both sides start zeroed. A field that
            // ParseHeader newly fills must be filled in HeaderBitByBit as well.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << where;
            EXPECT_EQ(a.r.m_bitCount, b.r.m_bitCount) << where;
            EXPECT_EQ(a.r.m_byteIndex, b.r.m_byteIndex) << where;
            EXPECT_EQ(a.r.m_bitsLeft, b.r.m_bitsLeft) << where;
            EXPECT_EQ(a.r.m_curByte, b.r.m_curByte) << where;
            EXPECT_EQ(a.r.m_overrun, b.r.m_overrun) << where;
        }
    }
}

} // namespace
