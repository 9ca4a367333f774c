// The table-driven check word against the bit-serial one it replaced.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stream/check_word.h"

namespace {

// The bit-serial form over the same bits, zeros past the end.
uint32_t Serial(uint32_t crc, const std::vector<uint8_t> &data, int64_t size, int64_t start, int64_t bits) {
    for (int64_t i = start; i < start + bits; ++i) {
        const int64_t byte = i >> 3;
        const uint32_t bit = byte < size ? (data[size_t(byte)] >> (7 - (i & 7))) & 1u : 0u;
        crc = check_word::UpdateSerial(crc, bit, 1);
    }
    return crc;
}

} // namespace

// Every alignment and length, runs ending inside, at and past the range's
// end, and registers of every kind.
TEST(CheckWord, TableEqualsBitSerial) {
    std::mt19937 rng(22);
    std::vector<uint8_t> data(80);
    for (int round = 0; round < 40; ++round) {
        for (auto &b : data)
            b = round % 9 == 0 ? 0xFF : static_cast<uint8_t>(rng());
        const int64_t size = round % 4 == 0 ? int64_t(rng() % 40) : int64_t(data.size());
        for (int64_t start = 0; start < 24; ++start)
            for (int64_t bits = 0; bits <= 8 * 48; bits += 1 + bits / 16) {
                const uint32_t crc = round % 2 == 0 ? 0xFFFFu : rng() & 0xFFFFu;
                ASSERT_EQ(check_word::UpdateBits(crc, data.data(), size, start, bits),
                          Serial(crc, data, size, start, bits))
                    << "size " << size << " start " << start << " bits " << bits;
            }
    }
}

// The header's part: its 16 fields' bits, as the serial form takes them.
TEST(CheckWord, HeaderStartTakesTheFieldsInOrder) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        FrameHeader h = {};
        h.bitrate_index = int32_t(rng() % 16);
        h.sampling_frequency = int32_t(rng() % 4);
        h.padding_bit = int32_t(rng() % 2);
        h.private_bit = int32_t(rng() % 2);
        h.mode = int32_t(rng() % 4);
        h.mode_extension = int32_t(rng() % 4);
        h.copyright = int32_t(rng() % 2);
        h.original_copy = int32_t(rng() % 2);
        h.emphasis = int32_t(rng() % 4);
        uint32_t crc = 0xFFFF;
        crc = check_word::UpdateSerial(crc, uint32_t(h.bitrate_index), 4);
        crc = check_word::UpdateSerial(crc, uint32_t(h.sampling_frequency), 2);
        crc = check_word::UpdateSerial(crc, uint32_t(h.padding_bit), 1);
        crc = check_word::UpdateSerial(crc, uint32_t(h.private_bit), 1);
        crc = check_word::UpdateSerial(crc, uint32_t(h.mode), 2);
        crc = check_word::UpdateSerial(crc, uint32_t(h.mode_extension), 2);
        crc = check_word::UpdateSerial(crc, uint32_t(h.copyright), 1);
        crc = check_word::UpdateSerial(crc, uint32_t(h.original_copy), 1);
        crc = check_word::UpdateSerial(crc, uint32_t(h.emphasis), 2);
        ASSERT_EQ(check_word::HeaderStart(h), crc);
    }
}
