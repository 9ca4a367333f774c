#include "stream/check_word.h"

namespace check_word {

namespace {

// The register after eight data bits, for each value of their xor with its
// top byte (t), and after those and eight zero bits more (t2). Two bytes
// at a time the register is t2[top ^ first] ^ t[low ^ second]: the
// register is linear in its bits and the data's, so the halves' effects
// add, and the loop's dependent look-ups are halved.
struct ByteTable {
    uint16_t t[256];
    uint16_t t2[256];
    constexpr void Fill() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i << 8;
            for (int32_t b = 0; b < 8; ++b)
                crc = (crc << 1) ^ ((crc & 0x8000u) != 0 ? 0x8005u : 0u);
            t[i] = static_cast<uint16_t>(crc);
        }
        for (uint32_t i = 0; i < 256; ++i)
            t2[i] = static_cast<uint16_t>(((t[i] & 0xFFu) << 8) ^ t[t[i] >> 8]);
    }
};
#ifdef MPEGAUDIO_TABLES_AT_START_UP
// The WebAssembly module fills it at start-up: its loop is smaller than the table.
ByteTable kTable;
__attribute__((constructor)) void FillTable() { kTable.Fill(); }
#else
constexpr ByteTable kTable = [] {
    ByteTable t{};
    t.Fill();
    return t;
}();
#endif

uint8_t ByteAt(const uint8_t *data, int64_t size, int64_t i) { return i < size ? data[i] : 0; }

} // namespace

uint32_t UpdateSerial(uint32_t crc, uint32_t value, int32_t bitCount) {
    for (int32_t i = bitCount - 1; i >= 0; --i) {
        const uint32_t b = (value >> i) & 1u;
        const uint32_t t = (crc >> 15) & 1u;
        crc = (crc << 1) ^ (0x8005u & (0u - (b ^ t)));
    }
    return crc & 0xFFFFu;
}

uint32_t UpdateBits(uint32_t crc, const uint8_t *data, int64_t size, int64_t bitStart, int64_t bitCount) {
    if (bitCount <= 0)
        return crc & 0xFFFFu;
    int64_t byte = bitStart >> 3;
    const int32_t lead = static_cast<int32_t>(bitStart & 7);
    if (lead != 0) {
        const int32_t n = bitCount < 8 - lead ? static_cast<int32_t>(bitCount) : 8 - lead;
        const uint32_t bits = (static_cast<uint32_t>(ByteAt(data, size, byte)) >> (8 - lead - n)) & ((1u << n) - 1u);
        crc = UpdateSerial(crc, bits, n);
        bitCount -= n;
        byte += 1;
    }
    // Whole bytes inside the range: no bound check per byte.
    const int64_t inside = size - byte;
    const int64_t whole = bitCount >> 3;
    const int64_t fast = whole < inside ? whole : inside > 0 ? inside : 0;
    if (fast > 0) {
        crc &= 0xFFFFu;
        const uint8_t *p = data + byte;
        const uint8_t *const end = p + fast;
        for (; end - p >= 2; p += 2)
            crc = static_cast<uint32_t>(kTable.t2[(crc >> 8) ^ p[0]]) ^ kTable.t[(crc & 0xFFu) ^ p[1]];
        if (p != end)
            crc = (crc << 8) ^ kTable.t[((crc >> 8) ^ *p) & 0xFFu];
    }
    // Past the range: zero bytes.
    for (int64_t i = fast; i < whole; ++i)
        crc = (crc << 8) ^ kTable.t[(crc >> 8) & 0xFFu];
    crc &= 0xFFFFu;
    byte += whole;
    const int32_t tail = static_cast<int32_t>(bitCount & 7);
    if (tail != 0)
        crc = UpdateSerial(crc, static_cast<uint32_t>(ByteAt(data, size, byte)) >> (8 - tail), tail);
    return crc & 0xFFFFu;
}

} // namespace check_word
