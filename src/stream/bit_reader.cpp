/*
 * Takes bit fields, most significant bit first, from a byte range that the caller keeps alive.
 * Attach fixes the range and rewinds, a search then moves the position just behind a sync word,
 * and ParseHeader reads the fields that follow it. The reads share the byte held in m_curByte, and
 * m_overrun, once set, stays until the next Attach and ends both searches.
 */
#include "stream/bit_reader.h"

#include "stream/frame_header.h"

void CBitReader::Attach(const uint8_t *const *start, const uint8_t *end) {
    m_data = start != nullptr ? *start : nullptr;
    m_size = 0;
    if (end != nullptr && m_data != nullptr) {
        // A range longer than int32 is read only as far as int32 reaches; an
        // end far before start must stay negative, not wrap to a positive size.
        long long size = static_cast<long long>(end - m_data);
        m_size = size > INT32_MAX ? INT32_MAX : size < INT32_MIN ? INT32_MIN : static_cast<int32_t>(size);
    }
    m_bitCount = 0;
    m_byteIndex = -1;
    m_bitsLeft = 0;
    m_overrun = 0;
    m_curByte = 0;
    m_mpeg25 = 0;
}

int32_t CBitReader::ReadBits(int32_t n) {
    m_bitCount += n;
    uint32_t result = 0;
    while (n > 0) {
        if (m_bitsLeft == 0)
            Refill();
        int32_t m = n < m_bitsLeft ? n : m_bitsLeft;
        n -= m;
        // The mask drops the bits already handed out and the shift those not wanted yet: with 5
        // bits left and 3 asked for, the mask is 0x1F and bits 4 to 2 come out.
        uint32_t chunk = (m_curByte & ((1u << m_bitsLeft) - 1u)) >> (m_bitsLeft - m);
        m_bitsLeft -= m;
        result |= chunk << n;
    }
    return static_cast<int32_t>(result);
}

int32_t CBitReader::FindSync(uint32_t pattern, int32_t width) {
    if (m_bitCount % 8 != 0)
        ReadBits(8 - m_bitCount % 8);
    uint32_t mask = (1u << width) - 1u;
    uint32_t v = static_cast<uint32_t>(ReadBits(width));
    while ((v & mask) != pattern && m_overrun == 0)
        v = (v << 8) | static_cast<uint32_t>(ReadBits(8));
    return m_overrun == 0 ? 1 : 0;
}

int32_t CBitReader::FindHeaderSync() {
    if (m_bitCount % 8 != 0)
        ReadBits(8 - m_bitCount % 8);
    uint32_t v = static_cast<uint32_t>(ReadBits(12));
    for (;;) {
        if (m_overrun != 0) {
            m_mpeg25 = 0;
            return 0;
        }
        if ((v & 0xFFFu) == 0xFFFu) {
            m_mpeg25 = 0;
            return 1;
        }
        // The window ends four bits into the byte held, whose next three
        // bits are ID and the layer code: 0 and 01.
        if ((v & 0xFFFu) == 0xFFEu && (m_curByte & 0x0Eu) == 0x02u) {
            m_mpeg25 = 1;
            return 1;
        }
        // Moves on by one whole byte, so the 12-bit window still starts on a byte boundary.
        v = (v << 8) | static_cast<uint32_t>(ReadBits(8));
    }
}

void CBitReader::ParseHeader(FrameHeader *out) {
    out->mpeg25 = m_mpeg25;
    out->ID = static_cast<int32_t>(ReadBit());
    // Codes 3, 2 and 1 give layers 1, 2 and 3; code 0 gives 4.
    out->layer = 4 - ReadBits(2);
    out->error_protection = ReadBit() == 0 ? 1 : 0;
    out->bitrate_index = ReadBits(4);
    out->sampling_frequency = ReadBits(2);
    out->padding_bit = ReadBits(1);
    out->private_bit = ReadBits(1);
    out->mode = ReadBits(2);
    out->mode_extension = ReadBits(2);
    out->copyright = ReadBits(1);
    out->original_copy = ReadBits(1);
    out->emphasis = ReadBits(2);
}
